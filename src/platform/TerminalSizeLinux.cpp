/*
 * Asks the kernel for the terminal's window size with TIOCGWINSZ and returns its column count.
 */
#include "platform/TerminalSize.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace OS {

int TerminalColumns(int fd)
{
    winsize size{};
    // The request fails on a descriptor that is not a terminal.
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

} // namespace OS
