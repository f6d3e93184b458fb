/*
 * Replaces a file by renaming over it and then syncs the directory so the new entry survives a
 * crash; it also copies owner and permission bits from one file to another.
 */
#include "platform/FileReplace.h"

#include "platform/FileOpen.h"
#include "platform/PathParent.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OS {

int ReplaceFile(const std::string& from, const std::string& to)
{
    PathParent source(from);
    PathParent target(to);
    if (source.Error() != 0)
        return source.Error();
    if (target.Error() != 0)
        return target.Error();
    if (renameat(source.Fd(), source.Name(), target.Fd(), target.Name()) != 0)
        return errno;
    // The rename is durable only once the directory that holds both names is on disk.
    int descriptor = -1;
    if (target.Confined()) {
        descriptor = openat(target.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        const size_t slash = to.find_last_of('/');
        // The directory of `to`: "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
        const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
        descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    // The outcome of fsync does not change the result; the rename has already happened.
    if (descriptor >= 0) {
        fsync(descriptor);
        close(descriptor);
    }
    return 0;
}

int CopyOwnerAndMode(const std::string& original, const std::string& to)
{
    PathParent source(original);
    struct stat info;
    if (source.Error() != 0)
        return source.Error();
    // Inside a confined tree a link at `original` is described as itself rather than followed.
    if (fstatat(source.Fd(), source.Name(), &info, source.Confined() ? AT_SYMLINK_NOFOLLOW : 0) != 0)
        return errno;
    const int fd = OpenFile(to, O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    struct stat current;
    // Ownership is changed only when it differs, and a refused change does not stop the mode
    // change.
    if (fstat(fd, &current) == 0 && (current.st_uid != info.st_uid || current.st_gid != info.st_gid))
        (void)!fchown(fd, info.st_uid, info.st_gid); // only root may; the mode still follows
    const int error = fchmod(fd, info.st_mode & 07777) == 0 ? 0 : errno;
    close(fd);
    return error;
}

} // namespace OS
