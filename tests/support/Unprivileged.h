// Runs part of a test as an unprivileged user. When the tests run as root, a forked child gives
// the tree it needs to that user and drops to it (nobody, 65534) before running the body; otherwise
// the child runs the body as the current user.
#pragma once

#include <functional>
#include <string>

namespace TestSupport {

// The user id an unprivileged child runs as.
unsigned UnprivilegedUserId();

// Gives `path` and everything below it to the unprivileged user (nothing when not root).
void GiveToUnprivilegedUser(const std::string& path);

// Runs `body` in a forked, unprivileged child; returns what the body returned, false when the
// child could not run or drop its privileges.
bool RunUnprivileged(const std::function<bool()>& body);

} // namespace TestSupport
