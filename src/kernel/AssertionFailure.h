// What happens when an invariant of the runtime does not hold: the trace gets
// "Assertion failed: <expression>" and the process ends (abort). Any thread.
#pragma once

namespace VexaUtil {

[[noreturn]] void FailAssertion(const char* expression);

} // namespace VexaUtil
