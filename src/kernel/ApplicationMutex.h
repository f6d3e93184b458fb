// The application mutex: a machine-wide named mutex derived from an installation path, by which
// programs that work on the same installation see each other. Opened shared, any number of
// processes may hold it; opened exclusively, it must not exist yet and no other process can open it
// while it is held. One per process, held from a successful open until CloseApplicationMutex or the
// end of the process. Call from one thread at a time.
#pragma once

#include <string>

namespace VexaUtil {

// The mutex name for a path: "VEXA_" and the path in lower case, every character other than A-Z,
// a-z, 0-9, "-", "." and "_" turned into "_" (separators too), without a trailing separator.
std::string ApplicationMutexName(const std::wstring& path);

// Opens the application mutex of `path`. True when this process holds it afterwards: at once when
// it holds it already (exclusively, or shared and `exclusive` is false). Asking for exclusive access
// while holding it shared is an invariant failure that ends the process. False when it cannot be
// made, or `exclusive` is set and the mutex exists already, or another process holds it exclusively.
bool OpenApplicationMutex(const std::wstring& path, bool exclusive);

// Gives the mutex up; nothing when it is not held.
void CloseApplicationMutex();

// True while this process holds the mutex and was the one that created it.
bool IsApplicationMutexCreator();

} // namespace VexaUtil
