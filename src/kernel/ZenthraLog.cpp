#include "kernel/ZenthraLog.h"

#include "kernel/KilnLogChannel.h"

#include <cstdarg>

namespace Kiln {

void ZenthraLog(const char* format, ...)
{
    LogChannel* channel = GetLogChannel("Zenthra");
    channel->SetLevel(LOG_WARNING);
    // Formatting the message first and printing it with "%s" gives the same line.
    va_list arguments;
    va_start(arguments, format);
    channel->PrintV(format, arguments);
    va_end(arguments);
}

} // namespace Kiln
