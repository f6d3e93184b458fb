#include "patch/EngineFiles.h"

#include "platform/FileCopy.h"
#include "platform/FileOpen.h"
#include "platform/FileReplace.h"
#include "platform/PathParent.h"
#include "platform/SystemPath.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace VexaPatch::EngineFiles {

std::string SystemPath(const std::wstring& path)
{
    return OS::ToSystemPath(path);
}

bool PathExists(const std::wstring& path)
{
    OS::PathParent parent(OS::ToSystemPath(path));
    // A link on the way, inside the installation, is something at the path too.
    if (parent.Error() == ELOOP)
        return true;
    struct stat info;
    return parent.Error() == 0 && fstatat(parent.Fd(), parent.Name(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool CopyFile(const std::wstring& from, const std::wstring& to, int permissions)
{
    return OS::CopyFile(OS::ToSystemPath(from), OS::ToSystemPath(to), OS::CopyMode::Replace, permissions) == 0;
}

bool Permissions(const std::wstring& path, int& mode)
{
    OS::PathParent parent(OS::ToSystemPath(path));
    struct stat info;
    if (parent.Error() != 0 || fstatat(parent.Fd(), parent.Name(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISLNK(info.st_mode))
        return false;
    mode = static_cast<int>(info.st_mode & 07777);
    return true;
}

bool SetPermissions(const std::wstring& path, int mode)
{
    const int fd = OS::OpenFile(OS::ToSystemPath(path), O_PATH | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat info;
    // fchmod refuses a descriptor opened only for its path; its name in /proc works for any user.
    const bool done = fstat(fd, &info) == 0 && !S_ISLNK(info.st_mode) &&
                      chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode_t(mode & 07777)) == 0;
    close(fd);
    return done;
}

bool PutBack(const std::wstring& backup, const std::wstring& target)
{
    return OS::ReplaceFile(OS::ToSystemPath(backup), OS::ToSystemPath(target)) == 0;
}

bool RemoveEmptyDirectory(const std::wstring& path)
{
    OS::PathParent parent(OS::ToSystemPath(path));
    struct stat info;
    // A folder that is not empty is refused by the system itself.
    return parent.Error() == 0 && fstatat(parent.Fd(), parent.Name(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(info.st_mode) && unlinkat(parent.Fd(), parent.Name(), AT_REMOVEDIR) == 0;
}

} // namespace VexaPatch::EngineFiles
