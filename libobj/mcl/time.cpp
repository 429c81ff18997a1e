//===- time.cpp - Absolute time and time span in whole seconds ------------===//
#include <mcl/time.h>

#include <ctime>

CTOV_CTime CTOV_CTime::GetCurrentTime() {
  // The low 32 bits of time(), taken without converting a 64-bit time_t to
  // a 32-bit long (armhf with 64-bit time).
  std::uint32_t const low = static_cast<std::uint32_t>(std::time(nullptr));
  return CTOV_CTime(static_cast<std::int32_t>(low));
}

namespace {
struct tm *broken(struct tm *(*convert)(time_t const *), std::int32_t count,
                  struct tm *ptm) {
  time_t t = count;
  struct tm *shared = convert(&t);
  if (!ptm || !shared)
    return shared;
  *ptm = *shared;
  return ptm;
}
} // namespace

struct tm *CTOV_CTime::GetLocalTm(struct tm *ptm) const {
  return broken(&std::localtime, m_time, ptm);
}

struct tm *CTOV_CTime::GetGmtTm(struct tm *ptm) const {
  return broken(&std::gmtime, m_time, ptm);
}

int CTOV_CTime::GetYear() const { return GetLocalTm(nullptr)->tm_year + 1900; }
int CTOV_CTime::GetMonth() const { return GetLocalTm(nullptr)->tm_mon + 1; }
int CTOV_CTime::GetDay() const { return GetLocalTm(nullptr)->tm_mday; }
int CTOV_CTime::GetHour() const { return GetLocalTm(nullptr)->tm_hour; }
int CTOV_CTime::GetMinute() const { return GetLocalTm(nullptr)->tm_min; }
int CTOV_CTime::GetSecond() const { return GetLocalTm(nullptr)->tm_sec; }
int CTOV_CTime::GetDayOfWeek() const { return GetLocalTm(nullptr)->tm_wday; }
