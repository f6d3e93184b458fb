/*
 * Reads a patch list file into records. It caps the size, decodes the bytes as UTF-8, drops a
 * leading byte order mark, splits the text into lines and turns each group of three lines into a
 * PatchListEntry after checking its path. Each failure clears the output and sends one error
 * status message.
 */
#include "patch/PatchList.h"

#include "kernel/StatusMessage.h"
#include "kernel/VexaDataBufferFile.h"
#include "patch/RelativePathCheck.h"

#include <wx/string.h>

#include <cstdint>

namespace VexaPatch {

namespace {

// A real list names at most some hundred thousand files; anything far larger is not a list.
constexpr uint64_t MAX_LIST_FILE_SIZE = 256ull << 20;

// Clearing here means a caller never keeps the records that were read before the fault.
PatchListResult Damaged(const std::wstring& path, const std::wstring& fault,
                        std::vector<PatchListEntry>& entries)
{
    entries.clear();
    SendStatusMessage(StatusError, L"The patch list " + path + L" is damaged: " + fault);
    return PatchListResult::Damaged;
}

// A CR LF pair ends one line, and a final line end adds no empty line: "a\n" gives {"a"}, while
// "a\n\n" gives {"a", ""}.
std::vector<std::wstring> SplitLines(const std::wstring& text)
{
    std::vector<std::wstring> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == L'\r' || text[i] == L'\n') {
            lines.emplace_back(text, start, i - start);
            if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < text.size())
        lines.emplace_back(text, start, text.size() - start);
    return lines;
}

} // namespace

PatchListResult ReadPatchListFile(const std::wstring& path, std::vector<PatchListEntry>& entries)
{
    entries.clear();
    VexaDataBufferFile file(path, ACCESS_MODE_READ);
    if (!file.IsOpen()) {
        SendStatusMessage(StatusError,
                          L"Could not open: " + path + L" for reading. The file might not be present");
        return PatchListResult::CannotOpen;
    }
    const uint64_t size = file.GetSize();
    if (size > MAX_LIST_FILE_SIZE)
        return Damaged(path, L"it is too large.", entries);
    std::string bytes(static_cast<size_t>(size), '\0');
    // The size cap keeps the cast to uint32_t exact. An empty file skips the read and yields no
    // entries.
    if (size > 0 && file.ReadData(bytes.data(), static_cast<uint32_t>(size)) != VEXARESULT_OK) {
        SendStatusMessage(StatusError,
                          L"Could not open: " + path + L" for reading. The file might not be present");
        return PatchListResult::CannotOpen;
    }

    std::wstring text;
    if (!bytes.empty()) {
        const wxString decoded = wxString::FromUTF8(bytes.data(), bytes.size());
        // FromUTF8 gives an empty string for invalid UTF-8, so non-empty bytes that decode to
        // nothing mark the file as damaged.
        if (decoded.empty())
            return Damaged(path, L"it is not UTF-8 text.", entries);
        text = decoded.ToStdWstring();
    }
    if (!text.empty() && text.front() == L'\xFEFF')
        text.erase(0, 1);

    // Empty lines are lines: the checksum lines of added and deleted files may be empty, also in
    // the last record. Only empty lines that cannot belong to a record are dropped at the end.
    std::vector<std::wstring> lines = SplitLines(text);
    // The size test comes first, so back() is never called on an empty vector. Example: 8 lines
    // ending in two empty ones shrink to 6; 7 lines ending in a non-empty one stay at 7 and fail
    // below.
    while (lines.size() % 3 != 0 && lines.back().empty())
        lines.pop_back();
    if (lines.size() % 3 != 0)
        return Damaged(path,
                       L"it holds " + std::to_wstring(lines.size()) +
                           L" lines, which is not a whole number of three-line records.",
                       entries);

    entries.reserve(lines.size() / 3);
    for (size_t k = 0; k < lines.size(); k += 3) {
        if (!IsSafeRelativePath(lines[k]))
            return Damaged(path, L"the path \"" + lines[k] + L"\" lies outside the installation.", entries);
        // In the file the second line is the checksum after the step and the third is the one
        // before, so the fields take k + 2 before k + 1.
        entries.push_back(
            PatchListEntry{std::move(lines[k]), std::move(lines[k + 2]), std::move(lines[k + 1])});
    }
    return PatchListResult::Ok;
}

bool ReadPatchList(const std::wstring& path, std::vector<PatchListEntry>& entries)
{
    return ReadPatchListFile(path, entries) == PatchListResult::Ok;
}

} // namespace VexaPatch
