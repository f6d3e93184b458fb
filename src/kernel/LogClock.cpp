/*
 * Keeps one process-wide log clock: a base date (yyyymmdd), a base time on the steady counter, and
 * a time-stamp flag, all guarded by one mutex. SetLogClockToLocalTime pairs a counter reading with
 * the local wall time and stores the counter minus the time of day, so any later counter reading
 * minus the base time gives seconds since that local midnight. LogTimePrefix takes that
 * difference, and FormatLogTimePrefix splits it into whole days, which move the date through a
 * round trip over day numbers, and hundredths of the day.
 */
#include "kernel/LogClock.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace VexaUtil {

namespace {

// The one lock for the base date, the base time and the time-stamp flag, so a reader never sees a
// date from one SetLogClock call with a time from another.
std::mutex g_clockLock;
uint32_t g_baseDate = 0;
// Counter seconds, in the units of PerformanceSeconds, at local midnight of g_baseDate. It may be
// negative when the counter started after that midnight.
double g_baseTime = 0.0;
bool g_timeStamp = false;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Hinnant's civil calendar
// algorithms).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day)
{
    // Counts the year from March so the leap day falls last. January and February belong to the
    // previous year.
    year -= month <= 2 ? 1 : 0;
    // Floor division by 400, so negative years still get the era below them.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // Day of the year counted from March 1: (153*m+2)/5 yields the cumulative month lengths. For
    // example, April (m=1) gives 155/5 = 31.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Traced for 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080. Then
    // 4*146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}


// Floor division, where C++ `/` truncates toward zero. It keeps negative totals on the earlier
// day.
int64_t FloorDivide(int64_t value, int64_t divisor)
{
    const int64_t quotient = value / divisor;
    // Steps the truncated quotient down one only when a remainder exists and the signs differ. For
    // example, -7/2 truncates to -3, the remainder is -1, so the result is -4.
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

} // namespace

// Inverse of DaysFromCivil. Traced for 0: days become 719468, era 4, dayOfEra 135080, yearOfEra
// 369, dayOfYear 306, mp 10, which gives day 1, month 1 and year 369+1600+1 = 1970.
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Removes the leap days within the era before dividing by 365, giving a yearOfEra from 0 to
    // 399.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so 0..9 become March to December and 10..11 become January and
    // February of the next year.
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

double PerformanceSeconds()
{
    // A monotonic clock, so the log clock does not jump when the wall clock is reset.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SetLogClock(uint32_t baseDate, double baseTime)
{
    std::lock_guard lock(g_clockLock);
    g_baseDate = baseDate;
    g_baseTime = baseTime;
}

void GetLogClock(uint32_t& baseDate, double& baseTime)
{
    std::lock_guard lock(g_clockLock);
    baseDate = g_baseDate;
    baseTime = g_baseTime;
}

void SetLogClockToLocalTime()
{
    // The counter is read right next to the wall clock so both refer to almost the same instant.
    const double counter = PerformanceSeconds();
    const auto now = std::chrono::system_clock::now();
    const std::time_t wholeSeconds = std::chrono::system_clock::to_time_t(now);
    // The wall clock's milliseconds within its second, which the tm fields below do not carry.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&wholeSeconds, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1 before packing into
    // yyyymmdd.
    const uint32_t date =
        static_cast<uint32_t>((local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday);
    const double timeOfDay = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                             static_cast<double>(milliseconds) / 1000.0;
    // For example, counter 5000.0 at local 10:00:00.250 (36000.25 s) stores -31000.25. A later
    // counter of 5010.0 then reads 36010.25 seconds.
    SetLogClock(date, counter - timeOfDay);
}

double LogClockSeconds()
{
    std::lock_guard lock(g_clockLock);
    // Does not roll the date. Past midnight the value exceeds 86400, and FormatLogTimePrefix turns
    // the surplus into days.
    return PerformanceSeconds() - g_baseTime;
}

void SetLogTimeStamp(bool on)
{
    std::lock_guard lock(g_clockLock);
    g_timeStamp = on;
}

bool IsLogTimeStampOn()
{
    std::lock_guard lock(g_clockLock);
    return g_timeStamp;
}

uint32_t AddDaysToDate(uint32_t date, int64_t days)
{
    // Unpacks the decimal yyyymmdd into year, month and day.
    int64_t year = date / 10000;
    unsigned month = date / 100 % 100;
    unsigned day = date % 100;
    // Going through day numbers handles month and year carries and leap years in both directions.
    CivilFromDays(DaysFromCivil(year, month, day) + days, year, month, day);
    return static_cast<uint32_t>(year * 10000 + month * 100 + day);
}

std::string FormatLogTimePrefix(uint32_t baseDate, double seconds)
{
    constexpr int64_t HUNDREDTHS_PER_DAY = 86400 * 100;
    // Floors to whole hundredths, so negative seconds fall back to the previous day rather than
    // rounding toward zero.
    const int64_t hundredths = static_cast<int64_t>(std::floor(seconds * 100.0));
    // Traced for 90061.5 s: hundredths 9006150, days 1, ofDay 366150. That prints the next day at
    // 01:01:01.50.
    const int64_t days = FloorDivide(hundredths, HUNDREDTHS_PER_DAY);
    const int64_t ofDay = hundredths - days * HUNDREDTHS_PER_DAY;
    const uint32_t date = AddDaysToDate(baseDate, days);
    char prefix[64];
    // Prints the year modulo 100. ofDay stays within 0..8639999, so the hours field is at most 23.
    std::snprintf(prefix, sizeof prefix, "%02u.%02u.%02u  %02d:%02d:%02d.%02d| ", date / 10000 % 100,
                  date / 100 % 100, date % 100, int(ofDay / 360000), int(ofDay / 6000 % 60),
                  int(ofDay / 100 % 60), int(ofDay % 100));
    return prefix;
}

std::string LogTimePrefix()
{
    uint32_t baseDate;
    double baseTime;
    // Copies both values under the lock, then reads the counter outside it.
    GetLogClock(baseDate, baseTime);
    return FormatLogTimePrefix(baseDate, PerformanceSeconds() - baseTime);
}

} // namespace VexaUtil
