// Runs a piece of a test in a forked child process inside a fresh directory, with its standard
// output captured, for behaviour that ends or marks the process (crashes, exit hooks, signals).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace TestSupport {

struct ChildResult
{
    bool exited = false;    // ended through exit(); `status` is the exit code
    bool signalled = false; // ended by a signal; `status` is the signal number
    int status = 0;
    std::string output;             // everything the child wrote to standard output
    std::vector<std::string> files; // names in the child's directory after it ended, sorted
    std::string directory;          // that directory (removed by the caller when it likes)
};

// Forks; the child makes a new directory its current directory, sends its standard output to a
// file there, runs `body` and then exits with code 0. The parent waits for the child and reports.
ChildResult RunInChild(const std::function<void()>& body);

// Whether `text` holds a line that starts with `prefix`.
bool HasLineStartingWith(const std::string& text, const std::string& prefix);

} // namespace TestSupport
