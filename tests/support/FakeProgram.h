// Shell scripts standing in for system programs in tests: written into a directory that a test puts
// first on PATH while it runs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace TestSupport {

// Writes an executable shell script `name` with `body` (the lines after "#!/bin/sh") into `dir`.
inline std::filesystem::path WriteScript(const std::filesystem::path& dir, const std::string& name,
                                         const std::string& body)
{
    std::filesystem::path path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    return path;
}

// Sets PATH for the life of the object and restores it after.
class ScopedPath
{
public:
    explicit ScopedPath(const std::string& path)
    {
        const char* old = std::getenv("PATH");
        m_hadOld = old != nullptr;
        m_old = old != nullptr ? old : "";
        ::setenv("PATH", path.c_str(), 1);
    }
    ~ScopedPath()
    {
        if (m_hadOld)
            ::setenv("PATH", m_old.c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    bool m_hadOld = false;
    std::string m_old;
};

} // namespace TestSupport
