/*
 * Lets tests act as the nobody user when they run as root. Ownership of a tree is handed over with
 * lchown, and the body runs in a forked child that first drops its groups, group id and user id;
 * the body's result comes back as the child's exit code.
 */
#include "support/Unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace TestSupport {

namespace {
constexpr unsigned NOBODY = 65534;
}

unsigned UnprivilegedUserId()
{
    return ::geteuid() == 0 ? NOBODY : ::geteuid();
}

void GiveToUnprivilegedUser(const std::string& path)
{
    if (::geteuid() != 0)
        return;
    namespace fs = std::filesystem;
    // lchown changes links themselves rather than their targets, and the first failure ends the
    // walk.
    if (::lchown(path.c_str(), NOBODY, NOBODY) != 0)
        return;
    if (fs::is_directory(path))
        for (const auto& entry : fs::recursive_directory_iterator(path))
            if (::lchown(entry.path().c_str(), NOBODY, NOBODY) != 0)
                return;
}

bool RunUnprivileged(const std::function<bool()>& body)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // setgroups runs first and setuid last, because after setuid the process can no longer
        // change its groups or group id; exit code 2 marks a failed drop.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0))
            ::_exit(2);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace TestSupport
