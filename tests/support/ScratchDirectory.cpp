/*
 * Implements the scratch directory and the file helpers. The constructor makes a unique directory
 * under /tmp and opens its permissions, the path helpers join relative names onto it, and the
 * destructor removes the whole tree. ReadWholeFile and WriteWholeFile do whole-file binary I/O,
 * and a failed write is reported as a non-fatal test failure.
 */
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
    // mkdtemp fills in the XXXXXX in place and creates the directory with mode 0700; the chmod
    // that follows widens it.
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
    // create_directories throws std::filesystem::filesystem_error on failure and does nothing when
    // the directory already exists.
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
    // Each byte becomes one wide character, so the length is unchanged.
    return std::wstring(text.begin(), text.end());
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // A stream opened at the end gives the file's size from tellg; a failed open or a tellg of -1
    // takes the stream path, which yields an empty string for a missing file.
    const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
    if (size < 0) { // not a file of known size (or missing): read it as a stream
        std::ifstream stream(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }
    // In one piece: byte by byte is slow in the sanitizer build, and tests read files of megabytes.
    std::string bytes(size_t(size), '\0');
    in.seekg(0);
    in.read(bytes.data(), size);
    // The string is trimmed to the bytes actually read, in case fewer arrived than tellg reported.
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

void WriteWholeFile(const std::string& path, const std::string& contents)
{
    std::error_code ignored; // a missing parent shows as a failed write below
    // The error_code overload keeps a failure here from throwing.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    out.flush();
    // EXPECT_TRUE records the failure but lets the test carry on.
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

} // namespace TestSupport
