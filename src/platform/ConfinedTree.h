// A directory tree in which the file stand-ins never follow a symbolic link below the tree's own
// folder. While a ConfinedTree for a folder exists, every path below that folder is resolved at the
// moment of each file operation, component by component from the folder down, and a link (or
// anything else that is no directory) in place of a folder on the way fails the operation with
// ELOOP instead of leading elsewhere. The folder itself is trusted as given. Paths outside every
// confined tree are resolved by the system as usual.
//
// Registrations are process-wide; construct and destroy on any thread.
#pragma once

#include <string>

namespace OS {

class ConfinedTree
{
public:
    // `root` is a system path (platform/SystemPath.h); an empty root confines nothing.
    explicit ConfinedTree(const std::string& root);
    ~ConfinedTree();
    ConfinedTree(const ConfinedTree&) = delete;
    ConfinedTree& operator=(const ConfinedTree&) = delete;

    // The innermost confined folder that `path` lies below (the folder itself does not count):
    // true with that folder in `root` and the rest of the path (no leading "/") in `rest`.
    static bool Find(const std::string& path, std::string& root, std::string& rest);

private:
    std::string m_root;
};

} // namespace OS
