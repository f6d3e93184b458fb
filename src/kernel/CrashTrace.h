// The crash handling's way into the developer trace, outside signal handlers. Inside a signal
// handler the crash handling writes to standard output with write(2) instead.
#pragma once

namespace VexaUtil {

// One narrow trace line, printf style, to every trace target. Any thread; not signal-safe.
void CrashTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace VexaUtil
