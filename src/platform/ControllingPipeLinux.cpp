#include "platform/ControllingPipe.h"

#include "platform/PlatformRoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OS {

std::string ControllingPipePath(int processId)
{
    return PlatformPath("pipe/" + std::to_string(processId) + "cout");
}

int OpenControllingPipe(int processId)
{
    // O_NONBLOCK: the open fails with ENXIO instead of waiting when nobody reads.
    const int fd = open(ControllingPipePath(processId).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat info
    {
    };
    if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace OS
