// printf-style formatting that a signal handler may use: no allocation, no locale, no stdio.
//
// Conversions: %s, %c, %d, %i, %u, %x, %X and %%, with the flags "-" (left-align) and "0" (pad
// with zeros), a decimal width, and the length modifiers h, hh, l, ll and z. Anything else is
// copied as it stands. signal-safe.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace VexaUtil {

// Formats into `out` (capacity `capacity`, at least 1), always terminated; what does not fit is
// cut off. Returns the length written.
size_t FormatSignalSafe(char* out, size_t capacity, const char* format, va_list arguments);

size_t FormatSignalSafe(char* out, size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

} // namespace VexaUtil
