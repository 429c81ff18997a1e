// Times and spans: 32-bit wrapping arithmetic, components, calendar fields.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <mcl/time.h>

namespace {

// Checks that times and spans hold signed 32-bit second counts: their calendar fields, printed
// text, broken-down records, arithmetic and wrapping. Expected values come from fixed tables, and
// for the text of times also from a sweep compared with broken-down UTC fields. Tests built on the
// fixture run with the process's zone set to UTC, so local-time results do not depend on the
// machine. The zone is a process-wide setting, so the text test that switches to another one puts
// UTC back at its end.
class TimeUtc : public testing::Test {
protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // The C library caches the zone; tzset makes it take up the TZ value just set.
    tzset();
  }
};

// Weekdays count from Sunday as 0: day zero of the epoch was a Thursday, hence 4. The last two
// rows are the ends of the 32-bit range, and -1 must step back into 1969 rather than be taken as
// an error value.
TEST_F(TimeUtc, CalendarFields) {
  struct Case {
    long count;
    int year, month, day, hour, minute, second, weekday;
  } const cases[] = {
      {0, 1970, 1, 1, 0, 0, 0, 4},
      {86399, 1970, 1, 1, 23, 59, 59, 4},
      {951782400, 2000, 2, 29, 0, 0, 0, 2},
      {-1, 1969, 12, 31, 23, 59, 59, 3},
      {2147483647, 2038, 1, 19, 3, 14, 7, 2},
      {-2147483647 - 1, 1901, 12, 13, 20, 45, 52, 5},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.count);
    CTOV_CTime t(c.count);
    EXPECT_EQ(t.GetYear(), c.year);
    EXPECT_EQ(t.GetMonth(), c.month);
    EXPECT_EQ(t.GetDay(), c.day);
    EXPECT_EQ(t.GetHour(), c.hour);
    EXPECT_EQ(t.GetMinute(), c.minute);
    EXPECT_EQ(t.GetSecond(), c.second);
    EXPECT_EQ(t.GetDayOfWeek(), c.weekday);
  }
}

