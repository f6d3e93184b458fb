#include "kernel/ProcessRunner.h"

#include "platform/CommandLineSplitter.h"
#include "platform/ProcessSpawn.h"
#include "platform/SystemPath.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <unistd.h>

namespace VexaUtil {

namespace {

constexpr size_t READ_BUFFER_SIZE = 8192;
constexpr size_t MAX_COMMAND_LINE = 4095;

// The program path as the system wants it: UTF-8, "\" is a separator like "/".
std::string SystemPath(const std::wstring& path)
{
    return OS::ToSystemPath(path);
}

// Splits a Windows-style command line; argument 0 (the program) gets "/" separators.
std::vector<std::string> CommandLineArguments(const std::string& commandLine)
{
    std::vector<std::string> arguments = OS::SplitCommandLine(commandLine);
    if (!arguments.empty())
        std::replace(arguments[0].begin(), arguments[0].end(), '\\', '/');
    return arguments;
}

std::unique_ptr<ChildProcess> Start(std::vector<std::string> arguments, const std::wstring& workingDirectory,
                                    bool withPipe, bool endWithParent = false)
{
    if (arguments.empty())
        return nullptr;
    OS::SpawnRequest request;
    request.arguments = std::move(arguments);
    request.endWithParent = endWithParent;
    if (!workingDirectory.empty())
        request.workingDirectory = SystemPath(workingDirectory);

    int readEnd = -1;
    int writeEnd = -1;
    if (withPipe) {
        if (OS::CreateOutputPipe(readEnd, writeEnd) != 0)
            return nullptr;
        request.output = OS::ChildOutput::Pipe;
        request.outputFd = writeEnd;
    } else {
        request.output = OS::ChildOutput::Discard;
    }

    pid_t processId = 0;
    const int rc = OS::SpawnProcess(request, processId);
    // Our copy of the write end must go, or the reads would never see the end of the output.
    if (writeEnd >= 0)
        close(writeEnd);
    if (rc != 0) {
        if (readEnd >= 0)
            close(readEnd);
        return nullptr;
    }
    return std::make_unique<ChildProcess>(processId, readEnd);
}

// Settles the child's exit status under the lock once it has ended; the caller holds the lock.
void ReapLocked(pid_t processId, bool& reaped, bool& exitKnown, uint32_t& exitCode)
{
    if (reaped)
        return;
    int code = 0;
    int signal = 0;
    exitKnown = OS::ReapChild(processId, code, signal);
    exitCode = static_cast<uint32_t>(code);
    reaped = true;
}

} // namespace

ChildProcess::ChildProcess(pid_t processId, int output) : m_processId(processId), m_output(output) {}

ChildProcess::~ChildProcess()
{
    if (m_output >= 0)
        close(m_output);
    if (m_error >= 0)
        close(m_error);
    // A child that was waited for is reaped; one still running is left to run, as promised. Reap it
    // later in the background so that it does not stay a zombie.
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_reaped) {
        std::thread([processId = m_processId] {
            int code = 0;
            int signal = 0;
            OS::ReapChild(processId, code, signal);
        }).detach();
    }
}

bool ChildProcess::ReadChunk(int handle, std::string& text)
{
    if (handle < 0)
        return false;
    if (!m_buffer)
        m_buffer = std::make_unique<char[]>(READ_BUFFER_SIZE);
    ssize_t count = 0;
    do {
        count = read(handle, m_buffer.get(), READ_BUFFER_SIZE - 1);
    } while (count < 0 && errno == EINTR);
    if (count <= 0)
        return false;
    // Zero bytes would cut the text for every caller that hands it on as a C string; leave them out
    // and keep what follows.
    const char* begin = m_buffer.get();
    const char* end = begin + count;
    while (begin < end) {
        const char* zero = std::find(begin, end, '\0');
        text.append(begin, zero);
        begin = zero == end ? end : zero + 1;
    }
    return true;
}

std::unique_ptr<ChildProcess> StartProcess(const std::wstring& program, const std::string& arguments,
                                           const std::wstring& workingDirectory)
{
    const std::string commandLine = "\"" + SystemPath(program) + "\" " + arguments;
    // A command line cut to fit would run the program with arguments nobody asked for.
    if (commandLine.size() > MAX_COMMAND_LINE)
        return nullptr;
    return Start(CommandLineArguments(commandLine), workingDirectory, true);
}

std::unique_ptr<ChildProcess> StartCommandLine(const std::wstring& commandLine,
                                               const std::wstring& workingDirectory)
{
    return Start(CommandLineArguments(OS::ToSystemText(commandLine)), workingDirectory, false);
}

