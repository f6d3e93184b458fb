/*
 * Tells whether a tracer is attached by finding the TracerPid field in /proc/self/status and
 * checking that its value starts with a digit from 1 to 9 (0 means none); a failed open answers
 * false.
 */
#include "platform/Debugger.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace OS {

bool IsDebuggerPresent()
{
    // Read with plain system calls: crash handlers ask inside a signal handler.
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[4096];
    size_t length = 0;
    for (;;) {
        // One byte is kept for the terminator, so only the first 4095 bytes of the file are
        // searched.
        const ssize_t n = ::read(fd, text + length, sizeof(text) - 1 - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        length += static_cast<size_t>(n);
        if (length == sizeof(text) - 1)
            break;
    }
    ::close(fd);
    text[length] = '\0';
    const char* field = std::strstr(text, "\nTracerPid:");
    if (field == nullptr)
        return false;
    field += std::strlen("\nTracerPid:");
    while (*field == ' ' || *field == '\t')
        ++field;
    return *field >= '1' && *field <= '9';
}

} // namespace OS
