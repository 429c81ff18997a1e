//===- time.h - Absolute time and time span in whole seconds ---*- C++ -*-===//
//
// CTOV_CTime holds seconds since 1970-01-01 00:00:00 UTC and CTOV_CTimeSpan
// a signed number of seconds. Each holds one signed 32-bit count, also where
// long is 64 bits: the interface takes and returns long, the count keeps its
// low 32 bits, and all arithmetic wraps as 32-bit two's complement. Nothing
// is normalised and no overflow is reported.
//
// Where long is 32 bits wide (armhf) the long of the interface is the count
// itself: every long is kept whole, and the totals a span returns are longs
// of the count's width, so a caller who adds or subtracts them beyond the
// count's range widens them first (to long long). The count is the same
// whether the C library's time_t is 32 bits (Debian's armhf default) or 64
// bits: GetCurrentTime keeps the low 32 bits of time(), and the calendar
// getters widen the count to time_t, so they describe 1901 to 2038 on every
// host.
//
// The calendar getters read the C library's shared broken-down record
// (localtime), which any other localtime/gmtime call in the process may
// overwrite; GetLocalTm/GetGmtTm with a record of the caller's give a copy.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_TIME_H
#define ZORVAMCL_MCL_TIME_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include <mcl/mcl_export.h>

// The C library's broken-down time (<ctime>), filled in by the getters.
struct tm;

class MCL_EXPORT CTOV_CTimeSpan {
public:
  // A span of 0, or of the low 32 bits of lSpan seconds.
  //@{
  CTOV_CTimeSpan() : m_span(0) {}
  CTOV_CTimeSpan(long lSpan) : m_span(wrap(lSpan)) {}
  //@}
  // Copies the count.
  //@{
  CTOV_CTimeSpan &operator=(CTOV_CTimeSpan const &o) {
    m_span = o.m_span;
    return *this;
  }
  CTOV_CTimeSpan(CTOV_CTimeSpan const &) = default;
  //@}

  // The whole span in seconds, minutes, hours or days (divisions truncate
  // toward zero), and the hour, minute and second parts of what the larger
  // units leave; for a negative span every part is negative or 0.
  //@{
  long GetTotalSeconds() const { return m_span; }
  long GetTotalMinutes() const { return m_span / 60; }
  long GetTotalHours() const { return m_span / 3600; }
  long GetDays() const { return m_span / 86400; }
  long GetHours() const { return GetTotalHours() - 24 * GetDays(); }
  long GetMinutes() const { return GetTotalMinutes() - 60 * GetTotalHours(); }
  long GetSeconds() const { return GetTotalSeconds() - 60 * GetTotalMinutes(); }
  //@}

  // Sum and difference of the counts, wrapping in 32 bits.
  //@{
  CTOV_CTimeSpan operator+(CTOV_CTimeSpan o) const {
    return CTOV_CTimeSpan(add(m_span, o.m_span));
  }
  CTOV_CTimeSpan operator-(CTOV_CTimeSpan o) const {
    return CTOV_CTimeSpan(sub(m_span, o.m_span));
  }
  CTOV_CTimeSpan &operator+=(CTOV_CTimeSpan o) {
    m_span = add(m_span, o.m_span);
    return *this;
  }
  CTOV_CTimeSpan &operator-=(CTOV_CTimeSpan o) {
    m_span = sub(m_span, o.m_span);
    return *this;
  }
  //@}

  // Compare the signed counts; 1 or 0.
  //@{
  int operator==(CTOV_CTimeSpan o) const { return m_span == o.m_span; }
  int operator!=(CTOV_CTimeSpan o) const { return m_span != o.m_span; }
  int operator<(CTOV_CTimeSpan o) const { return m_span < o.m_span; }
  int operator>(CTOV_CTimeSpan o) const { return m_span > o.m_span; }
  int operator<=(CTOV_CTimeSpan o) const { return m_span <= o.m_span; }
  int operator>=(CTOV_CTimeSpan o) const { return m_span >= o.m_span; }
  //@}

  // The low 32 bits of v as a two's-complement count.
  static std::int32_t wrap(long v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  }
  // a + b and a - b in 32-bit two's complement, without signed overflow.
  //@{
  static std::int32_t add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) +
                                     static_cast<std::uint32_t>(b));
  }
  static std::int32_t sub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) -
                                     static_cast<std::uint32_t>(b));
  }
  //@}

  std::int32_t m_span; // signed seconds
};

