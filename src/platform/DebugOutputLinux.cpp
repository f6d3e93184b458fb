/*
 * Sends debugger text to an installed sink, or else to a system destination chosen afresh on each
 * call: the VEXA_DEBUG_OUTPUT file, opened for appending and closed again after the write, or
 * standard error when it is a terminal and terminal output is on. Both settings are atomics, so
 * any thread may swap the sink or toggle the terminal flag while others write.
 */
#include "platform/DebugOutput.h"

#include "platform/SafeWrite.h"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace OS {

namespace {

std::atomic<DebugOutputSink*> g_debugOutputSink{nullptr};
std::atomic<bool> g_toTerminal{true};

void WriteToSystem(std::string_view text)
{
    const char* path = std::getenv("VEXA_DEBUG_OUTPUT");
    if (path != nullptr && *path != '\0') {
        const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            WriteWithoutSignal(fd, text, 0);
            close(fd);
        }
        // A path that is set but cannot be opened still returns here, so the text is dropped
        // rather than going to the terminal.
        return;
    }
    if (g_toTerminal && isatty(STDERR_FILENO) == 1)
        WriteWithoutSignal(STDERR_FILENO, text, 0);
}

} // namespace

void OutputDebugText(std::string_view text)
{
    if (DebugOutputSink* sink = g_debugOutputSink.load())
        sink->Write(text);
    else
        WriteToSystem(text);
}

bool DebugOutputHasReader()
{
    if (g_debugOutputSink.load() != nullptr)
        return true;
    const char* path = std::getenv("VEXA_DEBUG_OUTPUT");
    if (path != nullptr && *path != '\0')
        return true;
    return g_toTerminal && isatty(STDERR_FILENO) == 1;
}

void SetDebugOutputToTerminal(bool on)
{
    g_toTerminal = on;
}

DebugOutputSink* SetDebugOutputSink(DebugOutputSink* sink)
{
    return g_debugOutputSink.exchange(sink);
}

} // namespace OS
