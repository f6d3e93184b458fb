/*
 * Runs a test body in a forked child inside a new temporary directory, with its standard output
 * sent to a file there. It then collects how the child ended, what it wrote, and which other files
 * it left. HasLineStartingWith searches that output line by line.
 */
#include "support/ChildProcess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

namespace {
constexpr const char* OUTPUT_NAME = "child-output.txt";
}

ChildResult RunInChild(const std::function<void()>& body)
{
    ChildResult result;
    char pattern[] = "/tmp/vexa-child-XXXXXX";
    const char* directory = ::mkdtemp(pattern);
    // Without a directory no child is forked, and the result reports neither an exit nor a signal.
    if (directory == nullptr)
        return result;
    result.directory = directory;
    // Flushes all streams so buffered output is not written a second time by the child.
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        // Exit codes 120 and 121 mark a failed setup rather than anything `body` did.
        if (::chdir(directory) != 0)
            ::_exit(120);
        int out = ::open(OUTPUT_NAME, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0)
            ::_exit(121);
        ::close(out);
        body();
        // exit rather than _exit runs exit hooks and flushes stdout into the output file.
        std::exit(0);
    }
    int status = 0;
    // Retries until waitpid succeeds, for example after an interrupting signal.
    while (::waitpid(child, &status, 0) < 0) {
    }
    result.exited = WIFEXITED(status);
    result.signalled = WIFSIGNALED(status);
    result.status = result.exited ? WEXITSTATUS(status) : result.signalled ? WTERMSIG(status) : -1;

    std::ifstream output(result.directory + "/" + OUTPUT_NAME);
    result.output.assign(std::istreambuf_iterator<char>(output), std::istreambuf_iterator<char>());
    if (DIR* dir = ::opendir(directory)) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != ".." && name != OUTPUT_NAME)
                result.files.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(result.files.begin(), result.files.end());
    return result;
}

bool HasLineStartingWith(const std::string& text, const std::string& prefix)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(prefix, 0) == 0)
            return true;
    return false;
}

} // namespace TestSupport
