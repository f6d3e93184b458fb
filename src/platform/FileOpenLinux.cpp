/*
 * Opens a path through PathParent relative to its parent directory descriptor, adding O_CLOEXEC,
 * and adding O_NOFOLLOW inside a confined tree.
 */
#include "platform/FileOpen.h"

#include "platform/PathParent.h"

#include <cerrno>
#include <fcntl.h>

namespace OS {

int OpenFile(const std::string& path, int flags, mode_t mode)
{
    PathParent parent(path);
    if (parent.Error() != 0) {
        errno = parent.Error();
        return -1;
    }
    return openat(parent.Fd(), parent.Name(), flags | O_CLOEXEC | (parent.Confined() ? O_NOFOLLOW : 0), mode);
}

} // namespace OS
