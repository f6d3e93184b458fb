// The folder that holds a path's last component, opened for the *at system calls, and that
// component's name: how every file stand-in reaches a path. Inside a confined tree
// (platform/ConfinedTree.h) the folder is reached from the tree's folder down without following a
// symbolic link; elsewhere the system resolves the path as usual (Fd() is AT_FDCWD and Name() the
// whole path). The last component itself is the caller's to treat: the stand-ins that change or
// open it use AT_SYMLINK_NOFOLLOW or O_NOFOLLOW. Any thread; one object per operation.
#pragma once

#include <string>

namespace OS {

class PathParent
{
public:
    // `path` is a system path (platform/SystemPath.h).
    explicit PathParent(const std::string& path);
    ~PathParent();
    PathParent(const PathParent&) = delete;
    PathParent& operator=(const PathParent&) = delete;

    // 0 when the folder was reached; otherwise the errno value: ELOOP for a link (or another
    // entry that is no folder but points elsewhere) on the way, EPERM for a ".." component, or
    // what opening a folder gave (ENOENT, ENOTDIR, EACCES, ...). errno is set to it as well.
    int Error() const { return m_error; }
    // The folder's descriptor (AT_FDCWD outside a confined tree); -1 after an error.
    int Fd() const { return m_fd; }
    const char* Name() const { return m_name.c_str(); }
    // Whether the path lies in a confined tree.
    bool Confined() const { return m_confined; }

private:
    int m_fd;
    int m_error = 0;
    bool m_confined = false;
    std::string m_name;
};

} // namespace OS
