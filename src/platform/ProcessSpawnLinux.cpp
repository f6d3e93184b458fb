#include "platform/ProcessSpawn.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <linux/close_range.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace OS {

namespace {

// Owns the posix_spawn attribute and file-action objects for one call.
class SpawnSetup
{
public:
    SpawnSetup()
    {
        m_actionsOk = posix_spawn_file_actions_init(&m_actions) == 0;
        m_attrOk = posix_spawnattr_init(&m_attr) == 0;
    }
    ~SpawnSetup()
    {
        if (m_actionsOk)
            posix_spawn_file_actions_destroy(&m_actions);
        if (m_attrOk)
            posix_spawnattr_destroy(&m_attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool Ok() const { return m_actionsOk && m_attrOk; }
    posix_spawn_file_actions_t* Actions() { return &m_actions; }
    posix_spawnattr_t* Attr() { return &m_attr; }

private:
    posix_spawn_file_actions_t m_actions{};
    posix_spawnattr_t m_attr{};
    bool m_actionsOk = false;
    bool m_attrOk = false;
};

// The same child as posix_spawn would make, but through fork so that the child can ask the kernel
// to kill it when we go (posix_spawn has no such attribute). Between fork and exec the child calls
// only async-signal-safe functions: this process has other threads, whose locks the child inherits
// held. An exec failure travels back through a close-on-exec pipe as the errno value.
int SpawnEndingWithParent(const SpawnRequest& request, char* const* argv, pid_t& processId)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    const pid_t parent = getpid();
    const bool searchPath = request.arguments[0].find('/') == std::string::npos;
    const char* workingDirectory = request.workingDirectory.empty() ? nullptr : request.workingDirectory.c_str();
    const long openMax = sysconf(_SC_OPEN_MAX);
    const int lastDescriptor = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) - 1 : 65535;

    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }
    if (pid == 0) {
        int error = 0;
        // Set the death signal first, then look whether the parent is already gone: it may have
        // ended between fork and prctl, and then no signal would ever come.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
        switch (request.output) {
        case ChildOutput::Pipe:
            if (dup2(request.outputFd, STDOUT_FILENO) < 0 || dup2(request.outputFd, STDERR_FILENO) < 0)
                error = errno;
            break;
        case ChildOutput::Discard: {
            const int null = open("/dev/null", O_WRONLY);
            if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0)
                error = errno;
            if (null > STDERR_FILENO)
                close(null);
            break;
        }
        case ChildOutput::Inherit:
            break;
        }
        if (error == 0 && workingDirectory != nullptr && chdir(workingDirectory) != 0)
            error = errno;
        // Every other descriptor closes on exec, the report pipe's write end with them.
        // Kernels before 5.11 lack the flag: mark them one by one.
        if (error == 0 && syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = STDERR_FILENO + 1; fd <= lastDescriptor; ++fd)
                fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        if (error == 0) {
            sigset_t none;
            sigemptyset(&none);
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            sigemptyset(&byDefault.sa_mask);
            if (sigaction(SIGPIPE, &byDefault, nullptr) != 0 || sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
                error = errno;
        }
        if (error == 0) {
            if (searchPath)
                execvp(argv[0], argv);
            else
                execve(argv[0], argv, environ);
            error = errno;
        }
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }

    close(report[1]);
    int error = 0;
    ssize_t count = 0;
    do {
        count = read(report[0], &error, sizeof error);
    } while (count < 0 && errno == EINTR);
    close(report[0]);
    if (count == static_cast<ssize_t>(sizeof error)) {
        // The program never ran: collect the child so that it leaves no zombie.
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return error != 0 ? error : ENOEXEC;
    }
    processId = pid;
    return 0;
}

} // namespace

int CreateOutputPipe(int& readEnd, int& writeEnd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    readEnd = fds[0];
    writeEnd = fds[1];
    return 0;
}

