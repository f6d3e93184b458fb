/*
 * Manages the private run folders. MakeRunFolder puts the process id in a name that mkdtemp
 * completes, and RunFolderProcess reads that id back. RemoveFoldersOfEndedRuns lists a base
 * folder, keeps only run folders of this user whose process is gone, and deletes each through
 * RemoveTreeAt, which works from descriptors and never follows a link.
 */
#include "platform/TemporaryFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OS {

namespace {

// Removes everything inside the open folder, then the folder itself from its parent. Links are
// removed as names, never followed; the walk goes down by descriptor, so a folder swapped for a
// link while we walk is not entered.
bool RemoveTreeAt(int parent, const char* name, int depth)
{
    // The depth limit bounds the recursion. A deeper tree makes this return false and is left in
    // place.
    if (depth > 256)
        return false;
    // With O_NOFOLLOW and O_DIRECTORY, opening a link or a plain file fails, so that name is
    // unlinked as a name. A folder that cannot be opened fails to unlink as well.
    const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return unlinkat(parent, name, 0) == 0;
    // On success fdopendir owns the descriptor and closedir closes it. On failure it must be
    // closed here.
    DIR* listing = fdopendir(folder);
    if (listing == nullptr) {
        close(folder);
        return false;
    }
    bool removed = true;
    while (dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat status {};
        // An entry that vanished between readdir and fstatat is skipped.
        if (fstatat(dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(status.st_mode))
            removed = RemoveTreeAt(dirfd(listing), entry->d_name, depth + 1) && removed;
        else
            removed = unlinkat(dirfd(listing), entry->d_name, 0) == 0 && removed;
    }
    closedir(listing);
    // The folder is removed only after its contents, and the removal fails if anything is left.
    return unlinkat(parent, name, AT_REMOVEDIR) == 0 && removed;
}

bool ProcessHasEnded(long pid)
{
    // Only a positive id names one process; kill(0) and kill(-1) would mean groups.
    if (pid <= 0 || pid > 0x3FFFFFFF)
        return false;
    // Signal 0 only checks for existence. Only ESRCH counts as ended, so EPERM, which is given for
    // another user's process, counts as alive.
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

std::string TemporaryFolder()
{
    const char* temp = std::getenv("TEMP");
    if (temp == nullptr || *temp == '\0')
        return "/tmp";
    return temp;
}

std::string MakeRunFolder(const std::string& base)
{
    std::string pattern = base;
    // Adds a separator only when base does not already end with one.
    if (pattern.empty() || pattern.back() != '/')
        pattern += '/';
    pattern += RUN_FOLDER_PREFIX + std::to_string(getpid()) + "-XXXXXX";
    // mkdtemp replaces the six X characters in place and makes the folder with mode 0700. Example:
    // base "/tmp" and pid 4242 give "/tmp/vexa-run-4242-" followed by six characters.
    if (mkdtemp(pattern.data()) == nullptr)
        return std::string();
    return pattern;
}

long RunFolderProcess(const std::string& name)
{
    const size_t prefix = std::strlen(RUN_FOLDER_PREFIX);
    if (name.compare(0, prefix, RUN_FOLDER_PREFIX) != 0)
        return 0;
    size_t i = prefix;
    long pid = 0;
    // At most 10 digits are read, which fits in a 64-bit long.
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i - prefix < 10)
        pid = pid * 10 + (name[i++] - '0');
    // Digits, "-" and the six characters of mkdtemp.
    if (i == prefix || i >= name.size() || name[i] != '-' || name.size() - i - 1 != 6)
        return 0;
    return pid;
}

int RemoveFoldersOfEndedRuns(const std::string& base)
{
    const int folder = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return 0;
    DIR* listing = fdopendir(folder);
    if (listing == nullptr) {
        close(folder);
        return 0;
    }
    int removed = 0;
    while (dirent* entry = readdir(listing)) {
        const long pid = RunFolderProcess(entry->d_name);
        struct stat status {};
        // "." and ".." fail the name test. The folder's own process is skipped. The fstatat test
        // does not follow a link, so a link never passes as a folder.
        if (pid == 0 || pid == getpid() ||
            fstatat(dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(status.st_mode) || status.st_uid != geteuid() || !ProcessHasEnded(pid))
            continue;
        if (RemoveTreeAt(dirfd(listing), entry->d_name, 0))
            ++removed;
    }
    closedir(listing);
    return removed;
}

} // namespace OS
