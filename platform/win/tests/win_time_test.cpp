#include "platform/win/win_time.h"

#include "platform/win/hresult.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

SYSTEMTIME St(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return pel::MakeSystemTime(y, mo, d, h, mi, s, ms);
}

std::string Show(const SYSTEMTIME& st) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u (dow %u)", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond, st.wMilliseconds, st.wDayOfWeek);
  return buf;
}

constexpr double kSecond = 1.0 / 86400.0;

// Runs a test body in another zone, given as a POSIX TZ rule (needs no zone files).
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr LONGLONG kHour = 3600LL * 10000000LL;

FILETIME Ft(const SYSTEMTIME& st) {
  FILETIME ft{};
  EXPECT_TRUE(SystemTimeToFileTime(&st, &ft)) << Show(st);
  return ft;
}

LONGLONG Ticks(const FILETIME& ft) { return static_cast<LONGLONG>(pel::FileTimeToUInt64(ft)); }

// ---------------------------------------------------------------------------------------

TEST(VariantTime, ExactValuesBothWays) {
  struct Case {
    DATE date;
    SYSTEMTIME st;
    int dayOfWeek;
  };
  const Case cases[] = {
      {0.0, St(1899, 12, 30), 6},
      {1.0, St(1899, 12, 31), 0},
      {-1.0, St(1899, 12, 29), 5},
      {-1.25, St(1899, 12, 29, 6), 5},  // the fraction runs forward from the day
      {-2.75, St(1899, 12, 28, 18), 4},
      {0.5, St(1899, 12, 30, 12), 6},
      {2.0, St(1900, 1, 1), 1},
      {60.0, St(1900, 2, 28), 3},
      {61.0, St(1900, 3, 1), 4},  // 1900 has no 29 February
      {25569.375, St(1970, 1, 1, 9), 4},
      {36585.0, St(2000, 2, 29), 2},
      {36586.0, St(2000, 3, 1), 3},
      {46375.0 + (12 * 3600 + 34 * 60 + 56) * kSecond, St(2026, 12, 19, 12, 34, 56), 6},
      {-657434.0, St(100, 1, 1), 5},
      {2958465.0, St(9999, 12, 31), 5},
      {pel::kMaxDate, St(9999, 12, 31, 23, 59, 59), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.st));
    DATE d = 12345.0;
    ASSERT_TRUE(SystemTimeToVariantTime(&c.st, &d));
    EXPECT_NEAR(d, c.date, 1e-9);
    SYSTEMTIME back{};
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back));
    SYSTEMTIME want = c.st;
    want.wDayOfWeek = static_cast<WORD>(c.dayOfWeek);
    EXPECT_EQ(Show(back), Show(want));
  }
}

TEST(VariantTime, RoundsToTheSecondAndDropsMilliseconds) {
  struct Case {
    DATE date;
    bool ok;
    SYSTEMTIME st;
  };
  const Case cases[] = {
      {0.5 + 0.4999 * kSecond, true, St(1899, 12, 30, 12, 0, 0)},
      {0.5 + 0.5001 * kSecond, true, St(1899, 12, 30, 12, 0, 1)},
      {0.5 - 0.4999 * kSecond, true, St(1899, 12, 30, 12, 0, 0)},
      {1.0 - 0.3 * kSecond, true, St(1899, 12, 31)},             // rounds over midnight
      {-0.5, true, St(1899, 12, 30, 12)},                        // same moment as 0.5
      {-1.0 - 0.7 * kSecond, true, St(1899, 12, 29, 0, 0, 1)},  // forward from 29 December
      {-1.9999999, true, St(1899, 12, 30)},                      // rounds into the next day
      {-657434.5, true, St(100, 1, 1, 12)},
      {-657435.0, false, {}},
      {2958466.0, false, {}},
      {pel::kMaxDate + 0.6 * kSecond, false, {}},  // would round into the year 10000
      {std::numeric_limits<double>::quiet_NaN(), false, {}},
      {std::numeric_limits<double>::infinity(), false, {}},
      {-1e300, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    SYSTEMTIME st = St(1234, 5, 6);
    ASSERT_EQ(VariantTimeToSystemTime(c.date, &st), c.ok ? TRUE : FALSE);
    if (!c.ok) continue;
    EXPECT_EQ(st.wYear, c.st.wYear);
    EXPECT_EQ(st.wMonth, c.st.wMonth);
    EXPECT_EQ(st.wDay, c.st.wDay);
    EXPECT_EQ(st.wHour, c.st.wHour);
    EXPECT_EQ(st.wMinute, c.st.wMinute);
    EXPECT_EQ(st.wSecond, c.st.wSecond);
    EXPECT_EQ(st.wMilliseconds, 0);
  }
  // Milliseconds do not reach the DATE.
  const SYSTEMTIME withMs = St(2007, 2, 28, 23, 59, 59, 999);
  const SYSTEMTIME without = St(2007, 2, 28, 23, 59, 59, 0);
  DATE a = 0, b = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&withMs, &a));
  ASSERT_TRUE(SystemTimeToVariantTime(&without, &b));
  EXPECT_EQ(a, b);
}

