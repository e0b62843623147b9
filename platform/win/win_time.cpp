/*
 * Converts moments between FILETIME ticks, SYSTEMTIME fields, DATE values, POSIX times and text,
 * and builds the date and span classes on top. Conversions between fields, ticks and DATE values
 * go through a day number counted from 1970-01-01 plus the milliseconds into that day, with the
 * calendar arithmetic done here. Where local time matters, the C library's zone rules are asked
 * instead. A DATE before 1899-12-30 has a negative day but a fraction that still runs forward, so
 * comparisons and sums first move to a linear day scale and then back. The classes pair a DATE or
 * a day count with a status, and invalid outranks null when two operands are combined.
 */
#include "platform/win/win_time.h"

#include "platform/win/hresult.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr LONGLONG kSecondsPerDay = 86400;
constexpr LONGLONG kMsPerDay = 86400000;
// The largest tick count accepted as input. It is the top of the signed 64-bit range, so an
// accepted count can be cast to LONGLONG.
constexpr ULONGLONG kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;
// Day numbers counted from 1970-01-01.
constexpr LONGLONG kDateEpochDay = -25569;      // 1899-12-30
constexpr LONGLONG kFileTimeEpochDay = -134774;  // 1601-01-01
// 134774 days of 86400 s make 11644473600 s, the distance from 1601 to 1970. It is added to go
// from POSIX seconds to FILETIME seconds and subtracted to go back.
constexpr LONGLONG kUnixEpochSecondsInFileTime = -kFileTimeEpochDay * kSecondsPerDay;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar. The year is counted
// from March so that the leap day falls at the end; 400-year cycles have 146097 days.
constexpr LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  // Division in C++ rounds toward zero, so negative years are moved down first to get the floor:
  // year -1 gives era -1 and year 399 of that era.
  const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);                // 0..399
  // With March as month 0, (153 * month + 2) / 5 yields the days before each month: 0 for March,
  // 31 for April, 61 for May. January and February become months 10 and 11.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;     // 0..365
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;               // 0..146096
  // 719468 is the day count from 0000-03-01 to 1970-01-01. For 2000-03-01 the era is 5 and doe is
  // 0, so the result is 5 * 146097 - 719468 = 11017.
  return era * 146097 + static_cast<LONGLONG>(doe) - 719468;
}

struct Civil {
  LONGLONG year;
  unsigned month;
  unsigned day;
};