int SpawnProcess(const SpawnRequest& request, pid_t& processId)
{
    if (request.arguments.empty() || request.arguments[0].empty())
        return ENOENT;
    if (request.output == ChildOutput::Pipe && request.outputFd < 0)
        return EBADF;

    std::vector<char*> argv;
    argv.reserve(request.arguments.size() + 1);
    for (const std::string& argument : request.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (request.endWithParent)
        return SpawnEndingWithParent(request, argv.data(), processId);

    SpawnSetup setup;
    if (!setup.Ok())
        return ENOMEM;

    int rc = 0;
    switch (request.output) {
    case ChildOutput::Pipe:
        rc = posix_spawn_file_actions_adddup2(setup.Actions(), request.outputFd, STDOUT_FILENO);
        if (rc == 0)
            rc = posix_spawn_file_actions_adddup2(setup.Actions(), request.outputFd, STDERR_FILENO);
        break;
    case ChildOutput::Discard:
        rc = posix_spawn_file_actions_addopen(setup.Actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (rc == 0)
            rc = posix_spawn_file_actions_adddup2(setup.Actions(), STDOUT_FILENO, STDERR_FILENO);
        break;
    case ChildOutput::Inherit:
        break;
    }
    if (rc == 0 && !request.workingDirectory.empty())
        rc = posix_spawn_file_actions_addchdir_np(setup.Actions(), request.workingDirectory.c_str());
    // Descriptors that other code opened without close-on-exec must not leak into the child either.
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(setup.Actions(), STDERR_FILENO + 1);

    // The child starts with no blocked signals and with SIGPIPE at its default, whatever we use.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(setup.Attr(), &none);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(setup.Attr(), &defaults);
    if (rc == 0)
        rc = posix_spawnattr_setflags(setup.Attr(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc != 0)
        return rc;

    const bool searchPath = request.arguments[0].find('/') == std::string::npos;
    pid_t pid = 0;
    rc = searchPath ? posix_spawnp(&pid, argv[0], setup.Actions(), setup.Attr(), argv.data(), environ)
                    : posix_spawn(&pid, argv[0], setup.Actions(), setup.Attr(), argv.data(), environ);
    if (rc != 0)
        return rc;
    processId = pid;
    return 0;
}

bool KillProcess(pid_t processId)
{
    if (processId <= 0)
        return false;
    return kill(processId, SIGKILL) == 0;
}

WaitOutcome WaitForChildEnd(pid_t processId, uint32_t milliseconds)
{
    if (processId <= 0)
        return WaitOutcome::Failed;
    siginfo_t info{};
    if (milliseconds == WAIT_FOREVER) {
        for (;;) {
            if (waitid(P_PID, static_cast<id_t>(processId), &info, WEXITED | WNOWAIT) == 0)
                return WaitOutcome::Ended;
            if (errno != EINTR)
                return WaitOutcome::Failed;
        }
    }

    // A bounded wait polls; the interval grows so that long waits cost little.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    auto interval = std::chrono::milliseconds(1);
    for (;;) {
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(processId), &info, WEXITED | WNOWAIT | WNOHANG) != 0) {
            if (errno == EINTR)
                continue;
            return WaitOutcome::Failed;
        }
        if (info.si_pid != 0)
            return WaitOutcome::Ended;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return WaitOutcome::Timeout;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(interval, deadline - now));
        interval = std::min(interval * 2, std::chrono::milliseconds(50));
    }
}

bool ReapChild(pid_t processId, int& exitCode, int& signal)
{
    if (processId <= 0)
        return false;
    int status = 0;
    for (;;) {
        if (waitpid(processId, &status, 0) == processId)
            break;
        if (errno != EINTR)
            return false;
    }
    if (WIFSIGNALED(status)) {
        signal = WTERMSIG(status);
        exitCode = 128 + signal;
    } else {
        signal = 0;
        exitCode = WEXITSTATUS(status);
    }
    return true;
}

bool IsProcessAlive(pid_t processId)
{
    if (processId <= 0)
        return false;
    if (kill(processId, 0) != 0 && errno != EPERM)
        return false;
    // kill() also succeeds for a zombie; its state letter in /proc tells it apart.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(processId));
    FILE* file = std::fopen(path, "re");
    if (file == nullptr)
        return true;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read)
        return true;
    // The state follows the last ")" of the command name.
    const char* close = nullptr;
    for (const char* p = line; *p != '\0'; ++p)
        if (*p == ')')
            close = p;
    if (close == nullptr || close[1] != ' ')
        return true;
    return close[2] != 'Z' && close[2] != 'X';
}

} // namespace OS