TEST(SystemTime, FieldChecksOfEveryConversion) {
  struct Case {
    SYSTEMTIME st;
    bool variant;   // SystemTimeToVariantTime
    bool fileTime;  // SystemTimeToFileTime
    bool precise;   // pel::SystemTimeToDate
  };
  const Case cases[] = {
      {St(2007, 2, 28), true, true, true},
      {St(2007, 2, 29), false, false, false},
      {St(2007, 2, 30), false, false, false},
      {St(2000, 2, 29), true, true, true},
      {St(1900, 2, 29), false, false, false},  // 1900 is no leap year
      {St(2004, 4, 31), false, false, false},
      {St(2004, 12, 31, 23, 59, 59, 999), true, true, true},
      {St(2004, 0, 1), false, false, false},
      {St(2004, 13, 1), false, false, false},
      {St(2004, 1, 0), false, false, false},
      {St(2004, 1, 32), false, false, false},
      {St(2004, 1, 1, 24), false, false, false},
      {St(2004, 1, 1, 0, 60), false, false, false},
      {St(2004, 1, 1, 0, 0, 60), false, false, false},
      {St(2004, 1, 1, 0, 0, 0, 1000), true, false, false},  // the DATE ignores milliseconds
      {St(99, 12, 31), false, false, false},
      {St(100, 1, 1), true, false, true},
      {St(1600, 12, 31), true, false, true},
      {St(1601, 1, 1), true, true, true},
      {St(9999, 12, 31, 23, 59, 59), true, true, true},
      {St(10000, 1, 1), false, true, false},
      {St(30827, 12, 31, 23, 59, 59, 999), false, true, false},
      {St(30828, 1, 1), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.st));
    DATE d = 0;
    EXPECT_EQ(SystemTimeToVariantTime(&c.st, &d), c.variant ? TRUE : FALSE);
    DATE p = 0;
    EXPECT_EQ(pel::SystemTimeToDate(c.st, p), c.precise);
    FILETIME ft{7, 7};
    SetLastError(0);
    EXPECT_EQ(SystemTimeToFileTime(&c.st, &ft), c.fileTime ? TRUE : FALSE);
    if (!c.fileTime) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
      EXPECT_EQ(ft.dwLowDateTime, 7u) << "the output is left alone";
    }
    COleDateTime dt;
    EXPECT_EQ(dt.SetDateTime(c.st.wYear, c.st.wMonth, c.st.wDay, c.st.wHour, c.st.wMinute, c.st.wSecond),
              c.variant ? 0 : 1);
    EXPECT_EQ(dt.GetStatus(), c.variant ? COleDateTime::valid : COleDateTime::invalid);
  }
}

// ---------------------------------------------------------------------------------------

