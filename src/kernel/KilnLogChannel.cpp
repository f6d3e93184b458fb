/*
 * Keeps the named log channels in a registry that is built on first use and guarded by a mutex,
 * and turns each Print into one line. PrintV builds the optional time prefix from the log start
 * time and the channel's level mark, appends the message from the engine formatter and the
 * optional line end, then sends the line to the log file under the log file lock, to the debugger
 * output and to the log hook, in that order. A static object registers three channels during
 * static initialisation and shuts the log down at exit.
 */
#include "kernel/KilnLogChannel.h"

#include "kernel/KilnFormatter.h"
#include "kernel/KilnLogSettings.h"
#include "kernel/LogClock.h"
#include "platform/DebugOutput.h"

#include <cmath>
#include <cstdio>
#include <mutex>

namespace Kiln {

namespace {

// The index is the level, so level 2 gives '?'. The array's trailing zero is not a mark, which is
// why its use takes the size minus one.
constexpr char LEVEL_MARKS[] = " !?+-";

} // namespace

// The channels: a circular doubly linked list around a sentinel, made on first use.
class LogChannelRegistry
{
public:
    static LogChannel* Find(const char* name)
    {
        if (name == nullptr)
            name = "";
        std::lock_guard lock(Lock());
        LogChannel*& sentinel = Sentinel();
        // The sentinel is a nameless channel made on the first lookup, and again after Destroy has
        // reset it to null. It links to itself, so an empty list and a full one are walked the
        // same way.
        if (sentinel == nullptr) {
            sentinel = new LogChannel("");
            sentinel->m_next = sentinel;
            sentinel->m_previous = sentinel;
        }
        for (LogChannel* channel = sentinel->m_next; channel != sentinel; channel = channel->m_next) {
            if (channel->m_name.CompareNoCase(name) == 0)
                return channel;
        }
        // The new channel goes in before the sentinel, at the tail, so the list keeps the order of
        // first lookup.
        LogChannel* channel = new LogChannel(name);
        channel->m_previous = sentinel->m_previous;
        channel->m_next = sentinel;
        sentinel->m_previous->m_next = channel;
        sentinel->m_previous = channel;
        return channel;
    }

    static void Destroy()
    {
        std::lock_guard lock(Lock());
        LogChannel*& sentinel = Sentinel();
        if (sentinel == nullptr)
            return;
        for (LogChannel* channel = sentinel->m_next; channel != sentinel;) {
            LogChannel* next = channel->m_next;
            delete channel;
            channel = next;
        }
        delete sentinel;
        sentinel = nullptr;
    }

private:
    static std::mutex& Lock()
    {
        // The mutex is allocated and never freed, so Find and Destroy still have it when they run
        // from static destructors such as that of g_startChannels.
        static std::mutex* lock = new std::mutex;
        return *lock;
    }
    static LogChannel*& Sentinel()
    {
        static LogChannel* sentinel = nullptr;
        return sentinel;
    }
};

namespace {

// The channels of the engine itself, made during static initialisation; the engine's log shuts down
// when the process exits.
struct StartChannels
{
    StartChannels()
    {
        GetLogChannel("PackedHeap");
        GetLogChannel("ExceptionHandler");
        GetLogChannel("Zenthra");
    }
    ~StartChannels() { ShutdownLog(); }
} g_startChannels;

} // namespace

char LogLevelMark(uint32_t level)
{
    // sizeof counts the trailing zero, giving 6, so levels 0 to 4 index a mark. Level 4 gives '-',
    // and level 5 or more gives a space.
    return level < sizeof LEVEL_MARKS - 1 ? LEVEL_MARKS[level] : ' ';
}

LogChannel::LogChannel(const char* name)
    : m_name(name),
      m_formatFlags(static_cast<uint8_t>(FORMAT_LINE_END | (GetDefaultTimePrefix() ? FORMAT_TIME_PREFIX : 0)))
{
}

void LogChannel::Print(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    PrintV(format, arguments);
    va_end(arguments);
}

void LogChannel::PrintV(const char* format, va_list arguments)
{
    // Both flag sets are loaded once, so a concurrent Set call cannot change the shape of a line
    // halfway through.
    const uint8_t formatFlags = m_formatFlags.load();
    std::string line;
    if ((formatFlags & FORMAT_TIME_PREFIX) != 0) {
        const double start = GetLogStartTime();
        // Example: an elapsed time of 125.3 s gives 2 minutes and 5.3 seconds, printed as "
        // 2:05.3". Without a start time the prefix shows 0 minutes.
        const double elapsed = start == 0.0 ? 0.0 : VexaUtil::PerformanceSeconds() - start;
        const double minutes = std::floor(elapsed / 60.0);
        char prefix[64];
        std::snprintf(prefix, sizeof prefix, "%c %3.0f:%04.1f : ", LogLevelMark(GetLevel()), minutes,
                      elapsed - minutes * 60.0);
        line = prefix;
    }
    line += FormatTextV(format, arguments);
    if ((formatFlags & FORMAT_LINE_END) != 0)
        line += "\r\n";

    const uint8_t outputFlags = m_outputFlags.load();
    if ((outputFlags & OUTPUT_LOG_FILE) != 0)
        WriteToLogFile(line);
    if ((outputFlags & OUTPUT_DEBUGGER) != 0)
        OS::OutputDebugText(line);
    // The hook gets "%s" and the whole line, so a percent sign in the message is not read as a
    // format a second time.
    if (LogHook hook = GetLogHook())
        hook("%s", line.c_str());
}

void LogChannel::WriteToLogFile(const std::string& line)
{
    // The mark is tested under the lock, so that another thread printing on this channel waits for
    // the file instead of skipping it; only a line from inside the write itself skips it.
    LogFileLock guard;
    // A nested write from the same thread gets through the recursive lock, so only this flag stops
    // it.
    if (m_reentered)
        return;
    m_reentered = true;
    WriteLogFileLocked(line);
    m_reentered = false;
}

LogChannel* GetLogChannel(const char* name)
{
    return LogChannelRegistry::Find(name);
}

void ShutdownLog()
{
    LogChannelRegistry::Destroy();
    // The channels are destroyed first, and then the file is closed with "End." written.
    CloseLogFile(true);
}

} // namespace Kiln
