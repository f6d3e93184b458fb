#include "platform/FileMove.h"

#include "platform/FileCopy.h"
#include "platform/PathParent.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OS {

namespace {

int OpenForProbe(const PathParent& parent, int access)
{
    const int flags = access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (parent.Confined() ? O_NOFOLLOW : 0);
    return openat(parent.Fd(), parent.Name(), flags);
}

} // namespace

int ProbeNotHeldOpen(const std::string& path)
{
    PathParent parent(path);
    if (parent.Error() != 0)
        return parent.Error();
    // Non-blocking, so that a file under someone else's lease is reported instead of waited for.
    int fd = OpenForProbe(parent, O_WRONLY);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
        if (errno == ETXTBSY)
            return EBUSY; // a program that runs
        fd = OpenForProbe(parent, O_RDONLY);
    }
    if (fd < 0)
        return errno == EWOULDBLOCK ? EBUSY : errno;
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return EISDIR;
    }
    // A write lease is granted only while no other descriptor refers to the file.
    int result = 0;
    if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
    } else if (errno == EAGAIN || errno == EBUSY) {
        result = EBUSY;
    }
    close(fd);
    return result;
}

int MoveNoReplace(const std::string& from, const std::string& to)
{
    PathParent source(from);
    PathParent target(to);
    if (source.Error() != 0)
        return source.Error();
    if (target.Error() != 0)
        return target.Error();
    if (renameat2(source.Fd(), source.Name(), target.Fd(), target.Name(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the no-replace flag: a second name that cannot replace anything,
        // then the first name goes.
        if (linkat(source.Fd(), source.Name(), target.Fd(), target.Name(), 0) != 0)
            return errno;
        return unlinkat(source.Fd(), source.Name(), 0) == 0 ? 0 : errno;
    }
    if (error == EXDEV) {
        struct stat info;
        if (fstatat(target.Fd(), target.Name(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            return EEXIST;
        error = CopyFile(from, to, CopyMode::CreateNew);
        if (error != 0)
            return error;
        return unlinkat(source.Fd(), source.Name(), 0) == 0 ? 0 : errno;
    }
    return error;
}

} // namespace OS
