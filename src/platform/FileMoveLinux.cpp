#include "platform/FileMove.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OS {

namespace {

// Copies a regular file to a new file of that name; the new file is removed again on failure.
int CopyAcrossFileSystems(const std::string& from, const std::string& to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        return errno;
    }
    struct stat info;
    if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        int error = errno != 0 ? errno : EISDIR;
        close(in);
        return error;
    }
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
    if (out < 0) {
        int error = errno;
        close(in);
        return error;
    }
    int error = 0;
    for (;;) {
        ssize_t moved = copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (moved > 0) {
            continue;
        }
        if (moved < 0) {
            error = errno;
        }
        break;
    }
    if (error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        // No kernel copy between these file systems: copy through memory from where it stopped.
        error = 0;
        char buffer[65536];
        for (;;) {
            ssize_t count = read(in, buffer, sizeof buffer);
            if (count <= 0) {
                error = count < 0 ? errno : 0;
                break;
            }
            for (ssize_t done = 0; done < count;) {
                ssize_t written = write(out, buffer + done, size_t(count - done));
                if (written < 0) {
                    error = errno;
                    break;
                }
                done += written;
            }
            if (error != 0) {
                break;
            }
        }
    }
    close(in);
    if (close(out) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(to.c_str());
        return error;
    }
    return unlink(from.c_str()) == 0 ? 0 : errno;
}

} // namespace

int ProbeExclusiveWrite(const std::string& path)
{
    // Non-blocking, so that a file under someone else's lease is reported instead of waited for.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return errno == EWOULDBLOCK ? EBUSY : errno;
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
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the no-replace flag: test, then rename.
        if (access(to.c_str(), F_OK) == 0) {
            return EEXIST;
        }
        return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (error == EXDEV) {
        return CopyAcrossFileSystems(from, to);
    }
    return error;
}

} // namespace OS
