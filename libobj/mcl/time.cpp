//===- time.cpp - Absolute time and time span in whole seconds ------------===//
#include <mcl/time.h>

#include <cstdio>
#include <ctime>
#include <ostream>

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

std::ostream &operator<<(std::ostream &os, CTOV_CTime t) {
  // Days and seconds of the day, floored, then the proleptic Gregorian date
  // of the day by whole 400-year eras (146097 days, starting on 0000-03-01,
  // so that the leap day closes a year).
  long long const count = t.m_time;
  long long days = count / 86400;
  long long sec = count % 86400;
  if (sec < 0) {
    sec += 86400;
    --days;
  }
  long long const z = days + 719468; // days since 0000-03-01
  long long const era = (z >= 0 ? z : z - 146096) / 146097;
  long long const doe = z - era * 146097; // 0..146096
  long long const yoe =
      (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;     // 0..399
  long long const doy = doe - (365 * yoe + yoe / 4 - yoe / 100); // 0..365
  long long const mp = (5 * doy + 2) / 153;                      // 0..11
  long long const day = doy - (153 * mp + 2) / 5 + 1;
  long long const month = mp < 10 ? mp + 3 : mp - 9;
  long long const year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[128]; // room for any long long in every field
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                year, month, day, sec / 3600, sec / 60 % 60, sec % 60);
  return os << buf;
}

std::ostream &operator<<(std::ostream &os, CTOV_CTimeSpan s) {
  long long const count = s.m_span;
  long long const mag = count < 0 ? -count : count;
  char buf[128]; // room for any long long in every field
  std::snprintf(buf, sizeof buf, "%s%lld %02lld:%02lld:%02lld",
                count < 0 ? "-" : "", mag / 86400, mag / 3600 % 24,
                mag / 60 % 60, mag % 60);
  return os << buf;
}