// The inverse of DaysFromCivil, by the same March-based eras. Day 11017 becomes 730485, which is
// era 5 with doe 0, and comes out as 2000-03-01.
constexpr Civil CivilFromDays(LONGLONG z) {
  z += 719468;
  const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999, which gives year 399; without the last term it would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they get one year added back.
  return {static_cast<LONGLONG>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// These tie the two calendar functions to the epoch constants while compiling; a slip in either
// stops the build.
static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(DaysFromCivil(1899, 12, 30) == kDateEpochDay);
static_assert(DaysFromCivil(1601, 1, 1) == kFileTimeEpochDay);
static_assert(CivilFromDays(kDateEpochDay).year == 1899 && CivilFromDays(-1).day == 31);

constexpr bool IsLeapYear(LONGLONG y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table directly. IsValidFields checks the month before it
// calls this.
constexpr unsigned DaysInMonth(LONGLONG y, unsigned m) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

constexpr WORD DayOfWeek(LONGLONG unixDay) {  // 0 = Sunday; 1970-01-01 was a Thursday
  // The remainder is negative for days before 1969-12-28, hence the correction: day -5 gives -1,
  // which becomes 6, a Saturday.
  const LONGLONG r = (unixDay + 4) % 7;
  return static_cast<WORD>(r < 0 ? r + 7 : r);
}

// Takes wide integers so that values are judged before they are narrowed to 16-bit fields. A
// second of 60 is refused, so leap seconds have to be folded away beforehand, as SystemTimeFromTm
// does.
bool IsValidFields(LONGLONG y, LONGLONG mo, LONGLONG d, LONGLONG h, LONGLONG mi, LONGLONG s, LONGLONG ms,
                   LONGLONG minYear, LONGLONG maxYear) {
  if (y < minYear || y > maxYear || mo < 1 || mo > 12) return false;
  if (d < 1 || d > static_cast<LONGLONG>(DaysInMonth(y, static_cast<unsigned>(mo)))) return false;
  return h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60 && ms >= 0 && ms < 1000;
}

// wDayOfWeek is not examined, and the conversions do not use it as input. With checkMs false, the
// milliseconds may hold any value.
bool IsValidSystemTime(const SYSTEMTIME& st, LONGLONG minYear, LONGLONG maxYear, bool checkMs) {
  return IsValidFields(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                       checkMs ? st.wMilliseconds : 0, minYear, maxYear);
}

// A moment as a day number (from 1970-01-01) and milliseconds into that day.
struct DayAndMs {
  LONGLONG day;
  LONGLONG ms;
};

// Expects ms to be within one day, 0 to 86399999; a larger value would give an hour above 23. For
// example, 3661001 ms is 01:01:01.001. The weekday is worked out from the day number.
SYSTEMTIME SystemTimeFrom(const DayAndMs& t) {
  const Civil c = CivilFromDays(t.day);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(c.year);
  st.wMonth = static_cast<WORD>(c.month);
  st.wDay = static_cast<WORD>(c.day);
  st.wDayOfWeek = DayOfWeek(t.day);
  st.wHour = static_cast<WORD>(t.ms / 3600000);
  st.wMinute = static_cast<WORD>(t.ms / 60000 % 60);
  st.wSecond = static_cast<WORD>(t.ms / 1000 % 60);
  st.wMilliseconds = static_cast<WORD>(t.ms % 1000);
  return st;
}

// Expects fields that have passed IsValidSystemTime. Without withMs the milliseconds are dropped,
// not rounded.
DayAndMs DayAndMsFrom(const SYSTEMTIME& st, bool withMs) {
  return {DaysFromCivil(st.wYear, st.wMonth, st.wDay),
          ((st.wHour * 60LL + st.wMinute) * 60 + st.wSecond) * 1000 + (withMs ? st.wMilliseconds : 0)};
}

// Splits a DATE into its calendar day and the time of day rounded to `unitMs`
// milliseconds (1000 for whole seconds). The integer part is the day, whatever the sign;
// the fraction runs forward from that day's midnight.
bool SplitDate(DATE date, LONGLONG unitMs, DayAndMs& out) {
  // Rejects NaN, infinities and far-off values before the casts below, which would be undefined
  // for them. The extra day at each end leaves the exact decision to the check after rounding.
  if (!std::isfinite(date) || date < pel::kMinDate - 1.0 || date > pel::kMaxDate + 1.0) return false;
  const double whole = std::trunc(date);
  const double fraction = std::fabs(date - whole);
  // With whole seconds, -1.25 gives day -1 and 0.25 * 86400 = 21600 units, so it means 1899-12-29
  // 06:00. Adding 0.5 before the floor rounds to the nearest unit.
  const LONGLONG units = static_cast<LONGLONG>(std::floor(fraction * static_cast<double>(kMsPerDay / unitMs) + 0.5));
  LONGLONG day = static_cast<LONGLONG>(whole) + kDateEpochDay;
  LONGLONG ms = units * unitMs;
  // Rounding can reach the next midnight: 0.999999 is 86399.91 s, which rounds to 86400 s and so
  // becomes 00:00 of the following day.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    ++day;
  }
  if (day < DaysFromCivil(100, 1, 1) || day > DaysFromCivil(9999, 12, 31)) return false;
  out = {day, ms};
  return true;
}

// The reverse of SplitDate. The time of day is subtracted on negative days because the fraction's
// size, not its sign, carries it: day -1 at 06:00 is -1.25, not -0.75.
DATE JoinDate(const DayAndMs& t) {
  const double day = static_cast<double>(t.day - kDateEpochDay);
  const double fraction = static_cast<double>(t.ms) / static_cast<double>(kMsPerDay);
  return day >= 0 ? day + fraction : day - fraction;
}

// Local calendar fields of a POSIX time; false when the C library cannot give them.
bool LocalFields(std::time_t t, std::tm& tm) {
  // localtime_r is not required to read the zone setting itself, so this makes a changed TZ take
  // effect.
  tzset();
  return localtime_r(&t, &tm) != nullptr;
}

// POSIX time of local calendar fields; the zone rules decide daylight saving.
bool TimeFromLocalFields(LONGLONG year, unsigned month, unsigned day, LONGLONG secondsOfDay, std::time_t& t) {
  // tm_year is an int counted from 1900; a year that does not fit is refused before the cast.
  if (year - 1900 < std::numeric_limits<int>::min() || year - 1900 > std::numeric_limits<int>::max()) return false;
  std::tm tm{};
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = static_cast<int>(month) - 1;
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(secondsOfDay / 3600);
  tm.tm_min = static_cast<int>(secondsOfDay / 60 % 60);
  tm.tm_sec = static_cast<int>(secondsOfDay % 60);
  tm.tm_isdst = -1;
  // mktime rewrites the structure it is given, so the fields asked for are kept for the comparison
  // below.
  const std::tm asked = tm;
  const std::time_t r = mktime(&tm);
  if (r == static_cast<std::time_t>(-1)) {
    // -1 is also 1969-12-31 23:59:59 UTC; tell it from a failure by converting back.
    std::tm back{};
    if (localtime_r(&r, &back) == nullptr || back.tm_year != asked.tm_year || back.tm_mon != asked.tm_mon ||
        back.tm_mday != asked.tm_mday || back.tm_hour != asked.tm_hour || back.tm_min != asked.tm_min ||
        back.tm_sec != asked.tm_sec)
      return false;
  }
  t = r;
  return true;
}

// struct tm counts years from 1900 and months from 0, SYSTEMTIME uses the full year and months
// from 1. The year must fit a WORD, which TimeTToDate makes sure of with InDateYears.
SYSTEMTIME SystemTimeFromTm(const std::tm& tm, long ms) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st.wDay = static_cast<WORD>(tm.tm_mday);
  st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st.wHour = static_cast<WORD>(tm.tm_hour);
  st.wMinute = static_cast<WORD>(tm.tm_min);
  st.wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);  // a leap second shows as :59
  st.wMilliseconds = static_cast<WORD>(ms);
  return st;
}

