// A running product stand-in (build/bin/product/Zenthra.exe or a copy of it) for tests that need a
// product program alive: it holds the database record or its own executable file open while the
// object lives, and is killed and reaped when the object goes.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace TestSupport {

// The stand-in as built.
std::string ZenthraProgramPath();

class ProductProgram
{
public:
    // Starts `program` with `arguments` and waits until it prints "ready". Started() tells whether
    // it got that far.
    ProductProgram(const std::string& program, const std::vector<std::string>& arguments);
    ~ProductProgram() { Kill(); }
    ProductProgram(const ProductProgram&) = delete;
    ProductProgram& operator=(const ProductProgram&) = delete;

    bool Started() const { return m_ready; }
    pid_t Pid() const { return m_pid; }

    // Ends it and reaps it: SIGTERM lets it detach cleanly, SIGKILL leaves everything behind as a
    // crash does.
    void Kill(int signal = SIGTERM);

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

} // namespace TestSupport