TEST(FileTime, RoundTripsAndLimits) {
  struct Case {
    SYSTEMTIME st;
    ULONGLONG ticks;
  };
  const Case cases[] = {
      {St(1601, 1, 1), 0},
      {St(1601, 1, 1, 0, 0, 0, 1), 10000},
      {St(1970, 1, 1), 116444736000000000ull},
      {St(2000, 2, 29, 12, 0, 0, 500), 125962992005000000ull},
      {St(30827, 12, 31, 23, 59, 59, 999), 0x7FFF35F4F06C58F0ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.st));
    FILETIME ft = Ft(c.st);
    EXPECT_EQ(pel::FileTimeToUInt64(ft), c.ticks);
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    SYSTEMTIME want = c.st;
    DATE ignored = 0;
    // The day of the week is filled in; take it from a second path for the years DATE holds.
    if (SystemTimeToVariantTime(&c.st, &ignored)) {
      SYSTEMTIME v{};
      VariantTimeToSystemTime(ignored, &v);
      want.wDayOfWeek = v.wDayOfWeek;
    } else {
      want.wDayOfWeek = back.wDayOfWeek;
    }
    EXPECT_EQ(Show(back), Show(want));
  }
  // 1601-01-01 was a Monday.
  FILETIME zero{0, 0};
  SYSTEMTIME st{};
  ASSERT_TRUE(FileTimeToSystemTime(&zero, &st));
  EXPECT_EQ(st.wDayOfWeek, 1);

  // Sub-millisecond ticks are dropped, not rounded.
  const FILETIME almost = pel::FileTimeFromUInt64(116444736000000000ull + 9999);
  ASSERT_TRUE(FileTimeToSystemTime(&almost, &st));
  EXPECT_EQ(st.wMilliseconds, 0);

  const FILETIME tooBig = pel::FileTimeFromUInt64(0x8000000000000000ull);
  SetLastError(0);
  st = St(1, 2, 3);
  EXPECT_FALSE(FileTimeToSystemTime(&tooBig, &st));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(st.wYear, 1);
}

TEST(FileTime, CompareAndUnixTime) {
  const FILETIME a = pel::FileTimeFromUInt64(0x00000001FFFFFFFFull);
  const FILETIME b = pel::FileTimeFromUInt64(0x0000000200000000ull);  // the low word is smaller
  EXPECT_EQ(CompareFileTime(&a, &b), -1);
  EXPECT_EQ(CompareFileTime(&b, &a), 1);
  EXPECT_EQ(CompareFileTime(&a, &a), 0);

  const FILETIME epoch = pel::FileTimeFromUnix(0, 0);
  EXPECT_EQ(pel::FileTimeToUInt64(epoch), 116444736000000000ull);
  const FILETIME t = pel::FileTimeFromUnix(1234567890, 123456789);
  std::time_t s = 0;
  long ns = 0;
  pel::FileTimeToUnix(t, s, ns);
  EXPECT_EQ(s, 1234567890);
  EXPECT_EQ(ns, 123456700);  // FILETIME keeps 100 ns steps
  pel::FileTimeToUnix(FILETIME{0, 0}, s, ns);
  EXPECT_EQ(s, -11644473600);
  EXPECT_EQ(pel::FileTimeToUInt64(pel::FileTimeFromUnix(-11644473601, 0)), 0u);
}

// ---------------------------------------------------------------------------------------

