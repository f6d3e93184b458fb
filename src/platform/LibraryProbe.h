// The DirectX runtime test's stand-in for loading a system library by name: there is no Windows
// library to load, so a library "loads" when a file of that name (compared without regard to case)
// lies in the program's own directory, the current directory or PlatformPath("system32"). Tests
// place or remove the file under their own VEXA_ROOT. Any thread.
#pragma once

#include <string>

namespace OS {

bool LibraryLoads(const std::string& fileName);

} // namespace OS
