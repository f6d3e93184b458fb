/*
 * Implements the exclusive-file helpers on raw descriptors: creation refuses anything at the path,
 * reads refuse a final symbolic link, appends write every byte and then fdatasync, and locks use
 * flock, so a lock belongs to the open file rather than to the descriptor number. Functions that
 * return a descriptor give -errno on failure; the rest give 0 or the errno value.
 */
#include "platform/ExclusiveFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OS {

int CreateNewFile(const std::string& path, unsigned mode)
{
    // O_EXCL with O_CREAT never follows a link at the last component; O_NOFOLLOW says so twice.
    const int descriptor =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    return descriptor >= 0 ? descriptor : -errno;
}

int OpenForReadingNoFollow(const std::string& path)
{
    const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    return descriptor >= 0 ? descriptor : -errno;
}

int AppendDurably(int descriptor, const void* data, size_t size)
{
    if (lseek(descriptor, 0, SEEK_END) < 0)
        return errno;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    // fdatasync commits the data and the file size; its error is reported even though every byte
    // already reached the descriptor.
    return fdatasync(descriptor) == 0 ? 0 : errno;
}

int TryLockFile(int descriptor)
{
    while (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int ReadAll(int descriptor, size_t maxSize, std::string& bytes)
{
    bytes.clear();
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return errno;
    if (!S_ISREG(status.st_mode))
        return EINVAL;
    if (static_cast<unsigned long long>(status.st_size) > maxSize)
        return EFBIG;
    char buffer[65536];
    for (;;) {
        const ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (count == 0)
            return 0;
        // The limit is checked again while reading, since the file can grow after fstat: with
        // maxSize 100 and 120 bytes arriving, EFBIG comes back and `bytes` keeps what was appended
        // so far.
        if (bytes.size() + static_cast<size_t>(count) > maxSize)
            return EFBIG;
        bytes.append(buffer, static_cast<size_t>(count));
    }
}

void CloseFile(int descriptor)
{
    if (descriptor >= 0)
        close(descriptor);
}

} // namespace OS
