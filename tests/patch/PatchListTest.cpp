/*
 * Tests ReadPatchList and ReadPatchListFile, which parse a patch list of three-line records into
 * PatchListEntry values: the path, then the checksum after patching, then the checksum before. The
 * tests cover line ends, blank and empty lines, a byte order mark and UTF-8 paths. A damaged or
 * missing list must be refused whole, with a status error that names the file. ReadPatchListFile
 * returns a PatchListResult, while ReadPatchList answers with a bool.
 */
#include "patch/PatchList.h"

#include "kernel/StatusMessage.h"
#include "support/ScratchDirectory.h"
#include "support/StatusRecorder.h"

#include <gtest/gtest.h>

using namespace VexaPatch;

using namespace TestSupport;

namespace {

// Four different 32-character checksum lines, each made of one letter, so every field can be
// traced back to its record.
const std::string A1(32, 'a'), A0(32, 'b'), B1(32, 'c'), B0(32, 'd');

} // namespace

TEST(PatchList, ReadsRecordsWithEveryLineEnd)
{
    ScratchDirectory folder;
    // Mixed CR LF, LF and CR line ends, no terminator on the last line.
    WriteWholeFile(folder / "list.txt", "Builtin\\route.ka\r\n" + A1 + "\n" + A0 + "\r" +
                                            "bin\\Zenthra.exe\r\n" + B1 + "\r\n" + B0);
    StatusRecorder status;
    // A stale entry comes first, and the size check below shows that reading replaces the vector's
    // contents rather than appending to them.
    std::vector<PatchListEntry> entries{PatchListEntry{L"stale", L"", L""}};
    ASSERT_TRUE(ReadPatchList(folder.WidePath("list.txt"), entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].m_path, L"Builtin\\route.ka");
    EXPECT_EQ(entries[0].m_checksumAfter, Wide(A1));
    EXPECT_EQ(entries[0].m_checksumBefore, Wide(A0));
    EXPECT_EQ(entries[1].m_path, L"bin\\Zenthra.exe");
    EXPECT_EQ(entries[1].m_checksumAfter, Wide(B1));
    EXPECT_EQ(entries[1].m_checksumBefore, Wide(B0));
    // A good list sends no status messages.
    EXPECT_TRUE(status.Messages().empty());
}

TEST(PatchList, EmptyFilesAndTrailingBlankLinesHoldNoExtraRecords)
{
    ScratchDirectory folder;
    // Each content is paired with its record count: blank lines after the last record, empty
    // checksum lines on added or deleted files, and a leading byte order mark add no record.
    const std::pair<std::string, size_t> cases[] = {
        {"", 0},
        {"\r\n\r\n", 0},
        {"a.txt\n" + A1 + "\n" + A0 + "\n\n\n", 1},
        // Added and deleted files may carry empty checksum lines, the last record too.
        {"a.txt\r\n\r\n\r\n", 1},
        {"a.txt\n\n\n", 1},
        {"a.txt\r\n\r\n\r\n\r\n\r\n", 1},
        {"b.txt\n" + B1 + "\n" + B0 + "\na.txt\n\n\n\n", 2},
        {"\xEF\xBB\xBF"
         "a.txt\n" +
             A1 + "\n" + A0 + "\n",
         1}, // byte order mark
    };
    for (const auto& [content, count] : cases) {
        WriteWholeFile(folder / "list.txt", content);
        std::vector<PatchListEntry> entries;
        EXPECT_TRUE(ReadPatchList(folder.WidePath("list.txt"), entries)) << content;
        ASSERT_EQ(entries.size(), count) << content;
        // Every counted case ends with an a.txt record, so the last entry's path is checked.
        if (count > 0) {
            EXPECT_EQ(entries.back().m_path, L"a.txt");
        }
    }
}

