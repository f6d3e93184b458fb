#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace TestSupport {

ScratchDirectory::ScratchDirectory()
{
    char pattern[] = "/tmp/vexa-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    ::chmod(m_path.c_str(), 0777);
}

ScratchDirectory::~ScratchDirectory()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::wstring ScratchDirectory::WidePath() const
{
    return Wide(m_path);
}

std::wstring ScratchDirectory::WidePath(const std::string& relative) const
{
    return Wide(Path(relative));
}

std::string ScratchDirectory::MakeDirectory(const std::string& relative) const
{
    const std::string path = Path(relative);
    std::filesystem::create_directories(path);
    return path;
}

std::string ScratchDirectory::WriteFile(const std::string& relative, const std::string& contents) const
{
    const std::string path = Path(relative);
    WriteWholeFile(path, contents);
    return path;
}

std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& contents)
{
    std::error_code ignored; // a missing parent shows as a failed write below
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    out.flush();
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

} // namespace TestSupport
