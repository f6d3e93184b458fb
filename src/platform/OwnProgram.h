// The path of the running program's own file, as the system names it (UTF-8, platform/SystemPath.h).
// Any thread.
#pragma once

#include <string>

namespace OS {

// Empty when the system cannot tell.
std::string OwnProgramPath();

// Makes the folder that holds the program's own file the working directory; false when it cannot.
bool EnterOwnProgramFolder();

} // namespace OS