template <class T> std::string text(T value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

// The text of a time is its UTC calendar time whatever the zone: fixed
// cases, and a sweep across the whole 32-bit range checked against gmtime.
TEST(TimeText, IsoUtcInAnyZone) {
  // Here local time at count 0 is 19:00 on 31 December 1969, so text built from local fields would
  // fail on the first case.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1); // a zone far from UTC
  tzset();
  struct Case {
    long count;
    char const *text;
  } const cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {86399, "1970-01-01T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {951868799, "2000-02-29T23:59:59Z"},
      {2147483647, "2038-01-19T03:14:07Z"},
      {-2147483647 - 1, "1901-12-13T20:45:52Z"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(text(CTOV_CTime(c.count)), c.text);
  }
  // Steps of an odd number of seconds meet every month, leap days and
  // times of day; the model is the C library's gmtime.
  for (long long n = -2147483648LL; n <= 2147483647LL; n += 97 * 86400 + 7) {
    CTOV_CTime const t(static_cast<long>(n));
    struct tm g;
    ASSERT_NE(t.GetGmtTm(&g), nullptr);
    char want[128];
    // tm_year counts from 1900 and tm_mon from 0, so count -1, with 69 and 11, prints as 1969-12.
    std::snprintf(want, sizeof want, "%04d-%02d-%02dT%02d:%02d:%02dZ",
                  g.tm_year + 1900, g.tm_mon + 1, g.tm_mday, g.tm_hour,
                  g.tm_min, g.tm_sec);
    ASSERT_EQ(text(t), want) << "count " << n;
  }
  setenv("TZ", "UTC", 1);
  tzset();
}

// The sign stands once, before the days, so that -59 still shows as negative although its day
// count is 0. The lowest span has 24855 days and 11648 seconds over, which is 03:14:08.
TEST(TimeText, SpanIsSignedDaysAndClock) {
  struct Case {
    long span;
    char const *text;
  } const cases[] = {
      {0, "0 00:00:00"},
      {59, "0 00:00:59"},
      {-59, "-0 00:00:59"},
      {90061, "1 01:01:01"},
      {-90061, "-1 01:01:01"},
      {86400 * 3 - 1, "2 23:59:59"},
      {2147483647, "24855 03:14:07"},
      {-2147483647 - 1, "-24855 03:14:08"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.span);
    CTOV_CTimeSpan const s(c.span);
    EXPECT_EQ(text(s), c.text);
    if (c.span != -2147483647 - 1) { // the components of the text
      char want[128];
      // The sign comes from the whole span because GetDays gives 0 for -59. Each component carries
      // the span's sign itself, so labs strips it before printing.
      std::snprintf(want, sizeof want, "%s%ld %02ld:%02ld:%02ld",
                    c.span < 0 ? "-" : "", std::labs(s.GetDays()),
                    std::labs(s.GetHours()), std::labs(s.GetMinutes()),
                    std::labs(s.GetSeconds()));
      EXPECT_EQ(text(s), want);
    }
  }
  // One piece for the stream's width.
  std::ostringstream os;
  // A stream width applies to the next formatted item and is then reset, so text written in
  // several pieces would be padded inside. The 10-character span gets two spaces in front; the
  // 20-character time, aligned left, gets two behind.
  os << std::setw(12) << CTOV_CTimeSpan(61) << '|' << std::left << std::setw(22)
     << CTOV_CTime(0) << '|';
  EXPECT_EQ(os.str(), "  0 00:01:01|1970-01-01T00:00:00Z  |");
}

TEST_F(TimeUtc, BrokenDownRecords) {
  CTOV_CTime t(86399);
  struct tm mine {};
  // A caller's record is filled and its own address returned; with null, the result points to some
  // other record.
  EXPECT_EQ(t.GetLocalTm(&mine), &mine);
  EXPECT_EQ(mine.tm_hour, 23);
  struct tm *shared = t.GetLocalTm(nullptr);
  EXPECT_NE(shared, &mine);
  struct tm gmt {};
  EXPECT_EQ(t.GetGmtTm(&gmt), &gmt);
  EXPECT_EQ(gmt.tm_min, 59);
  time_t zero = 0;
  // This compares addresses, not fields: with null, the result is the C library's own static
  // record, which a later gmtime call may overwrite.
  EXPECT_EQ(CTOV_CTime(0).GetGmtTm(nullptr), std::gmtime(&zero));
}

// Division truncates toward zero, so -90061 is -1 in each component, not -2 days and a positive
// rest. Totals drop the smaller units: 90061 / 60 is 1501 and 90061 / 3600 is 25.
TEST(TimeSpan, Components) {
  struct Case {
    long span, days, hours, minutes, seconds, totalHours, totalMinutes;
  } const cases[] = {
      {90061, 1, 1, 1, 1, 25, 1501}, {-90061, -1, -1, -1, -1, -25, -1501},
      {59, 0, 0, 0, 59, 0, 0},       {-59, 0, 0, 0, -59, 0, 0},
      {0, 0, 0, 0, 0, 0, 0},         {86400 * 3 - 1, 2, 23, 59, 59, 71, 4319},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.span);
    CTOV_CTimeSpan s(c.span);
    EXPECT_EQ(s.GetTotalSeconds(), c.span);
    EXPECT_EQ(s.GetDays(), c.days);
    EXPECT_EQ(s.GetHours(), c.hours);
    EXPECT_EQ(s.GetMinutes(), c.minutes);
    EXPECT_EQ(s.GetSeconds(), c.seconds);
    EXPECT_EQ(s.GetTotalHours(), c.totalHours);
    EXPECT_EQ(s.GetTotalMinutes(), c.totalMinutes);
  }
}

TEST(Time, ArithmeticAndSignedComparison) {
  EXPECT_EQ((CTOV_CTime(100) - CTOV_CTime(160)).GetTotalSeconds(), -60);
  EXPECT_EQ((CTOV_CTime(100) - CTOV_CTimeSpan(40)).GetTime(), 60);
  CTOV_CTime t(10);
  t -= CTOV_CTimeSpan(15);
  EXPECT_EQ(t.GetTime(), -5);
  // The comparison has to be signed; as unsigned numbers, -1 would be the largest count and sort
  // after 0.
  EXPECT_TRUE(CTOV_CTime(-1) < CTOV_CTime(0));
  EXPECT_TRUE(CTOV_CTime(0) >= CTOV_CTime(-1));
  EXPECT_TRUE(CTOV_CTimeSpan(-5) < CTOV_CTimeSpan(3));
  EXPECT_TRUE(CTOV_CTimeSpan(3) != CTOV_CTimeSpan(-3));
  CTOV_CTimeSpan s(5);
  s += CTOV_CTimeSpan(7);
  s -= CTOV_CTimeSpan(2);
  EXPECT_EQ(s.GetTotalSeconds(), 10);
  EXPECT_EQ((s + CTOV_CTimeSpan(1) - CTOV_CTimeSpan(4)).GetTotalSeconds(), 7);
}

TEST(Time, WrapsAtThirtyTwoBits) {
  CTOV_CTime t(2147483647);
  t += CTOV_CTimeSpan(1);
  EXPECT_EQ(t.GetTime(), -2147483647L - 1);
  t -= CTOV_CTimeSpan(1);
  EXPECT_EQ(t.GetTime(), 2147483647L);
  // A long beyond 32 bits keeps its low 32 bits; where long is 32 bits wide
  // every long is a count and is kept whole, its extremes included.
  struct Case {
    long value;
    long time;
  } const cases[] = {
#if LONG_MAX > 0x7FFFFFFFL
    {0x100000005L, 5},
    {0x1FFFFFFFFL, -1},
    {LONG_MAX, -1},
    {LONG_MIN, 0},
#else
    {LONG_MAX, 2147483647L},
    {LONG_MIN, -2147483647L - 1},
#endif
  };
  // Constructor, assignment and span must reduce a long alike. The low half of 0x1FFFFFFFF is all
  // ones, which reads as -1 when signed; that of a 64-bit LONG_MIN is 0.
  for (Case const &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(CTOV_CTime(c.value).GetTime(), c.time);
    CTOV_CTime u;
    u = c.value;
    EXPECT_EQ(u.GetTime(), c.time);
    EXPECT_EQ(CTOV_CTimeSpan(c.value).GetTotalSeconds(), c.time);
  }
  // The totals are plain longs: with a 64-bit long, arithmetic on them does
  // not wrap at 32 bits; with a 32-bit long the caller widens first.
  long const lowest = CTOV_CTimeSpan(-2147483647L - 1).GetTotalSeconds();
  long const one = CTOV_CTimeSpan(1).GetTotalSeconds();
#if LONG_MAX > 0x7FFFFFFFL
  EXPECT_EQ(lowest - one, -2147483649L);
#else
  EXPECT_EQ(static_cast<long long>(lowest) - one, -2147483649LL);
#endif
  // Unlike the plain totals above, subtraction between the objects wraps: one below the lowest
  // count is the highest, for spans and for the difference of two times.
  EXPECT_EQ(
      (CTOV_CTimeSpan(-2147483647L - 1) - CTOV_CTimeSpan(1)).GetTotalSeconds(),
      2147483647L);
  EXPECT_EQ((CTOV_CTime(-2147483647L - 1) - CTOV_CTime(1)).GetTotalSeconds(),
            2147483647L);
}

TEST(Time, CurrentTimeIsNow) {
  long before = static_cast<long>(std::time(nullptr));
  long now = CTOV_CTime::GetCurrentTime().GetTime();
  EXPECT_LE(before, now);
  // The clock may tick between the two readings; five seconds leave room for a slow machine.
  EXPECT_LE(now - before, 5);
}

} // namespace
