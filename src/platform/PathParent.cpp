/*
 * Reaches a path inside a confined tree by opening the tree's folder and walking down one
 * component at a time with O_PATH descriptors, refusing ".." and symbolic links on the way. The
 * constructor keeps the descriptor of the last folder and the final component's name, and the
 * destructor closes that descriptor. Outside a tree, or for the tree's folder itself, the
 * descriptor is AT_FDCWD and the name is the whole path.
 */
#include "platform/PathParent.h"

#include "platform/ConfinedTree.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace OS {

namespace {

// Splits on '/' and drops empty and "." parts; for example "a//./b/" gives {"a", "b"}. ".." is
// kept so the constructor can refuse it.
std::vector<std::string> Components(const std::string& rest)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos)
            end = rest.size();
        std::string part = rest.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// Opens the folder `name` inside `parent` without following a link. A link, or any entry that is
// no folder, gives ELOOP when it is a link and ENOTDIR otherwise.
int OpenFolderBelow(int parent, const std::string& name, int& error)
{
    int fd = openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        struct stat info;
        // A failure that may come from a link is checked with fstatat on the entry itself, to
        // report ELOOP for a link and ENOTDIR for anything else.
        if ((error == ENOTDIR || error == ELOOP) &&
            fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            error = S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR;
        return -1;
    }
    struct stat info;
    // The opened descriptor is checked once more to be a folder.
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR;
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

PathParent::PathParent(const std::string& path) : m_fd(AT_FDCWD), m_name(path)
{
    std::string root;
    std::string rest;
    // Outside a tree the members keep AT_FDCWD and the whole path.
    if (!ConfinedTree::Find(path, root, rest))
        return;
    m_confined = true;
    std::vector<std::string> parts = Components(rest);
    for (const std::string& part : parts) {
        // Any ".." anywhere is refused with EPERM before anything is opened.
        if (part == "..") {
            m_fd = -1;
            m_error = errno = EPERM;
            return;
        }
    }
    // The tree's folder itself is treated as unconfined: AT_FDCWD and the whole path.
    if (parts.empty()) { // the tree's folder itself
        m_confined = false;
        return;
    }
    m_name = parts.back();
    parts.pop_back();
    // The tree's own folder is opened without O_NOFOLLOW.
    int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        m_error = errno;
        m_fd = -1;
        return;
    }
    for (const std::string& part : parts) {
        int error = 0;
        const int next = OpenFolderBelow(fd, part, error);
        // Each folder is closed as soon as the next one is open, so only one descriptor is held at
        // a time.
        close(fd);
        if (next < 0) {
            m_fd = -1;
            m_error = errno = error;
            return;
        }
        fd = next;
    }
    // For example a rest of "a/b/c" leaves the descriptor of a/b and the name "c".
    m_fd = fd;
}

PathParent::~PathParent()
{
    // AT_FDCWD and -1 are negative, so only a descriptor this object opened is closed.
    if (m_fd >= 0)
        close(m_fd);
}

} // namespace OS
