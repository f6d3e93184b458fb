// The engine log's process-wide settings: the engine log file, the log start time, a hook that
// receives every channel line, the engine log lock, the flush-after-write flag (on) and the default
// of the channels' time prefix (on). Nothing is set at start: no file, no start time (channel lines
// then show 0 minutes and 00.0 seconds), no hook, no lock. Any thread.
#pragma once

#include <cstdarg>
#include <string>

namespace Kiln {

class CriticalSection;

// Receives the format "%s" and the whole line.
using LogHook = void (*)(const char* format, ...);

// Opens the engine log file `name` (UTF-8), created or truncated; with `compressed` it is converted
// to CFIL when it closes. An open log file is closed first (without "End."). False when the
// system refuses the file.
bool OpenLogFile(const std::string& name, bool compressed);
// Closes the log file, writing "End.\r\n" first when `writeEnd`. Nothing happens when none is open.
void CloseLogFile(bool writeEnd);
bool IsLogFileOpen();

// Seconds on the performance counter (the clock of VexaUtil::PerformanceSeconds) at which the log
// started; 0 means not started.
void SetLogStartTime(double seconds);
double GetLogStartTime();

void SetLogHook(LogHook hook);
LogHook GetLogHook();

// The lock held around each write to the log file; the caller keeps it alive while set. Without
// one, writes are still serialised by a lock of the log's own.
void SetLogLock(CriticalSection* lock);

void SetLogFlush(bool flushAfterWrite);

// Whether new channels put the time prefix in front of their lines (on at start).
void SetDefaultTimePrefix(bool on);
bool GetDefaultTimePrefix();

// Holds the lock of the log file (the engine log lock when one is set, else the log's own; both
// recursive) for its scope.
class LogFileLock
{
public:
    LogFileLock();
    ~LogFileLock();
    LogFileLock(const LogFileLock&) = delete;
    LogFileLock& operator=(const LogFileLock&) = delete;

private:
    CriticalSection* m_lock;
};

// Writes `line` to the log file and flushes it when the flag is on. Only under a LogFileLock; false
// when no log file is open. A failed write is ignored.
bool WriteLogFileLocked(const std::string& line);

} // namespace Kiln
