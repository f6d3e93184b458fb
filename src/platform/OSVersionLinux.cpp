#include "platform/OSVersion.h"

#include <sys/utsname.h>

#include <optional>

namespace OS {

namespace {
std::optional<OSVersionRecord> g_injectedVersion;
} // namespace

bool GetOSVersion(OSVersionRecord& record)
{
    if (g_injectedVersion) {
        record = *g_injectedVersion;
        return true;
    }
    utsname name{};
    if (::uname(&name) != 0)
        return false;
    // Reported as the current Windows generation (10.0); the kernel's own numbers would make a
    // Linux 5.1 look like Windows XP.
    record = OSVersionRecord{};
    record.majorVersion = 10;
    record.minorVersion = 0;
    record.servicePackText = std::string(name.sysname) + " " + name.release;
    return true;
}

void SetOSVersionForTesting(const OSVersionRecord* record)
{
    if (record != nullptr)
        g_injectedVersion = *record;
    else
        g_injectedVersion.reset();
}

} // namespace OS
