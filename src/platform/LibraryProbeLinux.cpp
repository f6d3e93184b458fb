/*
 * Decides whether a library "loads" by looking for a file of that name, compared without case, in
 * three directories in turn: the program's own directory, the current directory and
 * PlatformPath("system32").
 */
#include "platform/LibraryProbe.h"
#include "platform/PlatformRoot.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <climits>

namespace OS {

namespace {

bool DirectoryHolds(const std::string& directory, const std::string& fileName)
{
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (::strcasecmp(entry->d_name, fileName.c_str()) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The directory of the running program, from the /proc/self/exe link; empty when the link cannot
// be read.
std::string ProgramDirectory()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    std::string program(path, static_cast<size_t>(length));
    const size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

} // namespace

bool LibraryLoads(const std::string& fileName)
{
    // A name with a slash would leave the searched directories, so it is refused.
    if (fileName.empty() || fileName.find('/') != std::string::npos)
        return false;
    // Searched in this order; an empty entry, such as an unreadable program path, is skipped.
    for (const std::string& directory : {ProgramDirectory(), std::string("."), PlatformPath("system32")})
        if (!directory.empty() && DirectoryHolds(directory, fileName))
            return true;
    return false;
}

} // namespace OS
