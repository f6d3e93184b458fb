// Stand-in for the product's crash reporter, which the engine starts after writing its crash
// report ("ERRORLOG.TXT", "CRASH.DMP" in the temporary folder):
//   DOviraDeruzi.exe "<patcher file name>" [-assert]
// It shows nothing. When the environment variable VEXA_REPORTER_RECORD names a file, it appends one
// line to it: its arguments, argument 0 included, separated by tabs. It ends with the exit code that
// VEXA_REPORTER_EXIT gives (0 when unset), so that tests choose what the engine sees.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (const char* record = std::getenv("VEXA_REPORTER_RECORD"); record != nullptr && *record != '\0') {
        std::string line;
        for (int i = 0; i < argc; ++i) {
            if (i > 0)
                line += '\t';
            line += argv[i];
        }
        line += '\n';
        // One write, so that lines of reporters started at once never interleave.
        const int fd = ::open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return 70;
        ::close(fd);
    }
    const char* exitCode = std::getenv("VEXA_REPORTER_EXIT");
    return exitCode != nullptr ? std::atoi(exitCode) : 0;
}
