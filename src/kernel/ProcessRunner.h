// The process runner: starts the product's command-line programs with their standard output and
// standard error joined into one pipe, reads what they print in chunks while they run, waits for
// them, reads their exit code or ends them; runs a program to the end and captures its output; and
// starts a program detached, without a pipe.
//
// Command lines are written the Windows way: a quoted program path, a blank, the arguments. They are
// split into the argument vector with the Microsoft C runtime's rules (platform/CommandLineSplitter.h),
// so a quoted path with blanks arrives as one argument and "\"" or "\\" escapes work as the
// product's programs expect them.
//
// Threads: a ChildProcess belongs to the thread that started it. Only TerminateChild may be called
// from another thread while the owner reads or waits.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VexaUtil {

inline constexpr uint32_t INFINITE = 0xFFFFFFFF;
// The exit code reported for a process that has not ended yet.
inline constexpr uint32_t STILL_ACTIVE = 259;

// One started program, owned by the caller that started it. Destroying it closes the read end of the
// output pipe (a child that goes on writing then fails on its next write) but does not end the child.
class ChildProcess
{
public:
    ChildProcess(pid_t processId, int output);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t ProcessId() const { return m_processId; }
    // The read end of the pipe that carries standard output and standard error; -1 when there is none.
    int OutputHandle() const { return m_output; }
    // The separate error pipe; always -1, both streams share the output pipe.
    int ErrorHandle() const { return m_error; }

private:
    friend bool ReadOutput(ChildProcess& child, std::string& text);
    friend bool ReadError(ChildProcess& child, std::string& text);
    friend bool WaitProcess(ChildProcess& child, uint32_t milliseconds);
    friend uint32_t ProcessExitCode(ChildProcess& child);
    friend bool TerminateChild(ChildProcess& child, uint32_t exitCode);

    bool ReadChunk(int handle, std::string& text);

    const pid_t m_processId;
    int m_output;
    int m_error = -1;
    std::unique_ptr<char[]> m_buffer; // 8192 bytes, made on the first read

    // Guards the reaped state, so that TerminateChild never signals a process id that the system
    // may already have given to another process.
    std::mutex m_lock;
    bool m_reaped = false;
    bool m_exitKnown = false;
    uint32_t m_exitCode = 0;
    bool m_terminated = false;
    uint32_t m_terminateCode = 0;
};

// Starts `program` (a path; "\" counts as a separator) with `arguments`, the narrow argument text
// that is copied unchanged after the quoted program: the command line is "\"<program>\" <arguments>".
// The program's standard input is ours; its standard output and standard error go to one pipe that
// ReadOutput reads. `workingDirectory` empty keeps ours. Returns null when the program cannot be
// started (missing, not executable, a bad working directory) or the command line is longer than
// 4095 characters.
std::unique_ptr<ChildProcess> StartProcess(const std::wstring& program, const std::string& arguments,
                                           const std::wstring& workingDirectory = std::wstring());

// Starts a whole command line (quoted program path, then the arguments) without a pipe: the program's
// standard output and standard error are discarded. For the programs whose exit code alone matters.
// Returns null when it cannot be started.
std::unique_ptr<ChildProcess> StartCommandLine(const std::wstring& commandLine,
                                               const std::wstring& workingDirectory = std::wstring());

// Starts a program from its argument vector, without any command line in between: argument 0 is the
// program's path, and every argument is handed over as one argument whatever characters it holds
// (each is converted as a system path: UTF-8, "\" becomes "/"). No pipe, as StartCommandLine.
// The program is a helper that works on the user's files for us: it is killed when the calling
// thread ends, so start it and wait for it in one thread. Returns null when it cannot be started.
std::unique_ptr<ChildProcess> StartArguments(const std::vector<std::wstring>& arguments,
                                             const std::wstring& workingDirectory = std::wstring());

// Reads once, blocking, at most 8191 bytes, and appends them to `text` (zero bytes are left out).
// True when a chunk was read; false when there is no output pipe or every writer has closed it, that
// is when the child and everything it started with its output have ended.
bool ReadOutput(ChildProcess& child, std::string& text);

// The same for the separate error pipe; there is none, so it returns false at once.
bool ReadError(ChildProcess& child, std::string& text);

// The reading loop: reads both streams to their end, handing every non-empty chunk to `onChunk`
// (isError tells the stream; always false, both share the output pipe), then waits for the child
// without limit. The caller still owns and destroys the child.
void ReadUntilEnd(ChildProcess& child,
                  const std::function<void(const std::string& chunk, bool isError)>& onChunk);

// Waits up to `milliseconds` (INFINITE: without limit). True when the process has ended.
bool WaitProcess(ChildProcess& child, uint32_t milliseconds);

// The exit code once the process has ended; STILL_ACTIVE while it runs; 0xFFFFFFFF when it cannot be
// read. A process that TerminateChild ended reports the code given there; one that another signal
// ended reports 128 + the signal number.
uint32_t ProcessExitCode(ChildProcess& child);

// Ends the process at once (SIGKILL); its exit code becomes `exitCode`. Only this process is ended,
// not the programs it started. Any thread. True when the process was running and has been signalled.
bool TerminateChild(ChildProcess& child, uint32_t exitCode);

// Runs `program` with `arguments` (as StartProcess) to its end and returns everything it printed.
// "ERROR create-process\n" when it cannot be started; "ERROR <code>\n" followed by the output when
// its exit code is not 0.
std::string RunAndCapture(const std::wstring& program, const std::string& arguments);

// Starts a whole command line (quoted program path, then arguments) without pipes and without waiting
// for it to end: the program writes where we write. Nothing happens for an empty command line.
// Returns 0 when the program started (after giving it up to 1000 ms to settle), otherwise the system
// error code; the caller reports the failure. The process is reaped in the background.
int LaunchDetached(const std::wstring& commandLine);

} // namespace VexaUtil
