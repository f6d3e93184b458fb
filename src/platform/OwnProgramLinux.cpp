/*
 * Finds the program's path by reading the /proc/self/exe link, and makes the folder before its
 * last slash the working directory.
 */
#include "platform/OwnProgram.h"

#include <climits>
#include <unistd.h>

namespace OS {

std::string OwnProgramPath()
{
    char path[PATH_MAX];
    // readlink writes no terminator; a length that fills the buffer may be cut short, so it counts
    // as failure.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path)
        return std::string();
    return std::string(path, static_cast<size_t>(length));
}

bool EnterOwnProgramFolder()
{
    const std::string path = OwnProgramPath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return false;
    // A program directly in the root folder, such as "/x", has its slash at 0 and enters "/".
    return chdir(slash == 0 ? "/" : path.substr(0, slash).c_str()) == 0;
}

} // namespace OS
