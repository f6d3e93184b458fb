// Debugger output, the stand-in for OutputDebugStringA. The text goes to the file that the
// environment variable VEXA_DEBUG_OUTPUT names (appended), else to standard error when that is a
// terminal, else nowhere. Tests can switch in a sink of their own. Any thread; writes are not
// serialised here (the trace holds its lock around them). Failures are ignored.
#pragma once

#include <string_view>

namespace OS {

class DebugOutputSink
{
public:
    virtual ~DebugOutputSink() = default;
    virtual void Write(std::string_view text) = 0;
};

// Writes the text unchanged (no line end is added). signal-safe while no sink is installed (an
// environment look-up, open, write, close).
void OutputDebugText(std::string_view text);

// Whether written text would reach anything now: a sink, the VEXA_DEBUG_OUTPUT file, or a terminal
// on standard error. Lets a caller skip costly output nobody reads. Any thread.
bool DebugOutputHasReader();

// Whether debugger output goes to standard error when that is a terminal (and VEXA_DEBUG_OUTPUT
// names no file); on at start. The patcher's front ends switch it off: a user at a terminal is not
// to read developer lines. Any thread.
void SetDebugOutputToTerminal(bool on);

// Makes `sink` receive all debugger output from now on; null restores the system's. Returns the sink
// that was installed before (null for the system's). The caller keeps the sink alive while installed.
DebugOutputSink* SetDebugOutputSink(DebugOutputSink* sink);

} // namespace OS
