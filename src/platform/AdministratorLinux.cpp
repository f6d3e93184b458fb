/*
 * Root is the process's effective user id of 0, not the real one.
 */
#include "platform/Administrator.h"

#include <unistd.h>

namespace OS {

bool IsAdministrator()
{
    return ::geteuid() == 0;
}

} // namespace OS
