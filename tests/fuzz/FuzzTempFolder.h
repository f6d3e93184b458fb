// A folder under /tmp that a fuzz target owns for the whole run, removed when the process exits.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace FuzzSupport {

inline const std::string& TempFolder()
{
    // Never destroyed, so the exit handler that removes the folder can still read its name.
    static const std::string* folder = [] {
        char pattern[] = "/tmp/vexa-fuzz-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        auto* made = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(TempFolder(), ignored);
        });
        return made;
    }();
    return *folder;
}

inline std::string TempPath(const std::string& name)
{
    return TempFolder() + "/" + name;
}

inline std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace FuzzSupport
