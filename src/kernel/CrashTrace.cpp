#include "kernel/CrashTrace.h"

#include <cstdarg>
#include <cstdio>

namespace VexaUtil {

// Until the trace sink is in the kernel, the lines go to standard output the way it writes them:
// the text and "\n", unbuffered, so nothing is lost when the process ends right after.
void CrashTrace(const char* format, ...)
{
    char text[4096];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    if (length < 0)
        return;
    if (static_cast<size_t>(length) >= sizeof(text))
        length = sizeof(text) - 1;
    std::fflush(stdout);
    std::fwrite(text, 1, static_cast<size_t>(length), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace VexaUtil
