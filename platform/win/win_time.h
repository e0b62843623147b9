// Time values in the Windows manner: SYSTEMTIME fields, FILETIME ticks, OLE DATE days,
// and the date-time value and span classes built on DATE.
//
// - FILETIME: 100-nanosecond ticks since 1601-01-01 00:00 UTC (or local, for the "local
//   file time" that FileTimeToLocalFileTime gives).
// - DATE: days since 1899-12-30 00:00, the fraction being the time of day, in local time.
//   For a negative value the integer part counts the days before 1899-12-30 and the
//   fraction still runs forward from that day's midnight: -1.25 is 1899-12-29 06:00,
//   -0.5 and 0.5 are both 1899-12-30 12:00. Valid DATEs run from 100-01-01 (-657434.0)
//   to 9999-12-31 23:59:59.
// - Local time is the one the TZ environment variable names (the zone files of the
//   system); a program that changes TZ while it runs sees the new zone from the next call.
#pragma once

#include "platform/win/types.h"

#include <ctime>
#include <string>
#include <string_view>
#include <type_traits>

// The current local time and UTC time, with milliseconds.
void GetLocalTime(SYSTEMTIME* st);
void GetSystemTime(SYSTEMTIME* st);
void GetSystemTimeAsFileTime(FILETIME* ft);

// SYSTEMTIME <-> FILETIME, no zone involved. SystemTimeToFileTime checks every field
// (year 1601-30827, month, day of that month, hour, minute, second, milliseconds;
// wDayOfWeek is ignored); FileTimeToSystemTime refuses values of 2^63 ticks and more and
// fills wDayOfWeek (0 = Sunday). Failures return FALSE with ERROR_INVALID_PARAMETER as
// the last error, and leave the output untouched.
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);

// UTC <-> local FILETIME. The offset is the one in force at the instant converted
// (daylight saving included), so a summer time converts with the summer offset whatever
// the season is now. Local to UTC lets the zone rules decide an ambiguous or skipped
// local time. FALSE with ERROR_INVALID_PARAMETER when the result leaves the FILETIME range.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);

// -1, 0 or 1 as a is earlier than, equal to or later than b.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);

// SYSTEMTIME <-> DATE with whole seconds. SystemTimeToVariantTime checks the fields
// (year 100-9999, month, day of that month, hour, minute, second), ignores wDayOfWeek and
// wMilliseconds, and returns TRUE or FALSE. VariantTimeToSystemTime rounds to the nearest
// second (a half second rounds forward), sets wMilliseconds to 0, fills wDayOfWeek, and
// returns FALSE for a value outside the DATE range (NaN included) or one that rounds
// past 9999-12-31 23:59:59.
INT SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* date);
INT VariantTimeToSystemTime(DATE date, SYSTEMTIME* st);

namespace pel {

inline constexpr DATE kMinDate = -657434.0;           // 100-01-01 00:00:00
inline constexpr DATE kMaxDate = 2958465.0 + 86399.0 / 86400.0;  // 9999-12-31 23:59:59
inline constexpr ULONGLONG kTicksPerSecond = 10000000ull;

// A SYSTEMTIME from its fields (wDayOfWeek 0); nothing is checked.
constexpr SYSTEMTIME MakeSystemTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                                    int milliseconds = 0) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  st.wSecond = static_cast<WORD>(second);
  st.wMilliseconds = static_cast<WORD>(milliseconds);
  return st;
}

