// The engine's log channels: named channels that write one line per Print, each line marked with the
// channel's level and (by default) the time since the engine log started.
//
// A line goes to the engine log file (when one is open, KilnLogSettings.h), to the debugger output
// and to the log hook. Channels are found by name without regard to case; a name not yet known makes
// a new channel. "PackedHeap", "ExceptionHandler" and "Zenthra" exist from static initialisation on.
// Every channel lives until ShutdownLog (called once more at process exit); a pointer from
// GetLogChannel must not be kept beyond that. Any thread.
#pragma once

#include "kernel/KilnString.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

namespace Kiln {

// Levels and the mark that starts a line of each (" !?+-").
enum LogLevel : uint32_t {
    LOG_NONE = 0,       // ' ' "None"
    LOG_ERROR = 1,      // '!' "Err "
    LOG_WARNING = 2,    // '?' "Warn"
    LOG_DIAGNOSTIC = 3, // '+' "Diag"
    LOG_PROGRESS = 4,   // '-' "Prog"
};

// The mark of a level; a level beyond LOG_PROGRESS has none (a space).
char LogLevelMark(uint32_t level);

class LogChannel
{
public:
    // Output flags: where a line goes.
    static constexpr uint8_t OUTPUT_LOG_FILE = 0x01;
    static constexpr uint8_t OUTPUT_DEBUGGER = 0x02;
    // Format flags: what is added to the message.
    static constexpr uint8_t FORMAT_LINE_END = 0x01;    // "\r\n" after the message
    static constexpr uint8_t FORMAT_TIME_PREFIX = 0x02; // "%c %3.0f:%04.1f : " before it

    // Writes one line: the time prefix when asked for, the message formatted from the printf-style
    // format, "\r\n" when asked for. A message that would not fit in 32 MiB is left empty.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void PrintV(const char* format, va_list arguments);

    const String& GetName() const { return m_name; }
    uint32_t GetLevel() const { return m_level.load(); }
    void SetLevel(uint32_t level) { m_level.store(level); }
    uint8_t GetOutputFlags() const { return m_outputFlags.load(); }
    void SetOutputFlags(uint8_t flags) { m_outputFlags.store(flags); }
    uint8_t GetFormatFlags() const { return m_formatFlags.load(); }
    void SetFormatFlags(uint8_t flags) { m_formatFlags.store(flags); }

private:
    friend class LogChannelRegistry;
    explicit LogChannel(const char* name);
    LogChannel(const LogChannel&) = delete;
    LogChannel& operator=(const LogChannel&) = delete;

    void WriteToLogFile(const std::string& line);

    LogChannel* m_next = nullptr;
    LogChannel* m_previous = nullptr;
    String m_name;
    std::atomic<uint32_t> m_level{LOG_NONE};
    // Set while this channel writes to the log file, so that a line that the writing itself causes
    // on the same channel skips the file instead of recursing.
    bool m_reentered = false;
    std::atomic<uint8_t> m_outputFlags{OUTPUT_LOG_FILE | OUTPUT_DEBUGGER};
    std::atomic<uint8_t> m_formatFlags;
};

// The channel named `name` (compared without regard to case); made and registered when new.
LogChannel* GetLogChannel(const char* name);

// Engine shutdown of the log: destroys every channel and, when the engine log file is open, writes
// "End.\r\n" to it and closes it. A later GetLogChannel starts a new registry.
void ShutdownLog();

} // namespace Kiln