bool InDateYears(const std::tm& tm) { return tm.tm_year + 1900 >= 100 && tm.tm_year + 1900 <= 9999; }

BOOL InvalidParameter() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // namespace

void GetLocalTime(SYSTEMTIME* st) {
  if (st == nullptr) return;
  // One clock reading supplies both the seconds and the milliseconds, so they belong to the same
  // instant.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm tm{};
  LocalFields(now.tv_sec, tm);
  *st = SystemTimeFromTm(tm, now.tv_nsec / 1000000);
}

void GetSystemTime(SYSTEMTIME* st) {
  if (st == nullptr) return;
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  FileTimeToSystemTime(&ft, st);
}

void GetSystemTimeAsFileTime(FILETIME* ft) {
  if (ft == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  *ft = pel::FileTimeFromUnix(now.tv_sec, now.tv_nsec);
}

// Year 30827 is the last one accepted because it is the last to fit below kMaxFileTime as a whole.
// From 1601 on the day difference is not negative, so the unsigned arithmetic holds. 1970-01-01
// 00:00 gives 134774 days, or 116444736000000000 ticks.
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
  if (st == nullptr || ft == nullptr || !IsValidSystemTime(*st, 1601, 30827, true)) return InvalidParameter();
  const DayAndMs t = DayAndMsFrom(*st, true);
  const ULONGLONG ticks =
      static_cast<ULONGLONG>(t.day - kFileTimeEpochDay) * kSecondsPerDay * pel::kTicksPerSecond + static_cast<ULONGLONG>(t.ms) * 10000;
  *ft = pel::FileTimeFromUInt64(ticks);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
  if (ft == nullptr || st == nullptr) return InvalidParameter();
  const ULONGLONG ticks = pel::FileTimeToUInt64(*ft);
  if (ticks > kMaxFileTime) return InvalidParameter();
  // 10000 ticks make a millisecond. What is finer is cut off, so a FILETIME taken to SYSTEMTIME
  // and back can come out up to 9999 ticks earlier.
  const ULONGLONG ms = ticks / 10000;
  const DayAndMs t{static_cast<LONGLONG>(ms / kMsPerDay) + kFileTimeEpochDay, static_cast<LONGLONG>(ms % kMsPerDay)};
  *st = SystemTimeFrom(t);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (utc == nullptr || local == nullptr) return InvalidParameter();
  const ULONGLONG ticks = pel::FileTimeToUInt64(*utc);
  if (ticks > kMaxFileTime) return InvalidParameter();
  // The subtraction is done in signed seconds, so moments between 1601 and 1970 become negative
  // POSIX times.
  const std::time_t seconds = static_cast<std::time_t>(ticks / pel::kTicksPerSecond) - kUnixEpochSecondsInFileTime;
  std::tm tm{};
  if (!LocalFields(seconds, tm)) return InvalidParameter();
  // tm_gmtoff is the offset in force at that very moment, daylight saving included, in seconds
  // east of UTC. Shifting the ticks themselves keeps the part below a second: one hour east adds
  // 36000000000 ticks.
  const LONGLONG shifted = static_cast<LONGLONG>(ticks) + static_cast<LONGLONG>(tm.tm_gmtoff) * static_cast<LONGLONG>(pel::kTicksPerSecond);
  if (shifted < 0) return InvalidParameter();
  *local = pel::FileTimeFromUInt64(static_cast<ULONGLONG>(shifted));
  return TRUE;
}

