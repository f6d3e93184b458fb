// The temporary folder the patcher works in: the environment variable "TEMP" when it is set and not
// empty, else "/tmp" (where Windows falls back to "C:\temp"). Read anew on every call; the folder
// may not exist yet. Any thread.
#pragma once

#include <string>

namespace OS {

std::string TemporaryFolder();

} // namespace OS
