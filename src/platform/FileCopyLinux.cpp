#include "platform/FileCopy.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace OS {

int CopyFileRange(int in, uint64_t& inOffset, int out, uint64_t& outOffset, uint64_t count, uint64_t& copied)
{
    constexpr uint64_t MAX_CALL = uint64_t(1) << 30;
    while (count != 0) {
        off64_t from = off64_t(inOffset);
        off64_t to = off64_t(outOffset);
        ssize_t moved = copy_file_range(in, &from, out, &to, size_t(std::min(count, MAX_CALL)), 0);
        if (moved < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == EBADF) {
                return EOPNOTSUPP;
            }
            return errno;
        }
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

} // namespace OS
