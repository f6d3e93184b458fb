// The socket library's start and clean-up (the stand-in for WSAStartup and WSACleanup). Sockets here
// need no library start; the calls count, so that callers keep the pairing they have on Windows.
#pragma once

#include <cstdint>

namespace OS {

// Starts the library for `requestedVersion` (major in the low byte, minor in the high byte, as
// MAKEWORD). Returns 0 and the version delivered, which is the requested one up to 2.2.
int StartSocketLibrary(uint16_t requestedVersion, uint16_t& deliveredVersion);
// Gives back one start. Returns 0; WSANOTINITIALISED when there was none.
int CleanupSocketLibrary();

} // namespace OS