std::unique_ptr<ChildProcess> StartArguments(const std::vector<std::wstring>& arguments,
                                             const std::wstring& workingDirectory)
{
    std::vector<std::string> systemArguments;
    systemArguments.reserve(arguments.size());
    for (const std::wstring& argument : arguments)
        systemArguments.push_back(SystemPath(argument));
    return Start(std::move(systemArguments), workingDirectory, false, true);
}

bool ReadOutput(ChildProcess& child, std::string& text)
{
    return child.ReadChunk(child.m_output, text);
}

bool ReadError(ChildProcess& child, std::string& text)
{
    return child.ReadChunk(child.m_error, text);
}

void ReadUntilEnd(ChildProcess& child,
                  const std::function<void(const std::string& chunk, bool isError)>& onChunk)
{
    bool outputDone = false;
    bool errorDone = false;
    std::string chunk;
    while (!outputDone || !errorDone) {
        if (!outputDone) {
            chunk.clear();
            if (!ReadOutput(child, chunk))
                outputDone = true;
            if (!chunk.empty())
                onChunk(chunk, false);
        }
        if (!errorDone) {
            chunk.clear();
            if (!ReadError(child, chunk))
                errorDone = true;
            if (!chunk.empty())
                onChunk(chunk, true);
        }
    }
    WaitProcess(child, INFINITE);
}

bool WaitProcess(ChildProcess& child, uint32_t milliseconds)
{
    {
        std::lock_guard<std::mutex> guard(child.m_lock);
        if (child.m_reaped)
            return true;
    }
    const OS::WaitOutcome outcome =
        OS::WaitForChildEnd(child.m_processId, milliseconds == INFINITE ? OS::WAIT_FOREVER : milliseconds);
    if (outcome != OS::WaitOutcome::Ended)
        return false;
    std::lock_guard<std::mutex> guard(child.m_lock);
    ReapLocked(child.m_processId, child.m_reaped, child.m_exitKnown, child.m_exitCode);
    return true;
}

uint32_t ProcessExitCode(ChildProcess& child)
{
    std::lock_guard<std::mutex> guard(child.m_lock);
    if (!child.m_reaped) {
        if (OS::WaitForChildEnd(child.m_processId, 0) != OS::WaitOutcome::Ended)
            return STILL_ACTIVE;
        ReapLocked(child.m_processId, child.m_reaped, child.m_exitKnown, child.m_exitCode);
    }
    if (!child.m_exitKnown)
        return 0xFFFFFFFF;
    if (child.m_terminated)
        return child.m_terminateCode;
    return child.m_exitCode;
}

bool TerminateChild(ChildProcess& child, uint32_t exitCode)
{
    std::lock_guard<std::mutex> guard(child.m_lock);
    if (child.m_reaped)
        return false;
    // A child that has already ended keeps its own exit code.
    if (OS::WaitForChildEnd(child.m_processId, 0) == OS::WaitOutcome::Ended)
        return false;
    if (!OS::KillProcess(child.m_processId))
        return false;
    child.m_terminated = true;
    child.m_terminateCode = exitCode;
    return true;
}

std::string RunAndCapture(const std::wstring& program, const std::string& arguments)
{
    std::unique_ptr<ChildProcess> child = StartProcess(program, arguments);
    if (!child)
        return "ERROR create-process\n";
    std::string captured;
    ReadUntilEnd(*child, [&captured](const std::string& chunk, bool) { captured += chunk; });
    const uint32_t exitCode = ProcessExitCode(*child);
    if (exitCode != 0)
        return "ERROR " + std::to_string(static_cast<int32_t>(exitCode)) + "\n" + captured;
    return captured;
}

int LaunchDetached(const std::wstring& commandLine)
{
    std::vector<std::string> arguments = CommandLineArguments(OS::ToSystemText(commandLine));
    if (arguments.empty())
        return 0;
    OS::SpawnRequest request;
    request.arguments = std::move(arguments);
    request.output = OS::ChildOutput::Inherit;
    pid_t processId = 0;
    const int rc = OS::SpawnProcess(request, processId);
    if (rc != 0)
        return rc;
    // Give the program a moment to start before the caller goes on (usually to exit); reap it
    // whenever it ends so that it never lingers as a zombie of ours.
    OS::WaitForChildEnd(processId, 1000);
    std::thread([processId] {
        int code = 0;
        int signal = 0;
        OS::ReapChild(processId, code, signal);
    }).detach();
    return 0;
}

} // namespace VexaUtil
