/*
 * Copies a file's bytes with copy_file_range where the kernel can, and otherwise with pread and
 * pwrite from the point the kernel copy stopped. CopyFile opens the source and refuses anything
 * but a regular file, then opens the target through OpenTarget. It copies through CopyContent and
 * sets the permission bits, and removes the target again when any of these steps after its opening
 * fails.
 */
#include "platform/FileCopy.h"

#include "platform/FileOpen.h"
#include "platform/PathParent.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OS {

int CopyFileRange(int in, uint64_t& inOffset, int out, uint64_t& outOffset, uint64_t count, uint64_t& copied)
{
    // Each call asks for at most 1 GiB, so 3 GiB takes at least three calls.
    constexpr uint64_t MAX_CALL = uint64_t(1) << 30;
    while (count != 0) {
        // The kernel moves these local copies; the caller's offsets advance only by what a call
        // reports as moved.
        off64_t from = off64_t(inOffset);
        off64_t to = off64_t(outOffset);
        ssize_t moved = copy_file_range(in, &from, out, &to, size_t(std::min(count, MAX_CALL)), 0);
        if (moved < 0) {
            if (errno == EINTR) {
                continue;
            }
            // These all mean the kernel cannot copy between these descriptors, so they are
            // reported as one value on which the caller falls back to copying the rest itself.
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == EBADF) {
                return EOPNOTSUPP;
            }
            return errno;
        }
        // Zero bytes moved means the source ended before count bytes.
        if (moved == 0) {
            return ENODATA;
        }
        inOffset += uint64_t(moved);
        outOffset += uint64_t(moved);
        copied += uint64_t(moved);
        count -= uint64_t(moved);
    }
    return 0;
}

namespace {

// Copies everything from in to out, in the kernel where it can.
int CopyContent(int in, int out, uint64_t size)
{
    uint64_t inOffset = 0;
    uint64_t outOffset = 0;
    uint64_t copied = 0;
    int error = CopyFileRange(in, inOffset, out, outOffset, size, copied);
    if (error == ENODATA)
        error = 0; // the file shrank meanwhile; what is there is copied
    if (error != EOPNOTSUPP)
        return error;
    // Resumes at the offsets the kernel copy reached: if 4096 of 10000 bytes moved before
    // EOPNOTSUPP, pread starts at 4096. It reads until end of file rather than up to size, so a
    // file that grew meanwhile is copied whole.
    char buffer[65536];
    for (;;) {
        const ssize_t count = pread(in, buffer, sizeof buffer, off_t(inOffset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count < 0 ? errno : 0;
        // pwrite may write less than asked; this loop repeats until the whole chunk is out.
        for (ssize_t done = 0; done < count;) {
            const ssize_t written = pwrite(out, buffer + done, size_t(count - done), off_t(outOffset));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += written;
            outOffset += uint64_t(written);
        }
        inOffset += uint64_t(count);
    }
}

int OpenTarget(const std::string& to, CopyMode how)
{
    // O_NOFOLLOW makes a link at `to` fail with ELOOP. O_EXCL makes an existing file fail with
    // EEXIST in CreateNew mode. The copy stays private (0600) until CopyFile sets its final bits.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | (how == CopyMode::CreateNew ? O_EXCL : O_TRUNC);
    int out = OpenFile(to, flags, 0600);
    if (out < 0 && errno == ELOOP && how == CopyMode::Replace) {
        // A link in place of the file: the link goes, its target stays as it is.
        PathParent parent(to);
        struct stat info;
        // Only an entry that really is a link is removed, and the reopen adds O_EXCL so that a
        // file appearing in its place meanwhile is not truncated; any other outcome reports the
        // original ELOOP.
        if (parent.Error() == 0 && fstatat(parent.Fd(), parent.Name(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode) && unlinkat(parent.Fd(), parent.Name(), 0) == 0)
            out = OpenFile(to, flags | O_EXCL, 0600);
        else
            errno = ELOOP;
    }
    return out;
}

} // namespace

int CopyFile(const std::string& from, const std::string& to, CopyMode how, int permissions)
{
    const int in = OpenFile(from, O_RDONLY);
    if (in < 0)
        return errno;
    struct stat info{};
    const int refused = fstat(in, &info) != 0   ? errno
                        : S_ISDIR(info.st_mode) ? EISDIR
                        : !S_ISREG(info.st_mode) ? EINVAL
                                                 : 0;
    if (refused != 0) {
        close(in);
        return refused;
    }
    const int out = OpenTarget(to, how);
    if (out < 0) {
        const int error = errno;
        close(in);
        return error;
    }
    int error = CopyContent(in, out, uint64_t(info.st_size));
    // Only the permission bits are kept: a source mode of 0100644 gives 0644.
    const mode_t mode = permissions == SOURCE_PERMISSIONS ? (info.st_mode & 07777) : mode_t(permissions & 07777);
    if (error == 0 && fchmod(out, mode) != 0)
        error = errno;
    close(in);
    // A failing close also counts as a failure of the copy.
    if (close(out) != 0 && error == 0)
        error = errno;
    // The half-made target is removed in both modes, once the target has been opened.
    if (error != 0) {
        PathParent parent(to);
        if (parent.Error() == 0)
            unlinkat(parent.Fd(), parent.Name(), 0);
    }
    return error;
}

} // namespace OS
