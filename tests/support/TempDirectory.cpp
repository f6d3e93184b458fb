/*
 * Makes a unique directory in the system temporary folder with mkdtemp and removes the whole tree
 * on destruction, ignoring errors.
 */
#include "support/TempDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

TempDirectory::TempDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempDirectory::~TempDirectory()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::wstring TempDirectory::WidePath(const std::string& name) const
{
    std::string path = Path(name);
    // Widens byte by byte, one wchar_t per char.
    return std::wstring(path.begin(), path.end());
}