// The ticks are taken apart into local calendar fields, because the zone offset depends on the
// date and mktime has to find it. mktime works in whole seconds, so the remainder is set aside and
// added at the end.
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
  if (local == nullptr || utc == nullptr) return InvalidParameter();
  const ULONGLONG ticks = pel::FileTimeToUInt64(*local);
  if (ticks > kMaxFileTime) return InvalidParameter();
  const LONGLONG wholeSeconds = static_cast<LONGLONG>(ticks / pel::kTicksPerSecond);
  const LONGLONG rest = static_cast<LONGLONG>(ticks % pel::kTicksPerSecond);
  const LONGLONG day = wholeSeconds / kSecondsPerDay + kFileTimeEpochDay;
  const Civil c = CivilFromDays(day);
  std::time_t t = 0;
  if (!TimeFromLocalFields(c.year, c.month, c.day, wholeSeconds % kSecondsPerDay, t)) return InvalidParameter();
  const LONGLONG utcSeconds = static_cast<LONGLONG>(t) + kUnixEpochSecondsInFileTime;
  // The upper bound stops one second short, so adding the remainder cannot pass kMaxFileTime.
  if (utcSeconds < 0 || utcSeconds > static_cast<LONGLONG>(kMaxFileTime / pel::kTicksPerSecond) - 1) return InvalidParameter();
  *utc = pel::FileTimeFromUInt64(static_cast<ULONGLONG>(utcSeconds) * pel::kTicksPerSecond + static_cast<ULONGLONG>(rest));
  return TRUE;
}

// Compares the joined 64-bit counts, since the high half has to outweigh the low one. Neither
// pointer may be null.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  const ULONGLONG x = pel::FileTimeToUInt64(*a);
  const ULONGLONG y = pel::FileTimeToUInt64(*b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Works in whole seconds: the milliseconds are neither checked nor carried over.
// pel::SystemTimeToDate is the form that keeps them.
INT SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* date) {
  if (st == nullptr || date == nullptr || !IsValidSystemTime(*st, 100, 9999, false)) return FALSE;
  *date = JoinDate(DayAndMsFrom(*st, false));
  return TRUE;
}

// Rounds to the nearest second, so wMilliseconds comes out as 0 and a time half a second before
// midnight moves to the next day. pel::DateToSystemTime rounds to the millisecond instead.
INT VariantTimeToSystemTime(DATE date, SYSTEMTIME* st) {
  DayAndMs t{};
  if (st == nullptr || !SplitDate(date, 1000, t)) return FALSE;
  *st = SystemTimeFrom(t);
  return TRUE;
}

namespace pel {

FILETIME FileTimeFromUnix(std::time_t seconds, long nanoseconds) {
  const LONGLONG s = static_cast<LONGLONG>(seconds) + kUnixEpochSecondsInFileTime;
  // FILETIME cannot express moments before 1601, so they are held at 0.
  if (s < 0) return FILETIME{0, 0};
  return FileTimeFromUInt64(static_cast<ULONGLONG>(s) * kTicksPerSecond + static_cast<ULONGLONG>(nanoseconds / 100));
}

// The nanoseconds count forward even before 1970, as in a timespec: half a second before the epoch
// gives -1 s and 500000000 ns.
void FileTimeToUnix(const FILETIME& ft, std::time_t& seconds, long& nanoseconds) {
  const ULONGLONG ticks = FileTimeToUInt64(ft);
  seconds = static_cast<std::time_t>(ticks / kTicksPerSecond) - kUnixEpochSecondsInFileTime;
  nanoseconds = static_cast<long>(ticks % kTicksPerSecond) * 100;
}

bool DateToSystemTime(DATE date, SYSTEMTIME& st) {
  DayAndMs t{};
  if (!SplitDate(date, 1, t)) return false;
  st = SystemTimeFrom(t);
  return true;
}

bool SystemTimeToDate(const SYSTEMTIME& st, DATE& date) {
  if (!IsValidSystemTime(st, 100, 9999, true)) return false;
  date = JoinDate(DayAndMsFrom(st, true));
  return true;
}

// Maps a DATE to a scale on which equal steps are equal times: -1.25, which is 1899-12-29 06:00,
// becomes -0.75, three quarters of a day before the zero point. Both -0.25 and 0.25 become 0.25,
// as they mean the same moment.
double DateToLinearDays(DATE date) {
  if (date >= 0) return date;
  const double whole = std::trunc(date);
  return whole + (whole - date);
}

// The inverse of DateToLinearDays. floor finds the day on which the moment lies: -0.75 gives day
// -1 with 0.25 of it gone, hence -1.25.
DATE LinearDaysToDate(double days) {
  if (days >= 0) return days;
  const double whole = std::floor(days);
  return whole - (days - whole);
}

// Writes the fixed-width form that TextToDate reads, with three digits of milliseconds. A DATE out
// of range gives an empty string.
std::string DateToText(DATE date) {
  SYSTEMTIME st{};
  if (!DateToSystemTime(date, st)) return {};
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond, st.wMilliseconds);
  return text;
}

