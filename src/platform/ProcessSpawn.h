// Starting, waiting for and ending child processes: the stand-in for CreateProcess with inherited
// pipe handles and TerminateProcess.
//
// The children get standard input from us; standard output and standard error either both go to
// one pipe write end, stay ours, or go to /dev/null. Apart from descriptors 0, 1 and 2 a child
// inherits nothing of ours. All functions may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace OS {

// Makes a pipe whose two ends are close-on-exec. Returns 0, or the errno value of the failure.
int CreateOutputPipe(int& readEnd, int& writeEnd);

enum class ChildOutput {
    Pipe,    // standard output and standard error both become SpawnRequest::outputFd
    Inherit, // the child writes where we write
    Discard, // both go to /dev/null
};

struct SpawnRequest
{
    // Argument 0 names the program: a path when it holds a "/", otherwise a name looked up in PATH.
    std::vector<std::string> arguments;
    // The child's working directory; empty keeps ours.
    std::string workingDirectory;
    ChildOutput output = ChildOutput::Inherit;
    // The pipe's write end for ChildOutput::Pipe.
    int outputFd = -1;
    // The child is killed when the thread that started it ends, also when the whole process is
    // killed without warning. For helpers that change the user's files on our behalf: once we are
    // gone, nobody would roll their work back, and the next run's recovery must not race them.
    // The starting thread must outlive the child (start and wait in one thread).
    bool endWithParent = false;
};

// Starts the program. Returns 0 and the child's process id, or the errno value that tells why the
// program could not be started (a missing program, no permission, a bad working directory, ...).
int SpawnProcess(const SpawnRequest& request, pid_t& processId);

// Sends SIGKILL. Call it only for a child that has not been reaped yet, so that the process id
// cannot belong to another process. Returns false when the signal could not be sent.
bool KillProcess(pid_t processId);

enum class WaitOutcome { Ended, Timeout, Failed };

inline constexpr uint32_t WAIT_FOREVER = 0xFFFFFFFF;

// Waits up to `milliseconds` (WAIT_FOREVER: without limit) for our child to end, without reaping it:
// its process id stays reserved until ReapChild. Failed when it is not our child (or already reaped).
WaitOutcome WaitForChildEnd(pid_t processId, uint32_t milliseconds);

// Reaps an ended child (blocks until it ends). Returns false when it was not our child any more.
// Otherwise `exitCode` is its exit code, or 128 + the signal number and `signal` that number when a
// signal ended it (signal 0 for a normal exit).
bool ReapChild(pid_t processId, int& exitCode, int& signal);

// True while a process with this id exists and has not ended (a zombie counts as ended).
bool IsProcessAlive(pid_t processId);

} // namespace OS
