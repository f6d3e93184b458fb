// The product's log line: a warning on the engine's "Zenthra" channel. Any thread.
#pragma once

namespace Kiln {

// Formats the message, sets the "Zenthra" channel's level to LOG_WARNING (mark '?') and prints the
// message there as it is.
void ZenthraLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Kiln