bool TextToDate(std::string_view text, DATE& date) {
  // Fixed positions: "YYYY-MM-DD HH:MM:SS" and an optional ".m", ".mm" or ".mmm".
  if (text.size() != 19 && (text.size() < 21 || text.size() > 23)) return false;
  // Accepts digits alone, so a sign or a blank inside a field makes the text invalid. The length
  // check above keeps the positions within the text.
  auto number = [&](std::size_t pos, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    return true;
  };
  if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':') return false;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  if (!number(0, 4, y) || !number(5, 2, mo) || !number(8, 2, d) || !number(11, 2, h) || !number(14, 2, mi) ||
      !number(17, 2, s))
    return false;
  if (text.size() > 19) {
    const std::size_t digits = text.size() - 20;
    if (text[19] != '.' || !number(20, digits, ms)) return false;
    // Scales a short fraction to milliseconds: ".5" is read as 5 and multiplied by 10 twice,
    // giving 500.
    for (std::size_t i = digits; i < 3; ++i) ms *= 10;
  }
  // Up to here the shape and the digits have been checked; whether the day exists and the year is
  // 100 to 9999 is left to SystemTimeToDate.
  return SystemTimeToDate(MakeSystemTime(y, mo, d, h, mi, s, ms), date);
}

// Reads the DATE as local time, rounded to the second, and lets the zone rules find the POSIX
// time. A local time that the rules cannot place gives false.
bool DateToTimeT(DATE date, std::time_t& t) {
  DayAndMs parts{};
  if (!SplitDate(date, 1000, parts)) return false;
  const Civil c = CivilFromDays(parts.day);
  return TimeFromLocalFields(c.year, c.month, c.day, parts.ms / 1000, t);
}

bool TimeTToDate(std::time_t t, DATE& date) {
  std::tm tm{};
  // The year check has to come before the conversion to SYSTEMTIME, whose 16-bit year would wrap a
  // far-off one into range: 67536 would turn into 2000.
  if (!LocalFields(t, tm) || !InDateYears(tm)) return false;
  const SYSTEMTIME st = SystemTimeFromTm(tm, 0);
  return SystemTimeToVariantTime(&st, &date) == TRUE;
}

// Keeps the milliseconds, unlike COleDateTime::GetCurrentTime, which starts from whole seconds.
// The result is 0.0 if the clock's date cannot be expressed as a DATE.
DATE CurrentLocalDate() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  DATE date = 0.0;
  SystemTimeToDate(st, date);
  return date;
}

}  // namespace pel

// ---------------------------------------------------------------------------------------
// COleDateTime

namespace {

constexpr double kMaxSpanDays = 3615897.0;

// A DATE is in range when its day, once rounded to the second, is 100-01-01 to 9999-12-31.
bool InDateRange(DATE date) {
  DayAndMs t{};
  return SplitDate(date, 1000, t);
}

}  // namespace

COleDateTime COleDateTime::GetCurrentTime() { return COleDateTime(std::time(nullptr)); }

// The constructors hand over to the assignment operators or to SetDateTime, so value and status
// are set together in one place for each source type.
COleDateTime::COleDateTime(DATE date) { *this = date; }
COleDateTime::COleDateTime(const SYSTEMTIME& st) { *this = st; }
COleDateTime::COleDateTime(const FILETIME& utc) { *this = utc; }
COleDateTime::COleDateTime(std::time_t t) { *this = t; }
COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) {
  SetDateTime(year, month, day, hour, minute, second);
}

