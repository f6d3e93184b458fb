// The platform root: the directory that stands in for the machine-wide places of the Windows
// services (registry file, system32, the controlling pipes). It is the directory named by the
// environment variable VEXA_ROOT, or /var/lib/moxen when that is unset or empty. Read anew on every
// call, so a test can point it elsewhere with setenv before it starts anything. Any thread.
#pragma once

#include <string>

namespace OS {

std::string PlatformRoot();

// True when VEXA_ROOT names the root; false when the default is used.
bool PlatformRootFromEnvironment();

// The root joined with a relative path ("pipe", "system32/x.dll").
std::string PlatformPath(const std::string& relative);

} // namespace OS
