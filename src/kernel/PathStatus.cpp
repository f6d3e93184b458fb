/*
 * Answers whether a path exists by calling access() on its system form, and maps only the failure
 * reasons that mean the path is absent to 2.
 */
#include "kernel/PathStatus.h"

#include "kernel/FileUtil.h"
#include "platform/SystemPath.h"

#include <cerrno>
#include <unistd.h>

namespace Kiln {

int PathStatus(const std::wstring& path)
{
    if (access(OS::ToSystemPath(path).c_str(), F_OK) == 0) {
        return 0;
    }
    switch (errno) {
    case ENOENT:
    case EFAULT:
    case ENAMETOOLONG:
    case ENOTDIR:
        return 2;
    default:
        return 0;
    }
}

} // namespace Kiln