constexpr ULONGLONG FileTimeToUInt64(const FILETIME& ft) {
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
constexpr FILETIME FileTimeFromUInt64(ULONGLONG ticks) {
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// UTC FILETIME <-> POSIX seconds and nanoseconds (as stat and clock_gettime give them).
// FileTimeFromUnix gives {0, 0} for instants before 1601.
FILETIME FileTimeFromUnix(std::time_t seconds, long nanoseconds);
void FileTimeToUnix(const FILETIME& ft, std::time_t& seconds, long& nanoseconds);

// DATE <-> SYSTEMTIME keeping milliseconds, for the suite's own use (database columns,
// logs). DateToSystemTime rounds to the nearest millisecond; false outside the DATE range.
// SystemTimeToDate checks the fields like SystemTimeToVariantTime and adds wMilliseconds
// (at most 999).
bool DateToSystemTime(DATE date, SYSTEMTIME& st);
bool SystemTimeToDate(const SYSTEMTIME& st, DATE& date);

// A DATE as a continuous count of days since 1899-12-30 (-1.25 becomes -0.75), in which
// differences and order are those of time; and back.
double DateToLinearDays(DATE date);
DATE LinearDaysToDate(double days);

// DATE <-> the text "YYYY-MM-DD HH:MM:SS.mmm" (local time, milliseconds rounded), as the
// database keeps date-time columns. DateToText gives an empty text for a DATE outside the
// range. TextToDate takes exactly that form, the ".mmm" part being optional; anything
// else (other separators, blanks, missing fields, a date that does not exist) is false
// and leaves date untouched.
std::string DateToText(DATE date);
bool TextToDate(std::string_view text, DATE& date);

// DATE (local time) <-> POSIX time. DateToTimeT rounds to the nearest second and lets
// the zone rules decide daylight saving; TimeTToDate gives whole seconds. Both are false
// when the value cannot be represented on the other side.
bool DateToTimeT(DATE date, std::time_t& t);
bool TimeTToDate(std::time_t t, DATE& date);

// The current local time as a DATE, with milliseconds.
DATE CurrentLocalDate();

}  // namespace pel

class COleDateTimeSpan;

// A local date and time as a DATE with a status. Valid values lie in the DATE range;
// a value built from fields that are not a date and time, or that leaves the range, is
// invalid; null marks "no value". Field getters answer -1 unless the value is valid.
class COleDateTime {
 public:
  enum DateTimeStatus { error = -1, valid = 0, invalid = 1, null = 2 };

  // Now, in whole seconds.
  static COleDateTime GetCurrentTime();

  COleDateTime() = default;  // 0.0 (1899-12-30 00:00), valid
  COleDateTime(DATE date);
  COleDateTime(const SYSTEMTIME& st);  // whole seconds, milliseconds ignored
  COleDateTime(const FILETIME& utc);   // UTC instant, converted to local time
  COleDateTime(std::time_t t);         // POSIX time, converted to local time
  COleDateTime(int year, int month, int day, int hour, int minute, int second);

  COleDateTime& operator=(DATE date);
  COleDateTime& operator=(const SYSTEMTIME& st);
  COleDateTime& operator=(const FILETIME& utc);
  COleDateTime& operator=(std::time_t t);

  DateTimeStatus GetStatus() const { return m_status; }
  void SetStatus(DateTimeStatus status) { m_status = status; }
  operator DATE() const { return m_dt; }

  // 0 when the value was set (status valid), 1 when the fields are no date and time
  // (status invalid). SetDate sets midnight; SetTime sets that time on 1899-12-30.
  int SetDateTime(int year, int month, int day, int hour, int minute, int second);
  int SetDate(int year, int month, int day);
  int SetTime(int hour, int minute, int second);

  // The fields rounded to the second, as VariantTimeToSystemTime gives them.
  bool GetAsSystemTime(SYSTEMTIME& st) const;
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;  // 1 = Sunday ... 7 = Saturday
  int GetDayOfYear() const;  // 1 = 1 January

  // Equal when both are valid with the same time, or both null; ordered only when both
  // are valid (every order comparison with another status is false).
  bool operator==(const COleDateTime& other) const;
  bool operator<(const COleDateTime& other) const;
  bool operator>(const COleDateTime& other) const { return other < *this; }
  bool operator<=(const COleDateTime& other) const { return *this < other || *this == other; }
  bool operator>=(const COleDateTime& other) const { return other < *this || *this == other; }
  // Against a plain number, taken as a DATE: dt == 0.0, dt != 0.
  template <typename T>
    requires std::is_arithmetic_v<T>
  bool operator==(T other) const { return *this == COleDateTime(static_cast<DATE>(other)); }
  template <typename T>
    requires std::is_arithmetic_v<T>
  bool operator<(T other) const { return *this < COleDateTime(static_cast<DATE>(other)); }
  template <typename T>
    requires std::is_arithmetic_v<T>
  bool operator>(T other) const { return *this > COleDateTime(static_cast<DATE>(other)); }

  // An invalid operand gives an invalid result, else a null operand a null result; a sum
  // outside the DATE range is invalid.
  COleDateTime operator+(const COleDateTimeSpan& span) const;
  COleDateTime operator-(const COleDateTimeSpan& span) const;
  COleDateTime& operator+=(const COleDateTimeSpan& span);
  COleDateTime& operator-=(const COleDateTimeSpan& span);
  COleDateTimeSpan operator-(const COleDateTime& other) const;

  // strftime-like text (UTF-8; the pattern's other bytes are copied as they are):
  // %Y %y %m %d %H %I %M %S %p %j %w %a %A %b %B %c %x %X %% with English names; a '#'
  // after the '%' drops leading zeros. An unknown code is copied. A value that is not
  // valid formats as an empty text.
  std::string Format(std::string_view pattern) const;

  DATE m_dt = 0.0;
  DateTimeStatus m_status = valid;
};

// A length of time in days (a double) with a status. Spans beyond 3615897 days either
// way are invalid.
class COleDateTimeSpan {
 public:
  enum DateTimeSpanStatus { valid = 0, invalid = 1, null = 2 };

  COleDateTimeSpan() = default;  // zero, valid
  COleDateTimeSpan(double days);
  COleDateTimeSpan(LONG days, int hours, int minutes, int seconds);

  void SetDateTimeSpan(LONG days, int hours, int minutes, int seconds);
  DateTimeSpanStatus GetStatus() const { return m_status; }
  void SetStatus(DateTimeSpanStatus status) { m_status = status; }
  operator double() const { return m_span; }

  // Totals in whole units, the span first rounded to the nearest second (halves away
  // from zero): 2 days 3:04:05 gives 2 days, 51 hours, 3064 minutes, 183845 seconds.
  double GetTotalDays() const;
  double GetTotalHours() const;
  double GetTotalMinutes() const;
  double GetTotalSeconds() const;
  // The parts of those totals: days, then hours (-23..23), minutes and seconds (-59..59),
  // all with the sign of the span.
  LONG GetDays() const;
  LONG GetHours() const;
  LONG GetMinutes() const;
  LONG GetSeconds() const;

  // Same status rules as COleDateTime's arithmetic.
  COleDateTimeSpan operator+(const COleDateTimeSpan& other) const;
  COleDateTimeSpan operator-(const COleDateTimeSpan& other) const;
  COleDateTimeSpan& operator+=(const COleDateTimeSpan& other);
  COleDateTimeSpan& operator-=(const COleDateTimeSpan& other);
  COleDateTimeSpan operator-() const;

  // Equal when both are valid with the same length, or both null; ordered only when
  // both are valid.
  bool operator==(const COleDateTimeSpan& other) const;
  bool operator<(const COleDateTimeSpan& other) const;
  bool operator>(const COleDateTimeSpan& other) const { return other < *this; }
  bool operator<=(const COleDateTimeSpan& other) const { return *this < other || *this == other; }
  bool operator>=(const COleDateTimeSpan& other) const { return other < *this || *this == other; }
  // Against a plain number of days: span == 0.0, span != 0.
  template <typename T>
    requires std::is_arithmetic_v<T>
  bool operator==(T other) const { return *this == COleDateTimeSpan(static_cast<double>(other)); }
  template <typename T>
    requires std::is_arithmetic_v<T>
  bool operator<(T other) const { return *this < COleDateTimeSpan(static_cast<double>(other)); }
  template <typename T>
    requires std::is_arithmetic_v<T>
  bool operator>(T other) const { return *this > COleDateTimeSpan(static_cast<double>(other)); }

  double m_span = 0.0;
  DateTimeSpanStatus m_status = valid;

 private:
  void CheckRange();
  LONGLONG RoundedSeconds() const;
};