COleDateTime& COleDateTime::operator=(DATE date) {
  // The number is kept as given, neither rounded nor cleared when out of range. The other
  // assignments store 0.0 when they fail.
  m_dt = date;
  m_status = InDateRange(date) ? valid : invalid;
  return *this;
}

COleDateTime& COleDateTime::operator=(const SYSTEMTIME& st) {
  DATE d = 0.0;
  const bool ok = SystemTimeToVariantTime(&st, &d) == TRUE;
  m_dt = ok ? d : 0.0;
  m_status = ok ? valid : invalid;
  return *this;
}

COleDateTime& COleDateTime::operator=(const FILETIME& utc) {
  FILETIME local{};
  SYSTEMTIME st{};
  // A FILETIME is UTC while the class holds local time, hence the first step. The assignment from
  // SYSTEMTIME then drops the milliseconds and sets the status.
  if (FileTimeToLocalFileTime(&utc, &local) && FileTimeToSystemTime(&local, &st)) return *this = st;
  m_dt = 0.0;
  m_status = invalid;
  return *this;
}

COleDateTime& COleDateTime::operator=(std::time_t t) {
  DATE d = 0.0;
  const bool ok = pel::TimeTToDate(t, d);
  m_dt = ok ? d : 0.0;
  m_status = ok ? valid : invalid;
  return *this;
}

// Returns 0 on success and 1 on failure, the reverse of the bool functions. The ints are checked
// before they go into 16-bit fields, where an hour of 65536 would wrap to 0.
int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
  if (!IsValidFields(year, month, day, hour, minute, second, 0, 100, 9999)) {
    m_dt = 0.0;
    m_status = invalid;
    return 1;
  }
  *this = pel::MakeSystemTime(year, month, day, hour, minute, second);
  return m_status == valid ? 0 : 1;
}

int COleDateTime::SetDate(int year, int month, int day) { return SetDateTime(year, month, day, 0, 0, 0); }
// 1899-12-30 is day 0 of the DATE scale, so the value consists of the time alone: 06:00 is stored
// as 0.25. A date held before is replaced.
int COleDateTime::SetTime(int hour, int minute, int second) { return SetDateTime(1899, 12, 30, hour, minute, second); }

bool COleDateTime::GetAsSystemTime(SYSTEMTIME& st) const {
  return m_status == valid && VariantTimeToSystemTime(m_dt, &st) == TRUE;
}

namespace {

// Common path of the getters: -1 stands for a value that is null or invalid. Each call converts
// the DATE anew, so code that needs several fields does better with GetAsSystemTime.
template <typename Field>
int FieldOf(const COleDateTime& dt, Field field) {
  SYSTEMTIME st{};
  return dt.GetAsSystemTime(st) ? field(st) : -1;
}

}  // namespace

int COleDateTime::GetYear() const { return FieldOf(*this, [](const SYSTEMTIME& st) { return st.wYear; }); }
int COleDateTime::GetMonth() const { return FieldOf(*this, [](const SYSTEMTIME& st) { return st.wMonth; }); }
int COleDateTime::GetDay() const { return FieldOf(*this, [](const SYSTEMTIME& st) { return st.wDay; }); }
int COleDateTime::GetHour() const { return FieldOf(*this, [](const SYSTEMTIME& st) { return st.wHour; }); }
int COleDateTime::GetMinute() const { return FieldOf(*this, [](const SYSTEMTIME& st) { return st.wMinute; }); }
int COleDateTime::GetSecond() const { return FieldOf(*this, [](const SYSTEMTIME& st) { return st.wSecond; }); }
// Counts from 1 for Sunday to 7 for Saturday, while wDayOfWeek and %w in Format count from 0.
int COleDateTime::GetDayOfWeek() const {
  return FieldOf(*this, [](const SYSTEMTIME& st) { return st.wDayOfWeek + 1; });
}
int COleDateTime::GetDayOfYear() const {
  return FieldOf(*this, [](const SYSTEMTIME& st) {
    // The distance from 1 January plus one, so the range is 1 to 366: 2000-03-01 is 11017 - 10957
    // + 1 = 61.
    return static_cast<int>(DaysFromCivil(st.wYear, st.wMonth, st.wDay) - DaysFromCivil(st.wYear, 1, 1)) + 1;
  });
}

// Compared on the linear scale, -0.25 and 0.25 are equal. Two null values are equal as well, but
// an invalid one equals nothing, not even itself.
bool COleDateTime::operator==(const COleDateTime& other) const {
  if (m_status == valid && other.m_status == valid)
    return pel::DateToLinearDays(m_dt) == pel::DateToLinearDays(other.m_dt);
  return m_status == null && other.m_status == null;
}