TEST(LocalTime, TokyoHasNineHoursAndNoSummerTime) {
  for (const SYSTEMTIME& st : {St(2026, 1, 15, 3), St(2026, 7, 15, 3), St(1601, 1, 1, 0)}) {
    SCOPED_TRACE(Show(st));
    const FILETIME utc = Ft(st);
    FILETIME local{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    if (st.wYear == 2026) {
      EXPECT_EQ(Ticks(local) - Ticks(utc), 9 * kHour);
    }
    FILETIME back{};
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(Ticks(back), Ticks(utc));
  }
  // The POSIX epoch is 09:00 on 1 January 1970 in Tokyo.
  DATE d = 0;
  ASSERT_TRUE(pel::TimeTToDate(0, d));
  EXPECT_DOUBLE_EQ(d, 25569.375);
  std::time_t t = 1;
  ASSERT_TRUE(pel::DateToTimeT(25569.375, t));
  EXPECT_EQ(t, 0);
  ASSERT_TRUE(pel::DateToTimeT(25569.375 - kSecond, t));
  EXPECT_EQ(t, -1) << "one second before the epoch is a time, not a failure";

  // Local time and UTC now are nine hours apart (give or take the second between the calls).
  SYSTEMTIME local{}, utc{};
  GetLocalTime(&local);
  GetSystemTime(&utc);
  const LONGLONG diff = Ticks(Ft(local)) - Ticks(Ft(utc));
  EXPECT_LE(std::llabs(diff - 9 * kHour), 2LL * 10000000LL);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  EXPECT_LE(std::llabs(Ticks(now) - Ticks(Ft(utc))), 2LL * 10000000LL);
}

TEST(LocalTime, SummerTimeUsesTheOffsetOfTheInstant) {
  ZoneScope zone(kBerlin);
  struct Case {
    SYSTEMTIME utc;
    int offsetHours;
  };
  const Case cases[] = {
      {St(2026, 1, 15, 12), 1},
      {St(2026, 7, 15, 12), 2},
      {St(2026, 3, 29, 0, 59, 59), 1},  // just before the change to summer time (01:00 UTC)
      {St(2026, 3, 29, 1, 0, 0), 2},
      {St(2026, 10, 25, 0, 59, 59), 2},  // just before the change back
      {St(2026, 10, 25, 1, 0, 0), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.utc));
    const FILETIME utc = Ft(c.utc);
    FILETIME local{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    EXPECT_EQ(Ticks(local) - Ticks(utc), c.offsetHours * kHour);
    // Going back gives the same instant except for the hour that repeats in autumn.
    if (!(c.utc.wMonth == 10 && c.utc.wHour < 2)) {
      FILETIME back{};
      ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
      EXPECT_EQ(Ticks(back), Ticks(utc));
    }
    // A UTC FILETIME shows as local time in a date-time value.
    const COleDateTime dt(utc);
    ASSERT_EQ(dt.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(dt.GetHour(), (c.utc.wHour + c.offsetHours) % 24);
  }
  // DATE <-> time_t in summer and winter.
  std::time_t t = 0;
  COleDateTime summer(2026, 7, 15, 14, 0, 0);
  ASSERT_TRUE(pel::DateToTimeT(summer, t));
  EXPECT_EQ(t, 1784116800);  // 2026-07-15 12:00 UTC
  COleDateTime winter(2026, 1, 15, 13, 0, 0);
  ASSERT_TRUE(pel::DateToTimeT(winter, t));
  EXPECT_EQ(t, 1768478400);  // 2026-01-15 12:00 UTC
  DATE d = 0;
  ASSERT_TRUE(pel::TimeTToDate(1784116800, d));
  EXPECT_EQ(COleDateTime(d), summer);
}

// ---------------------------------------------------------------------------------------

TEST(PreciseDate, MillisecondsAndText) {
  struct Case {
    const char* text;
    SYSTEMTIME st;
  };
  const Case cases[] = {
      {"2026-12-19 12:34:56.789", St(2026, 12, 19, 12, 34, 56, 789)},
      {"1899-12-30 00:00:00.000", St(1899, 12, 30)},
      {"1899-12-29 06:00:00.001", St(1899, 12, 29, 6, 0, 0, 1)},
      {"0100-01-01 00:00:00.000", St(100, 1, 1)},
      {"9999-12-31 23:59:59.999", St(9999, 12, 31, 23, 59, 59, 999)},
      {"2000-02-29 23:59:59.500", St(2000, 2, 29, 23, 59, 59, 500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DATE d = 0;
    ASSERT_TRUE(pel::SystemTimeToDate(c.st, d));
    EXPECT_EQ(pel::DateToText(d), c.text);
    DATE parsed = 0;
    ASSERT_TRUE(pel::TextToDate(c.text, parsed));
    EXPECT_EQ(parsed, d);
    SYSTEMTIME back{};
    ASSERT_TRUE(pel::DateToSystemTime(d, back));
    back.wDayOfWeek = 0;
    EXPECT_EQ(Show(back), Show(c.st));
  }
  // The whole-second conversion rounds what the precise one keeps.
  DATE d = 0;
  ASSERT_TRUE(pel::TextToDate("2000-02-29 23:59:59.600", d));
  SYSTEMTIME st{};
  ASSERT_TRUE(VariantTimeToSystemTime(d, &st));
  EXPECT_EQ(Show(st), Show([] { SYSTEMTIME s = St(2000, 3, 1); s.wDayOfWeek = 3; return s; }()));

  EXPECT_EQ(pel::DateToText(-1.25), "1899-12-29 06:00:00.000");
  EXPECT_EQ(pel::DateToText(-657435.0), "");
  EXPECT_EQ(pel::DateToText(std::nan("")), "");
  ASSERT_TRUE(pel::TextToDate("2026-12-19 12:34:56", d));
  EXPECT_EQ(pel::DateToText(d), "2026-12-19 12:34:56.000");
  ASSERT_TRUE(pel::TextToDate("2026-12-19 12:34:56.7", d));
  EXPECT_EQ(pel::DateToText(d), "2026-12-19 12:34:56.700");
}

TEST(PreciseDate, BadTextIsRefused) {
  const char* bad[] = {
      "",
      "2026-12-19",
      "2026-12-19T12:34:56",
      "2026/12/19 12:34:56",
      "2026-12-19 12:34:56.",
      "2026-12-19 12:34:56.1234",
      "2026-12-19 12:34:56,123",
      " 2026-12-19 12:34:56",
      "2026-12-19 12:34:56 ",
      "2026-02-30 00:00:00",
      "2026-12-19 24:00:00",
      "2026-12-19 12:60:00",
      "0099-12-31 23:59:59",
      "2026-1a-19 12:34:56",
      "+026-12-19 12:34:56",
      "2026-12-19 12:34:-1",
  };
  for (const char* text : bad) {
    DATE d = 42.0;
    EXPECT_FALSE(pel::TextToDate(text, d)) << text;
    EXPECT_EQ(d, 42.0) << text;
  }
}

TEST(PreciseDate, LinearDaysOrderNegativeDates) {
  struct Case {
    DATE date;
    double linear;
  };
  const Case cases[] = {{0.0, 0.0}, {0.25, 0.25}, {-0.25, 0.25}, {-1.0, -1.0}, {-1.25, -0.75}, {-2.75, -1.25}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(pel::DateToLinearDays(c.date), c.linear) << c.date;
    // -0.25 and 0.25 are one moment; the way back gives the positive form.
    EXPECT_DOUBLE_EQ(pel::LinearDaysToDate(c.linear), c.date == -0.25 ? 0.25 : c.date) << c.date;
  }
}

// ---------------------------------------------------------------------------------------

TEST(OleDateTime, StatusOfEveryConstructor) {
  EXPECT_EQ(COleDateTime().GetStatus(), COleDateTime::valid);
  EXPECT_EQ(COleDateTime().m_dt, 0.0);
  EXPECT_EQ(COleDateTime(36585.5).GetStatus(), COleDateTime::valid);
  EXPECT_EQ(COleDateTime(-657435.0).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(COleDateTime(2958466.0).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(COleDateTime(std::nan("")).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(COleDateTime(St(2007, 2, 30)).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(COleDateTime(2007, 2, 30, 0, 0, 0).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(COleDateTime(2007, 2, 28, 0, 0, 0).GetStatus(), COleDateTime::valid);
  EXPECT_EQ(COleDateTime(pel::FileTimeFromUInt64(0x8000000000000000ull)).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(COleDateTime(static_cast<std::time_t>(0)).m_dt, 25569.375);

  COleDateTime dt;
  EXPECT_EQ(dt.SetDate(2007, 2, 29), 1);
  EXPECT_EQ(dt.GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(dt.GetYear(), -1);
  EXPECT_EQ(dt.SetTime(6, 0, 0), 0);
  EXPECT_EQ(dt.GetStatus(), COleDateTime::valid);
  EXPECT_DOUBLE_EQ(dt.m_dt, 0.25);
  dt.SetStatus(COleDateTime::null);
  EXPECT_EQ(dt.GetHour(), -1);
  EXPECT_EQ(dt.Format("%H"), "");

  const COleDateTime now = COleDateTime::GetCurrentTime();
  ASSERT_EQ(now.GetStatus(), COleDateTime::valid);
  const double seconds = (now.m_dt - std::floor(now.m_dt)) * 86400.0;
  EXPECT_NEAR(seconds, std::round(seconds), 1e-3) << "whole seconds";
  EXPECT_GE(now.GetYear(), 2024);
}

TEST(OleDateTime, Fields) {
  struct Case {
    COleDateTime dt;
    int y, mo, d, h, mi, s, dow, doy;
  };
  const Case cases[] = {
      {COleDateTime(0.0), 1899, 12, 30, 0, 0, 0, 7, 364},
      {COleDateTime(-1.25), 1899, 12, 29, 6, 0, 0, 6, 363},
      {COleDateTime(2000, 3, 1, 0, 0, 0), 2000, 3, 1, 0, 0, 0, 4, 61},
      {COleDateTime(2000, 12, 31, 23, 59, 59), 2000, 12, 31, 23, 59, 59, 1, 366},
      {COleDateTime(2001, 12, 31, 0, 0, 0), 2001, 12, 31, 0, 0, 0, 2, 365},
      {COleDateTime(2026, 12, 19, 5, 4, 3), 2026, 12, 19, 5, 4, 3, 7, 353},
      {COleDateTime(2026, 12, 19, 23, 59, 59) + COleDateTimeSpan(0.6 * kSecond), 2026, 12, 20, 0, 0, 0, 1, 354},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dt.m_dt);
    EXPECT_EQ(c.dt.GetYear(), c.y);
    EXPECT_EQ(c.dt.GetMonth(), c.mo);
    EXPECT_EQ(c.dt.GetDay(), c.d);
    EXPECT_EQ(c.dt.GetHour(), c.h);
    EXPECT_EQ(c.dt.GetMinute(), c.mi);
    EXPECT_EQ(c.dt.GetSecond(), c.s);
    EXPECT_EQ(c.dt.GetDayOfWeek(), c.dow);
    EXPECT_EQ(c.dt.GetDayOfYear(), c.doy);
  }
}

TEST(OleDateTime, ComparisonFollowsStatusAndTime) {
  COleDateTime nullA, nullB, bad(2007, 2, 30, 0, 0, 0);
  nullA.SetStatus(COleDateTime::null);
  nullB.SetStatus(COleDateTime::null);
  const COleDateTime a(2026, 12, 19, 20, 0, 0), b(2026, 12, 19, 21, 0, 0);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b > a);
  EXPECT_TRUE(a <= a);
  EXPECT_FALSE(a < a);
  EXPECT_TRUE(nullA == nullB);
  EXPECT_FALSE(bad == bad);
  EXPECT_FALSE(nullA == a);
  for (const COleDateTime* other : {&nullA, &bad}) {
    EXPECT_FALSE(a < *other);
    EXPECT_FALSE(*other < a);
    EXPECT_FALSE(a > *other);
    EXPECT_FALSE(a <= *other);
    EXPECT_FALSE(a >= *other);
  }
  // Negative DATEs compare as the times they stand for.
  EXPECT_TRUE(COleDateTime(-1.0) < COleDateTime(-1.25));
  EXPECT_TRUE(COleDateTime(-2.75) < COleDateTime(-1.0));
  EXPECT_TRUE(COleDateTime(-0.5) == COleDateTime(0.5));
  // Against a plain DATE.
  EXPECT_TRUE(COleDateTime(0.0) == 0.0);
  EXPECT_FALSE(nullA == 0.0);
  EXPECT_TRUE(a > 0.0);
  EXPECT_TRUE(a != 0);
  EXPECT_TRUE(nullA != 0) << "a null value is no zero date";
}

TEST(OleDateTime, SpanArithmetic) {
  // Crossing 1899-12-30 backwards lands on the negative form.
  const COleDateTime t = COleDateTime(0.25) - COleDateTimeSpan(0, 12, 0, 0);
  ASSERT_EQ(t.GetStatus(), COleDateTime::valid);
  EXPECT_DOUBLE_EQ(t.m_dt, -1.75);
  EXPECT_EQ(t.GetDay(), 29);
  EXPECT_EQ(t.GetHour(), 18);
  EXPECT_DOUBLE_EQ((COleDateTime(-1.75) + COleDateTimeSpan(0.5)).m_dt, 0.25);

  // An hour of 24 and more: the time built with the hour less 24, then one day added.
  COleDateTime late(2026, 1, 5, 0, 30, 0);  // 24:30 on 5 January
  late += COleDateTimeSpan(1, 0, 0, 0);
  EXPECT_EQ(late, COleDateTime(2026, 1, 6, 0, 30, 0));

  const COleDateTimeSpan len = COleDateTime(2026, 12, 20, 1, 2, 3) - COleDateTime(2026, 12, 19, 23, 0, 0);
  ASSERT_EQ(len.GetStatus(), COleDateTimeSpan::valid);
  EXPECT_EQ(len.GetTotalSeconds(), 2 * 3600 + 2 * 60 + 3);
  EXPECT_EQ((COleDateTime(-1.25) - COleDateTime(-1.0)).GetTotalSeconds(), 6 * 3600);

  // Status of results: invalid wins, then null; leaving the range is invalid.
  COleDateTime nul;
  nul.SetStatus(COleDateTime::null);
  const COleDateTime bad(2007, 2, 30, 0, 0, 0);
  COleDateTimeSpan nullSpan;
  nullSpan.SetStatus(COleDateTimeSpan::null);
  EXPECT_EQ((nul + COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::null);
  EXPECT_EQ((late + nullSpan).GetStatus(), COleDateTime::null);
  EXPECT_EQ((bad + COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ((bad + nullSpan).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ((late - nul).GetStatus(), COleDateTimeSpan::null);
  EXPECT_EQ((bad - nul).GetStatus(), COleDateTimeSpan::invalid);
  EXPECT_EQ((COleDateTime(9999, 12, 31, 12, 0, 0) + COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ((COleDateTime(100, 1, 1, 12, 0, 0) - COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ((COleDateTime(100, 1, 1, 12, 0, 0) - COleDateTimeSpan(0, 12, 0, 0)).GetStatus(), COleDateTime::valid);
}

TEST(OleDateTime, Format) {
  const COleDateTime dt(2026, 12, 19, 5, 4, 3);
  struct Case {
    const char* pattern;
    const char* text;
  };
  const Case cases[] = {
      {"%Y年%m月%d日%H時%M分%S秒 ", "2026年12月19日05時04分03秒 "},
      {"Capture %Y年%m月%d日 %H時%M分%S秒", "Capture 2026年12月19日 05時04分03秒"},
      {"%H:%M-", "05:04-"},
      {"\n========== %H:%M:%S ==========\n", "\n========== 05:04:03 ==========\n"},
      {"%#m/%#d %#H:%M", "12/19 5:04"},
      {"%y %j %w %p %I", "26 353 6 AM 05"},
      {"%a %A %b %B", "Sat Saturday Dec December"},
      {"%c|%x|%X", "12/19/26 05:04:03|12/19/26|05:04:03"},
      {"100%% %q %", "100% %q %"},
  };
  for (const Case& c : cases) EXPECT_EQ(dt.Format(c.pattern), c.text) << c.pattern;
  EXPECT_EQ(COleDateTime(0.5).Format("%I %p"), "12 PM");
  EXPECT_EQ(COleDateTime(2007, 2, 30, 0, 0, 0).Format("%Y"), "");
}

// ---------------------------------------------------------------------------------------

TEST(OleDateTimeSpan, TotalsAndParts) {
  struct Case {
    COleDateTimeSpan span;
    double days, hours, minutes, seconds;
    LONG d, h, m, s;
  };
  const Case cases[] = {
      {COleDateTimeSpan(2, 3, 4, 5), 2, 51, 3064, 183845, 2, 3, 4, 5},
      {-COleDateTimeSpan(2, 3, 4, 5), -2, -51, -3064, -183845, -2, -3, -4, -5},
      {COleDateTimeSpan(0, 0, 0, 59) + COleDateTimeSpan(0.6 * kSecond), 0, 0, 1, 60, 0, 0, 1, 0},
      {COleDateTimeSpan(0, 0, 0, 59) + COleDateTimeSpan(0.4 * kSecond), 0, 0, 0, 59, 0, 0, 0, 59},
      {COleDateTimeSpan(1.5), 1, 36, 2160, 129600, 1, 12, 0, 0},
      {COleDateTimeSpan(0, 25, 61, 61), 1, 26, 1562, 93721, 1, 2, 2, 1},  // fields overflow into the next
      {COleDateTimeSpan(), 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.span.m_span);
    ASSERT_EQ(c.span.GetStatus(), COleDateTimeSpan::valid);
    EXPECT_EQ(c.span.GetTotalDays(), c.days);
    EXPECT_EQ(c.span.GetTotalHours(), c.hours);
    EXPECT_EQ(c.span.GetTotalMinutes(), c.minutes);
    EXPECT_EQ(c.span.GetTotalSeconds(), c.seconds);
    EXPECT_EQ(c.span.GetDays(), c.d);
    EXPECT_EQ(c.span.GetHours(), c.h);
    EXPECT_EQ(c.span.GetMinutes(), c.m);
    EXPECT_EQ(c.span.GetSeconds(), c.s);
  }
}

TEST(OleDateTimeSpan, RangeStatusAndComparison) {
  EXPECT_EQ(COleDateTimeSpan(3615897.0).GetStatus(), COleDateTimeSpan::valid);
  EXPECT_EQ(COleDateTimeSpan(-3615897.0).GetStatus(), COleDateTimeSpan::valid);
  EXPECT_EQ(COleDateTimeSpan(3615897.5).GetStatus(), COleDateTimeSpan::invalid);
  EXPECT_EQ(COleDateTimeSpan(std::nan("")).GetStatus(), COleDateTimeSpan::invalid);
  // A sum that leaves the range is invalid and stays so.
  COleDateTimeSpan total(3615000.0);
  total += COleDateTimeSpan(1000.0);
  EXPECT_EQ(total.GetStatus(), COleDateTimeSpan::invalid);
  total += COleDateTimeSpan(-1000.0);
  EXPECT_EQ(total.GetStatus(), COleDateTimeSpan::invalid);

  COleDateTimeSpan nul;
  nul.SetStatus(COleDateTimeSpan::null);
  EXPECT_EQ((nul + COleDateTimeSpan(1.0)).GetStatus(), COleDateTimeSpan::null);
  EXPECT_EQ((nul - COleDateTimeSpan(3615898.0)).GetStatus(), COleDateTimeSpan::invalid);

  EXPECT_TRUE(COleDateTimeSpan(0, 1, 0, 0) < COleDateTimeSpan(0, 0, 61, 0));
  EXPECT_TRUE(COleDateTimeSpan(-1.0) < COleDateTimeSpan());
  EXPECT_TRUE(COleDateTimeSpan() == 0.0);
  EXPECT_FALSE(nul == 0.0);
  EXPECT_FALSE(nul < COleDateTimeSpan(1.0));
  EXPECT_TRUE(COleDateTimeSpan(1, 0, 0, 0) - COleDateTimeSpan(0, 24, 0, 0) == 0.0);
}

}  // namespace
