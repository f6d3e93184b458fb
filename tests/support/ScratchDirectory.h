// A fresh directory under /tmp for one test, removed with everything in it at the end. It is open
// to every user (mode 0777), so a test can hand it to an unprivileged child (Unprivileged.h).
#pragma once

#include <string>

namespace TestSupport {

class ScratchDirectory
{
public:
    // Throws std::runtime_error when the directory cannot be made.
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& Path() const { return m_path; }
    // Path() + "/" + relative.
    std::string Path(const std::string& relative) const { return m_path + "/" + relative; }
    std::string operator/(const std::string& relative) const { return Path(relative); }
    // The same paths as wide strings (the directory's name is ASCII).
    std::wstring WidePath() const;
    std::wstring WidePath(const std::string& relative) const;

    // Creates a directory (with parents) / writes a file below Path(); returns its full path.
    std::string MakeDirectory(const std::string& relative) const;
    std::string WriteFile(const std::string& relative, const std::string& contents) const;

private:
    std::string m_path;
};

// Widens a narrow text byte by byte; meant for ASCII paths and names.
std::wstring Wide(const std::string& text);

// The whole contents of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// Replaces a file's contents, creating its parent directories; a failed write fails the test.
void WriteWholeFile(const std::string& path, const std::string& contents);

} // namespace TestSupport