TEST(PatchList, DecodesUtf8Paths)
{
    ScratchDirectory folder;
    // The UTF-8 sequences for ß and é must each come out as a single wide character.
    WriteWholeFile(folder / "list.txt", "Stra\xC3\x9F"
                                        "e\\caf\xC3\xA9.txt\n" +
                                            A1 + "\n" + A0 + "\n");
    std::vector<PatchListEntry> entries;
    ASSERT_TRUE(ReadPatchList(folder.WidePath("list.txt"), entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].m_path, L"Stra\u00DFe\\caf\u00E9.txt");
}

TEST(PatchList, MissingFileIsReportedWithItsPath)
{
    ScratchDirectory folder;
    StatusRecorder status;
    std::vector<PatchListEntry> entries;
    // ReadPatchListFile reports a missing file as CannotOpen, and ReadPatchList turns it into
    // false with the status message checked below.
    EXPECT_EQ(ReadPatchListFile(folder.WidePath("addedFiles.txt"), entries), PatchListResult::CannotOpen);
    EXPECT_FALSE(ReadPatchList(folder.WidePath("addedFiles.txt"), entries));
    EXPECT_TRUE(status.Has(StatusError, L"Could not open: " + folder.WidePath("addedFiles.txt") +
                                            L" for reading. The file might not be present"));
}

TEST(PatchList, DamagedListsAreRefusedWhole)
{
    ScratchDirectory folder;
    const std::string good = "ok.txt\n" + A1 + "\n" + A0 + "\n";
    // A good first record is followed by one flaw: a record cut after any of its lines, a blank
    // line between records, a path that leaves or names the installation folder, a control
    // character, or bytes that are not UTF-8.
    const std::pair<const char*, std::string> cases[] = {
        {"cut after the path", good + "cut.txt\n"},
        {"cut after the new checksum", good + "cut.txt\n" + A1 + "\n"},
        {"cut after an empty checksum", good + "cut.txt\n\n"},
        {"a blank line inside", good + "\ncut.txt\n" + A1 + "\n" + A0 + "\n"},
        {"parent component", good + "..\\outside.txt\n" + A1 + "\n" + A0 + "\n"},
        {"parent component deeper", good + "data\\..\\..\\outside.txt\n" + A1 + "\n" + A0 + "\n"},
        {"absolute with backslash", good + "\\etc\\passwd\n" + A1 + "\n" + A0 + "\n"},
        {"absolute with slash", good + "/etc/passwd\n" + A1 + "\n" + A0 + "\n"},
        {"drive prefix", good + "C:\\Windows\\win.ini\n" + A1 + "\n" + A0 + "\n"},
        {"drive-relative", good + "C:win.ini\n" + A1 + "\n" + A0 + "\n"},
        {"empty path", "\n" + A1 + "\n" + A0 + "\n"},
        {"the installation itself", ".\\\n" + A1 + "\n" + A0 + "\n"},
        {"control character", good + "a\tb.txt\n" + A1 + "\n" + A0 + "\n"},
        {"not UTF-8", good + "caf\xE9.txt\n" + A1 + "\n" + A0 + "\n"},
    };
    for (const auto& [what, content] : cases) {
        WriteWholeFile(folder / "list.txt", content);
        StatusRecorder status;
        std::vector<PatchListEntry> entries;
        EXPECT_EQ(ReadPatchListFile(folder.WidePath("list.txt"), entries), PatchListResult::Damaged) << what;
        // Even the good record before the flaw is dropped, so a damaged list yields no entries.
        EXPECT_TRUE(entries.empty()) << what;
        EXPECT_TRUE(
            status.Has(StatusError, L"The patch list " + folder.WidePath("list.txt") + L" is damaged"))
            << what;
    }
}

TEST(PatchList, CutOffListNamesTheLineCount)
{
    ScratchDirectory folder;
    // Five lines: one whole record, then a path and a single checksum. The message must name that
    // count.
    WriteWholeFile(folder / "list.txt", "a.txt\n" + A1 + "\n" + A0 + "\nb.txt\n" + B1 + "\n");
    StatusRecorder status;
    std::vector<PatchListEntry> entries;
    EXPECT_FALSE(ReadPatchList(folder.WidePath("list.txt"), entries));
    EXPECT_TRUE(status.Has(StatusError, L"5 lines"));
}
