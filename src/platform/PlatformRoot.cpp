/*
 * Resolves the platform root from VEXA_ROOT or a fixed default, and joins relative paths onto it.
 */
#include "platform/PlatformRoot.h"

#include <cstdlib>

namespace OS {

bool PlatformRootFromEnvironment()
{
    const char* root = std::getenv("VEXA_ROOT");
    return root != nullptr && *root != '\0';
}

std::string PlatformRoot()
{
    return PlatformRootFromEnvironment() ? std::getenv("VEXA_ROOT") : "/var/lib/moxen";
}

std::string PlatformPath(const std::string& relative)
{
    std::string path = PlatformRoot();
    // The root is never empty here, so back() is defined; "/r" + "pipe" gives "/r/pipe".
    if (path.back() != '/')
        path += '/';
    return path + relative;
}

} // namespace OS