// An absolute time: a signed 32-bit count of seconds since the epoch (UTC),
// so it reaches from 1901 to 2038, and wraps as a span does beyond that.
// The difference of two times is a span; a span moves a time. The calendar
// getters read the C library's shared localtime record (see time.h).
class MCL_EXPORT CTOV_CTime {
public:
  // The epoch, or the low 32 bits of lTime seconds after it; copies the
  // count.
  //@{
  CTOV_CTime() : m_time(0) {}
  CTOV_CTime(long lTime) : m_time(CTOV_CTimeSpan::wrap(lTime)) {}
  CTOV_CTime(CTOV_CTime const &) = default;
  //@}

  // The C library's time() of now.
  static CTOV_CTime GetCurrentTime();

  // Sets the count from the low 32 bits of lTime, or from another time.
  //@{
  CTOV_CTime &operator=(long lTime) {
    m_time = CTOV_CTimeSpan::wrap(lTime);
    return *this;
  }
  CTOV_CTime &operator=(CTOV_CTime const &o) {
    m_time = CTOV_CTimeSpan::wrap(o.GetTime());
    return *this;
  }
  //@}

  // Seconds since the epoch, negative before 1970.
  long GetTime() const { return m_time; }

  // The span between two times, and a time moved back or forward by a
  // span; all wrap in 32 bits.
  //@{
  CTOV_CTimeSpan operator-(CTOV_CTime o) const {
    return CTOV_CTimeSpan(CTOV_CTimeSpan::sub(m_time, o.m_time));
  }
  CTOV_CTime operator-(CTOV_CTimeSpan s) const {
    return CTOV_CTime(CTOV_CTimeSpan::sub(m_time, s.m_span));
  }
  CTOV_CTime &operator+=(CTOV_CTimeSpan s) {
    m_time = CTOV_CTimeSpan::add(m_time, s.m_span);
    return *this;
  }
  CTOV_CTime &operator-=(CTOV_CTimeSpan s) {
    m_time = CTOV_CTimeSpan::sub(m_time, s.m_span);
    return *this;
  }
  //@}

  // Compare the signed counts; 1 or 0.
  //@{
  int operator==(CTOV_CTime o) const { return m_time == o.GetTime(); }
  int operator!=(CTOV_CTime o) const { return m_time != o.GetTime(); }
  int operator<(CTOV_CTime o) const { return m_time < o.GetTime(); }
  int operator>(CTOV_CTime o) const { return m_time > o.GetTime(); }
  int operator<=(CTOV_CTime o) const { return m_time <= o.GetTime(); }
  int operator>=(CTOV_CTime o) const { return m_time >= o.GetTime(); }
  //@}

  // localtime / gmtime of m_time. A null ptm returns the C library's shared
  // record; otherwise the record is copied into *ptm and ptm is returned.
  //@{
  struct tm *GetLocalTm(struct tm *ptm) const;
  struct tm *GetGmtTm(struct tm *ptm) const;
  //@}

  // Fields of the local time, read from the shared record.
  //@{
  int GetYear() const;
  int GetMonth() const; // 1 to 12
  int GetDay() const;   // 1 to 31
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const; // 0 (Sunday) to 6
  //@}

  std::int32_t m_time; // seconds since the epoch
};

// Text forms, written as one piece so that the stream's width, fill and
// adjustment apply to all of it. Neither reads the C library's shared
// broken-down record nor depends on the time zone.
//   time  the UTC calendar time in ISO 8601, "YYYY-MM-DDTHH:MM:SSZ":
//         0 is "1970-01-01T00:00:00Z", -1 is "1969-12-31T23:59:59Z";
//   span  "[-]D HH:MM:SS": the sign, then the magnitudes of GetDays,
//         GetHours, GetMinutes and GetSeconds; 90061 is "1 01:01:01",
//         -59 is "-0 00:00:59".
//@{
MCL_EXPORT std::ostream &operator<<(std::ostream &os, CTOV_CTime t);
MCL_EXPORT std::ostream &operator<<(std::ostream &os, CTOV_CTimeSpan s);
//@}

static_assert(sizeof(CTOV_CTime) == 4 && sizeof(CTOV_CTimeSpan) == 4,
              "a time and a span are one 32-bit count each");
static_assert(offsetof(CTOV_CTime, m_time) == 0 &&
                  offsetof(CTOV_CTimeSpan, m_span) == 0,
              "the count is all there is of a time or a span");

#endif
