#include "kernel/ConsoleOutput.h"

#include "platform/ControllingPipe.h"
#include "platform/SafeWrite.h"

#include <unistd.h>

namespace VexaUtil {

namespace {

// How long a stalled reader of the controlling pipe may hold up one trace line.
constexpr int PIPE_STALL_MS = 2000;

// Opens the controlling pipe before main, as a tool that listens expects the first lines from there.
const bool g_consoleOutputReady = (ConsoleOutput::Get(), true);

} // namespace

ConsoleOutput& ConsoleOutput::Get()
{
    // Never destroyed, so that traces from other static destructors still have somewhere to go; the
    // system closes the pipe when the process ends (writes are unbuffered, nothing is left to flush).
    static ConsoleOutput* output = new ConsoleOutput;
    return *output;
}

ConsoleOutput::ConsoleOutput() : m_handle(STDOUT_FILENO), m_fallback(STDOUT_FILENO)
{
    OpenControllingPipe();
}

bool ConsoleOutput::OpenControllingPipe()
{
    if (m_isPipe)
        close(m_handle);
    const int pipe = OS::OpenControllingPipe(static_cast<int>(getpid()));
    m_isPipe = pipe >= 0;
    m_handle = m_isPipe ? pipe : m_fallback;
    return m_isPipe;
}

void ConsoleOutput::SetFallback(int fd)
{
    m_fallback = fd;
    if (!m_isPipe)
        m_handle = fd;
}

void ConsoleOutput::Write(std::string_view text)
{
    if (m_handle < 0)
        return;
    OS::WriteWithoutSignal(m_handle, text, m_isPipe ? PIPE_STALL_MS : 0);
}

} // namespace VexaUtil
