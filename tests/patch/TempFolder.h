// A fresh folder under /tmp for one test, removed with everything in it afterwards, and small
// file helpers for the patch tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kernel/StatusMessage.h"

namespace PatchTest {

class TempFolder
{
public:
    TempFolder()
    {
        // mkdtemp replaces the six trailing X characters of this buffer in place, so it must be a
        // writable array rather than a pointer to a literal.
        char pattern[] = "/tmp/vexa-patch-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        // EXPECT_NE only records a failure; construction goes on and m_path takes the fallback on
        // the next line.
        EXPECT_NE(made, nullptr);
        m_path = made ? made : "/tmp";
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing when the folder is already
        // gone or cannot be removed.
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }
    // With no argument this widens the folder itself, otherwise the joined path; each char becomes
    // one wchar_t, so only ASCII paths widen faithfully.
    std::wstring Wide(const std::string& relative = "") const
    {
        const std::string path = relative.empty() ? m_path : m_path + "/" + relative;
        return std::wstring(path.begin(), path.end());
    }

private:
    std::string m_path;
};

inline std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

inline void WriteFile(const std::string& path, const std::string& content)
{
    // Parent folders are made first, so a nested path such as "a/b/c.txt" works in an empty
    // folder.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // ASSERT_TRUE in a void helper ends only this function, not the calling test.
    ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing file leaves the stream failed and yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records the status messages sent while it lives (one test at a time).
class StatusCapture
{
public:
    StatusCapture()
    {
        // The list is one static shared by every instance, so it is cleared here and two captures
        // must not overlap.
        Messages().clear();
        VexaPatch::SetPatchCallbacks(nullptr, nullptr, &Record);
    }
    // Unregisters all three callbacks, not only the recorder.
    ~StatusCapture() { VexaPatch::SetPatchCallbacks(nullptr, nullptr, nullptr); }

    static std::vector<std::pair<int32_t, std::wstring>>& Messages()
    {
        static std::vector<std::pair<int32_t, std::wstring>> messages;
        return messages;
    }
    // True when a message of this level contains `part`.
    bool Has(int32_t level, const std::wstring& part) const
    {
        for (const auto& [messageLevel, text] : Messages()) {
            if (messageLevel == level && text.find(part) != std::wstring::npos)
                return true;
        }
        return false;
    }

private:
    static void Record(int32_t level, const wchar_t* text) { Messages().emplace_back(level, text); }
};

} // namespace PatchTest
