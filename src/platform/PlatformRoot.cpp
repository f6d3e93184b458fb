#include "platform/PlatformRoot.h"

#include <cstdlib>

namespace OS {

std::string PlatformRoot()
{
    const char* root = std::getenv("VEXA_ROOT");
    if (root == nullptr || *root == '\0')
        return "/var/lib/moxen";
    return root;
}

std::string PlatformPath(const std::string& relative)
{
    std::string path = PlatformRoot();
    if (path.back() != '/')
        path += '/';
    return path + relative;
}

} // namespace OS
