/*
 * Keeps a process-wide list of confined roots under one mutex. Each ConfinedTree adds its root,
 * without trailing slashes, when built, and removes one equal entry when destroyed. Find scans the
 * list for the longest root that a path lies strictly below.
 */
#include "platform/ConfinedTree.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace OS {

namespace {

std::mutex g_treesLock;
std::vector<std::string> g_trees; // registered roots, without trailing "/"

std::string WithoutTrailingSlashes(std::string path)
{
    // A lone "/" is kept, so the file system root can be registered; "/a//" becomes "/a".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

ConfinedTree::ConfinedTree(const std::string& root) : m_root(WithoutTrailingSlashes(root))
{
    if (m_root.empty())
        return;
    std::lock_guard<std::mutex> guard(g_treesLock);
    g_trees.push_back(m_root);
}

ConfinedTree::~ConfinedTree()
{
    if (m_root.empty())
        return;
    std::lock_guard<std::mutex> guard(g_treesLock);
    // Equal roots may be registered more than once; each object removes one entry, the last equal
    // one.
    auto found = std::find(g_trees.rbegin(), g_trees.rend(), m_root);
    if (found != g_trees.rend())
        g_trees.erase(std::next(found).base());
}

bool ConfinedTree::Find(const std::string& path, std::string& root, std::string& rest)
{
    std::lock_guard<std::mutex> guard(g_treesLock);
    bool found = false;
    for (const std::string& tree : g_trees) {
        // The root "/" counts as length 0, so the check below needs path[0] == '/', and "/etc"
        // lies below "/".
        const size_t length = tree == "/" ? 0 : tree.size();
        // A '/' must follow the root, with more after it, so "/a/bc" is not below "/a/b" and
        // "/a/b/" is rejected.
        if (path.size() <= length + 1 || path.compare(0, length, tree, 0, length) != 0 || path[length] != '/')
            continue;
        // A root no longer than the one already found is skipped, so the longest match wins and
        // the first of equal length stays.
        if (found && tree.size() <= root.size())
            continue;
        size_t start = length;
        while (start < path.size() && path[start] == '/')
            ++start;
        // Paths such as "/a/b//", which have only slashes after the root, do not count as below
        // it.
        if (start == path.size())
            continue;
        root = tree;
        rest = path.substr(start);
        found = true;
    }
    return found;
}

} // namespace OS