// The raw numbers would order times wrongly before 1899-12-30: -1.75 is 18:00 and -1.25 is 06:00
// of the same day. When either side is not valid the answer is false.
bool COleDateTime::operator<(const COleDateTime& other) const {
  return m_status == valid && other.m_status == valid &&
         pel::DateToLinearDays(m_dt) < pel::DateToLinearDays(other.m_dt);
}

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const {
  COleDateTime result;
  if (m_status == invalid || span.GetStatus() == COleDateTimeSpan::invalid) {
    result.m_status = invalid;
  } else if (m_status == null || span.GetStatus() == COleDateTimeSpan::null) {
    result.m_status = null;
  } else {
    // Adding half a day to -1.25 (06:00) goes over -0.75 to -0.25 and back to -1.75, 18:00 of the
    // same day; a plain sum would land on the next day. The assignment from DATE then checks the
    // range and may leave the result invalid.
    result = pel::LinearDaysToDate(pel::DateToLinearDays(m_dt) + span.m_span);
  }
  return result;
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const { return *this + (-span); }
COleDateTime& COleDateTime::operator+=(const COleDateTimeSpan& span) { return *this = *this + span; }
COleDateTime& COleDateTime::operator-=(const COleDateTimeSpan& span) { return *this = *this - span; }

// The difference is taken between linear days, so it is the elapsed time even across 1899-12-30.
// Adding it back to other gives this moment again, apart from floating-point rounding.
COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const {
  COleDateTimeSpan result;
  if (m_status == invalid || other.m_status == invalid) {
    result.SetStatus(COleDateTimeSpan::invalid);
  } else if (m_status == null || other.m_status == null) {
    result.SetStatus(COleDateTimeSpan::null);
  } else {
    result = COleDateTimeSpan(pel::DateToLinearDays(m_dt) - pel::DateToLinearDays(other.m_dt));
  }
  return result;
}

std::string COleDateTime::Format(std::string_view pattern) const {
  SYSTEMTIME st{};
  if (!GetAsSystemTime(st)) return {};
  static constexpr const char* kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static constexpr const char* kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December"};
  std::string out;
  auto put = [&](int value, int width, bool trim) {
    char buf[16];
    // A # after the percent sign drops the leading zeros: the fifth of a month is "05" with %d and
    // "5" with %#d.
    std::snprintf(buf, sizeof buf, "%0*d", trim ? 1 : width, value);
    out += buf;
  };
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const int hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
  const int yday = GetDayOfYear();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A percent sign at the very end has no code after it and is copied as it is.
    if (pattern[i] != '%' || i + 1 >= pattern.size()) {
      out += pattern[i];
      continue;
    }
    std::size_t j = i + 1;
    const bool trim = pattern[j] == '#';
    // When the pattern ends in "%#", j stays on the # itself, which is no known code, so the
    // default case copies both characters.
    if (trim && j + 1 < pattern.size()) ++j;
    const char code = pattern[j];
    switch (code) {
      case 'Y': put(st.wYear, 4, trim); break;
      case 'y': put(st.wYear % 100, 2, trim); break;
      case 'm': put(st.wMonth, 2, trim); break;
      case 'd': put(st.wDay, 2, trim); break;
      case 'H': put(st.wHour, 2, trim); break;
      case 'I': put(hour12, 2, trim); break;
      case 'M': put(st.wMinute, 2, trim); break;
      case 'S': put(st.wSecond, 2, trim); break;
      case 'j': put(yday, 3, trim); break;
      case 'w': put(st.wDayOfWeek, 1, trim); break;
      case 'p': out += st.wHour < 12 ? "AM" : "PM"; break;
      case 'a': out.append(kDays[st.wDayOfWeek], 3); break;
      case 'A': out += kDays[st.wDayOfWeek]; break;
      case 'b': out.append(kMonths[st.wMonth - 1], 3); break;
      case 'B': out += kMonths[st.wMonth - 1]; break;
      // The composite codes call Format again with fixed patterns. Those contain no composite
      // codes themselves, so the recursion is one level deep.
      case 'x': out += Format("%m/%d/%y"); break;
      case 'X': out += Format("%H:%M:%S"); break;
      case 'c': out += Format("%m/%d/%y %H:%M:%S"); break;
      case '%': out += '%'; break;
      // An unknown code is copied whole, with its percent sign and any #.
      default: out.append(pattern.substr(i, j - i + 1)); break;
    }
    i = j;
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// COleDateTimeSpan

COleDateTimeSpan::COleDateTimeSpan(double days) : m_span(days) { CheckRange(); }

COleDateTimeSpan::COleDateTimeSpan(LONG days, int hours, int minutes, int seconds) {
  SetDateTimeSpan(days, hours, minutes, seconds);
}

// The parts are simply summed, so they may be negative or exceed their usual range: 36 hours give
// 1.5 days. The status has to be set to valid first, because CheckRange can turn it to invalid but
// not back.
void COleDateTimeSpan::SetDateTimeSpan(LONG days, int hours, int minutes, int seconds) {
  m_span = static_cast<double>(days) + static_cast<double>(hours) / 24.0 + static_cast<double>(minutes) / 1440.0 +
           static_cast<double>(seconds) / 86400.0;
  m_status = valid;
  CheckRange();
}

void COleDateTimeSpan::CheckRange() {
  if (!std::isfinite(m_span) || m_span < -kMaxSpanDays || m_span > kMaxSpanDays) m_status = invalid;
}

// Rounds to the nearest second, halves away from zero. An hour is 1/24 of a day, which binary
// fractions cannot hold exactly; cutting off a product just below 3600 would show 59 minutes and
// 59 seconds.
LONGLONG COleDateTimeSpan::RoundedSeconds() const {
  const double seconds = m_span * 86400.0;
  return static_cast<LONGLONG>(seconds < 0 ? std::ceil(seconds - 0.5) : std::floor(seconds + 0.5));
}

// The totals give the whole span in one unit, with the rest cut off toward zero: 1.5 days are 1
// day, 36 hours or 2160 minutes.
double COleDateTimeSpan::GetTotalDays() const { return static_cast<double>(RoundedSeconds() / 86400); }
double COleDateTimeSpan::GetTotalHours() const { return static_cast<double>(RoundedSeconds() / 3600); }
double COleDateTimeSpan::GetTotalMinutes() const { return static_cast<double>(RoundedSeconds() / 60); }
double COleDateTimeSpan::GetTotalSeconds() const { return static_cast<double>(RoundedSeconds()); }
LONG COleDateTimeSpan::GetDays() const { return static_cast<LONG>(RoundedSeconds() / 86400); }
LONG COleDateTimeSpan::GetHours() const { return static_cast<LONG>(RoundedSeconds() / 3600 % 24); }
LONG COleDateTimeSpan::GetMinutes() const { return static_cast<LONG>(RoundedSeconds() / 60 % 60); }
LONG COleDateTimeSpan::GetSeconds() const { return static_cast<LONG>(RoundedSeconds() % 60); }

COleDateTimeSpan COleDateTimeSpan::operator+(const COleDateTimeSpan& other) const {
  COleDateTimeSpan result;
  if (m_status == invalid || other.m_status == invalid) {
    result.m_status = invalid;
  } else if (m_status == null || other.m_status == null) {
    result.m_status = null;
  } else {
    // Built through the constructor so that the sum is checked against the limit; two valid spans
    // can add up to an invalid one.
    result = COleDateTimeSpan(m_span + other.m_span);
  }
  return result;
}

COleDateTimeSpan COleDateTimeSpan::operator-(const COleDateTimeSpan& other) const { return *this + (-other); }
COleDateTimeSpan& COleDateTimeSpan::operator+=(const COleDateTimeSpan& other) { return *this = *this + other; }
COleDateTimeSpan& COleDateTimeSpan::operator-=(const COleDateTimeSpan& other) { return *this = *this - other; }

// Keeps the status as it is. The limits are the same on both sides of zero, so negating cannot
// take a valid span out of range.
COleDateTimeSpan COleDateTimeSpan::operator-() const {
  COleDateTimeSpan result = *this;
  result.m_span = -m_span;
  return result;
}

bool COleDateTimeSpan::operator==(const COleDateTimeSpan& other) const {
  // Compares the stored fractions exactly, without rounding to seconds, so spans that show the
  // same parts can still differ.
  if (m_status == valid && other.m_status == valid) return m_span == other.m_span;
  return m_status == null && other.m_status == null;
}

// False whenever either side is null or invalid, so a false result does not mean that the other
// span is shorter or equal.
bool COleDateTimeSpan::operator<(const COleDateTimeSpan& other) const {
  return m_status == valid && other.m_status == valid && m_span < other.m_span;
}
