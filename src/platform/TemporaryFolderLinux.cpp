#include "platform/TemporaryFolder.h"

#include <cstdlib>

namespace OS {

std::string TemporaryFolder()
{
    const char* temp = std::getenv("TEMP");
    if (temp == nullptr || *temp == '\0')
        return "/tmp";
    return temp;
}

} // namespace OS
