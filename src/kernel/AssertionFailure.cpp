/*
 * Traces the failed invariant's expression, then ends the process through std::abort.
 */
#include "kernel/AssertionFailure.h"

#include "kernel/Trace.h"

#include <cstdlib>

namespace VexaUtil {

void FailAssertion(const char* expression)
{
    TraceA("Assertion failed: %s", expression);
    std::abort();
}

} // namespace VexaUtil
