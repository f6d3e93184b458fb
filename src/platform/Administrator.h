// Whether this process already has the rights of the machine's administrator: on Linux, an
// effective user id of 0 (root). Such a process gains nothing from an elevated relaunch, and telling
// its user to log in with more rights would be wrong. Any thread.
#pragma once

namespace OS {

bool IsAdministrator();

} // namespace OS
