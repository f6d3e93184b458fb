/*
 * Runs vexa-repair-server as a child for a test, with its standard output and error in files under
 * the log folder. The constructor builds the command line and environment and spawns the server.
 * It then polls the output file until the listening line shows the port or the child ends. Every
 * later query rereads those files. Stop, or the destructor with SIGTERM, signals the child, waits,
 * falls back to SIGKILL and reaps it; m_pid is then -1, so Signal does nothing and Stop returns
 * -1.
 */
#include "support/repair/RepairServerProcess.h"

#include "support/ScratchDirectory.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

extern char** environ;

namespace TestSupport {

namespace {

// Calls ready every 10 ms until it returns true. The result is false only once the deadline has
// passed with ready still false.
bool WaitFor(const std::function<bool()>& ready, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Counts non-overlapping occurrences: "aa" appears 2 times in "aaaa" and once in "aaa".
size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace

RepairServerProcess::RepairServerProcess(const std::string& reference, const std::vector<std::string>& options,
                                         const std::string& logFolder,
                                         const std::map<std::string, std::string>& environment)
    : m_out(logFolder + "/server.out"), m_err(logFolder + "/server.err")
{
    // Port 0 is passed to the server, and the actual port is read from its listening line below.
    // The options follow, and the reference comes last.
    std::vector<std::string> argv = {std::string(VEXA_BIN_DIR) + "/vexa-repair-server", "--bind", "127.0.0.1",
                                     "--port", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(reference);
    std::vector<std::string> variables;
    // Inherited entries are dropped when environment names them, then environment's pairs are
    // added.
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        if (environment.count(text.substr(0, text.find('='))) == 0)
            variables.push_back(text);
    }
    for (const auto& [name, value] : environment)
        variables.push_back(name + "=" + value);
    std::vector<char*> argp, envp;
    for (std::string& argument : argv)
        argp.push_back(argument.data());
    argp.push_back(nullptr);
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC empties files left from an earlier run, so Output() sees only this server's text.
    posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn does not search PATH, so argv[0] is the full path under VEXA_BIN_DIR.
    if (posix_spawn(&m_pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (m_pid <= 0)
        return;

    const std::string marker = "listening on 127.0.0.1:";
    // Waits up to 60 s for the marker or for the child's end, whichever comes first.
    WaitFor([&] { return Output().find(marker) != std::string::npos || waitpid(m_pid, nullptr, WNOHANG) != 0; },
            std::chrono::seconds(60));
    const std::string out = Output();
    const size_t at = out.find(marker);
    if (at != std::string::npos)
        m_port = uint16_t(std::stoul(out.substr(at + marker.size())));
}

RepairServerProcess::~RepairServerProcess()
{
    if (m_pid > 0)
        Stop(SIGTERM);
}

std::string RepairServerProcess::Address() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string RepairServerProcess::Output() const
{
    return ReadWholeFile(m_out);
}

std::string RepairServerProcess::Errors() const
{
    return ReadWholeFile(m_err);
}

std::vector<std::string> RepairServerProcess::ConversationLines() const
{
    std::vector<std::string> lines;
    std::istringstream output(Output());
    for (std::string line; std::getline(output, line);) {
        // rfind with position 0 is a prefix test.
        if (line.rfind("127.0.0.1:", 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

bool RepairServerProcess::WaitForOutput(const std::string& text, size_t count) const
{
    return WaitFor([&] { return Count(Output(), text) >= count; }, std::chrono::seconds(30));
}

void RepairServerProcess::Signal(int signal) const
{
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

int RepairServerProcess::Stop(int signal)
{
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, signal);
    int status = 0;
    pid_t ended = 0;
    // Allows up to 60 s for the child to end, then sends SIGKILL and does a blocking wait.
    WaitFor([&] { return (ended = waitpid(m_pid, &status, WNOHANG)) != 0; }, std::chrono::seconds(60));
    if (ended == 0) {
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
    }
    // Setting -1 keeps the destructor and Signal from acting on a pid that may be reused.
    m_pid = -1;
    // Returns the exit code, or 128 plus the signal number: a child ended by SIGTERM (15) gives
    // 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace TestSupport
