// The machine's wake alarm: a suspended machine resumes at the time it holds.
//
// The alarm is the real-time clock's, set through its sysfs file (writable by root, or by
// the user where a udev rule grants it). The clock holds one alarm for the whole machine:
// arming keeps an alarm already armed for an earlier time that is still ahead (the machine
// wakes then, and whoever wanted the later time arms again before the next suspend).
//
// PELORIN_WAKEALARM_FILE, when set, names the file instead (tests point it into their
// instance root; a machine whose clock is not rtc0 names its own).
#pragma once

#include <cstdint>
#include <string>

namespace pel::sys {

// The alarm file: PELORIN_WAKEALARM_FILE, else /sys/class/rtc/rtc0/wakealarm.
std::string WakeAlarmFile();

// Arms the alarm for the time (seconds since 1970-01-01 UTC, in the future): 0 when the
// machine will wake by then, else the errno value that kept it from arming (EACCES where
// the user may not set the clock's alarm, ENOENT without a clock, EINVAL for a time that is
// not ahead).
int ArmWakeAlarm(std::int64_t epochSeconds);

// Clears the alarm when it is still armed for exactly that time (someone else's alarm stays).
void ClearWakeAlarm(std::int64_t epochSeconds);

}  // namespace pel::sys
