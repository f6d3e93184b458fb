#include "platform/Debugger.h"

#include <fstream>
#include <string>

namespace OS {

bool IsDebuggerPresent()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 10, "TracerPid:") == 0)
            return std::stol(line.substr(10)) != 0;
    return false;
}

} // namespace OS
