#include "platform/ThreadId.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace OS {

uint32_t GetCurrentThreadId()
{
    // The kernel's thread id: positive and at most pid_max (2^22), so never 0 or 0xFFFFFFFF.
    thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

} // namespace OS
