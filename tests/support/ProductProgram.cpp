/*
 * Starts a program as a child with its standard output on a pipe, and counts it as started only
 * when its first six output bytes are exactly "ready\n". Kill signals and reaps the child, and the
 * destructor calls Kill.
 */
#include "support/ProductProgram.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace TestSupport {

std::string ZenthraProgramPath()
{
    return std::string(VEXA_BIN_DIR) + "/product/Zenthra.exe";
}

ProductProgram::ProductProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    int pipeEnds[2];
    // If the pipe cannot be made, m_pid stays -1 and Started() stays false.
    if (::pipe(pipeEnds) != 0)
        return;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Flushes every stdio buffer, so the child does not inherit pending output and write it a
    // second time.
    std::fflush(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    if (m_pid > 0) {
        char buffer[16] = {};
        size_t got = 0;
        // read returns 0 once every write end is closed, for example when exec fails and the child
        // exits with 127, and then fewer than six bytes were read.
        while (got < 6) {
            const ssize_t n = ::read(pipeEnds[0], buffer + got, 6 - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        m_ready = got == 6 && std::memcmp(buffer, "ready\n", 6) == 0;
    }
    ::close(pipeEnds[0]);
}

void ProductProgram::Kill(int signal)
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, signal);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    // Clearing m_pid makes a later Kill, such as the destructor's after an explicit call, do
    // nothing.
    m_pid = -1;
    m_ready = false;
}

} // namespace TestSupport
