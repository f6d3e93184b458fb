/*
 * Parses lines of /proc/self/maps into Mapping values, and reads that list with raw open, read and
 * close calls that allocate nothing. ParseMapsLine walks one index across the line: two hex
 * addresses joined by a dash, four permission letters, a hex offset, then device and inode, with
 * the rest taken as the path.
 */
#include "platform/ProcessMappings.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace OS {

bool ParseMapsLine(char* line, size_t length, Mapping& out)
{
    size_t i = 0;
    auto hex = [&](uint64_t& value) {
        value = 0;
        const size_t begin = i;
        for (; i < length; ++i) {
            const char c = line[i];
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else
                break;
            value = value * 16 + digit;
        }
        // False when no digit was read; only lowercase hex is accepted.
        return i > begin;
    };
    auto skipField = [&] {
        while (i < length && line[i] != ' ')
            ++i;
        while (i < length && line[i] == ' ')
            ++i;
    };
    if (!hex(out.start) || i >= length || line[i++] != '-' || !hex(out.end) || i >= length ||
        line[i++] != ' ')
        return false;
    out.protection = 0;
    // All four permission letters must be present; "r-xp" gives protection 5.
    if (i + 4 > length)
        return false;
    if (line[i] == 'r')
        out.protection |= 1;
    if (line[i + 1] == 'w')
        out.protection |= 2;
    if (line[i + 2] == 'x')
        out.protection |= 4;
    skipField();
    if (!hex(out.offset))
        return false;
    // The index rests on the blank after the offset, so this call skips blanks only.
    skipField(); // offset's trailing blanks
    skipField(); // device
    skipField(); // inode
    // The path starts after the inode's trailing blanks; a line that ends at the inode leaves
    // pathLength 0.
    out.path = line + i;
    out.pathLength = length - i;
    return true;
}

int OpenMappingList()
{
    return ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
}

size_t ReadMappingList(int fd, char* buffer, size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error ends the list just as end of file does.
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
}

void CloseMappingList(int fd)
{
    ::close(fd);
}

} // namespace OS
