// The call stack of the calling thread as developer trace lines.
#pragma once

#include <cstddef>

namespace VexaUtil {

// At most this many frames, innermost first.
inline constexpr int CALLSTACK_MAX_FRAMES = 64;
// Addresses are appended to the "callstack:" text while it is shorter than this.
inline constexpr size_t CALLSTACK_TEXT_LIMIT = 511;

// Traces "callstack: %s" with the return addresses of the calling thread, each as "%llx " (at most
// 64 frames, appended while the address text is shorter than 511 characters), then, with
// `withSymbols`, one line "  <module> <function> [<file>:<line>]" per frame, with empty texts and
// line 0 where nothing is known. Any thread; not for signal handlers.
void TraceCallStack(bool withSymbols);

} // namespace VexaUtil
