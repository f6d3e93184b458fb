/*
 * Reads the first four bytes of a file to choose its mode, retrying pread after a signal
 * interrupts it. The ELF magic or a leading "#!" gives the program mode, and a file that cannot be
 * opened gives the data mode.
 */
#include "patch/AddedFileMode.h"

#include "platform/FileOpen.h"
#include "platform/SystemPath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace VexaPatch {

int AddedFileMode(const std::wstring& path)
{
    const int fd = OS::OpenFile(OS::ToSystemPath(path), O_RDONLY);
    if (fd < 0)
        return DATA_FILE_MODE;
    char start[4] = {};
    ssize_t got = 0;
    do {
        got = pread(fd, start, sizeof start, 0);
    } while (got < 0 && errno == EINTR);
    close(fd);
    const bool elf = got == 4 && std::memcmp(start, "\x7f" "ELF", 4) == 0;
    const bool script = got >= 2 && start[0] == '#' && start[1] == '!';
    return elf || script ? PROGRAM_FILE_MODE : DATA_FILE_MODE;
}

} // namespace VexaPatch
