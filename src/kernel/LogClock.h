// The log clock of the system log: a base date (yyyymmdd as a decimal number) and a base time on the
// performance counter such that the counter minus the base time is the seconds since local midnight
// of the base date; and the flag that puts a time stamp in front of every system log line. Any
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace VexaUtil {

// Seconds on the performance counter (monotonic; its zero is arbitrary).
double PerformanceSeconds();

void SetLogClock(uint32_t baseDate, double baseTime);
void GetLogClock(uint32_t& baseDate, double& baseTime);
// Base date = today's local date, base time = the counter now minus the local time of day
// (milliseconds included).
void SetLogClockToLocalTime();
// Seconds since midnight of the base date by the log clock (beyond 86400 once a day has passed).
double LogClockSeconds();

void SetLogTimeStamp(bool on);
bool IsLogTimeStampOn();

// The civil date (proleptic Gregorian) of `days` days after 1970-01-01. Arithmetic only, so
// signal-safe.
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);

// The date `days` days after (before, when negative) `date`, both yyyymmdd.
uint32_t AddDaysToDate(uint32_t date, int64_t days);

// "%02d.%02d.%02d  %02d:%02d:%02d.%02d| " (two-digit year, month, day, hours, minutes, seconds,
// hundredths) for the moment `seconds` after midnight of `baseDate`; whole days move the date.
std::string FormatLogTimePrefix(uint32_t baseDate, double seconds);
// The prefix for now by the log clock.
std::string LogTimePrefix();

} // namespace VexaUtil
