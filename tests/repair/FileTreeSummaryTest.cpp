/*
 * Tests FileTreeSummary, whose entries map a key (a path relative to the scanned root, with
 * backslashes, plus "#" and a segment index) to the segment's checksum, the file's modification
 * time and a seen flag. Scan walks a folder and reads only files whose time changed; the tests
 * observe this through the " Checksum " lines printed on stdout. RegisterSegment, RemoveSegment
 * and RemoveFollowingSegments edit single entries. Save and Load write and read a binary form that
 * the tests lay out byte by byte. The helpers capture stdout, move file times without touching
 * content, and list keys in the order GetEntries yields them.
 */
#include "repair/FileTreeSummary.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "kernel/VexaDataBufferMemoryStatic.h"
#include "repair/SegmentChecksum.h"
#include "repair/SegmentKey.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <string>

namespace {

using namespace VexaPatch;
using TestSupport::Wide;

// Checksum of a whole string as the summary stores it, used to predict what a scan records for one
// segment.
uint32_t Checksum(const std::string& data)
{
    return ComputeSegmentChecksum(data.data(), data.size());
}

// Moves a file's modification time by `seconds`, content unchanged.
void ShiftTime(const std::string& path, int seconds)
{
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The access time stays as it was and only the modification time moves, so a scan sees a
    // changed time over the same bytes.
    struct utimbuf times = {info.st_atime, info.st_mtime + seconds};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// The " Checksum" lines printed while `action` runs.
template <typename Action> std::string ChecksumLines(Action action)
{
    testing::internal::CaptureStdout();
    action();
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    std::string lines;
    size_t at = 0;
    // Each match is cut from " Checksum " through the next newline, so the result is the checksum
    // lines in order, and it is empty when no segment was read.
    while ((at = out.find(" Checksum ", at)) != std::string::npos) {
        size_t end = out.find('\n', at);
        lines += out.substr(at, end - at + 1);
        at = end;
    }
    return lines;
}

std::vector<std::wstring> Keys(const FileTreeSummary& summary)
{
    std::vector<std::wstring> keys;
    // The tests compare this order against sorted lists, so GetEntries is expected to iterate in
    // key order.
    for (const auto& [key, entry] : summary.GetEntries()) {
        keys.push_back(key);
    }
    return keys;
}

class FileTreeSummaryTest : public testing::Test
{
protected:
    TestSupport::ScratchDirectory scratch;
    std::wstring root = scratch.WidePath();
    FileTreeSummary summary;

    // Captures stdout only to keep the scan's checksum lines out of the test log.
    void Scan(const std::set<std::wstring>& exclusions = {})
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(summary.Scan(root, exclusions), VEXARESULT_OK);
        testing::internal::GetCapturedStdout();
    }
};

TEST_F(FileTreeSummaryTest, ScanKeysEverySegmentRelativeWithBackslashes)
{
    const std::string four(SEGMENT_SIZE, 'x');
    scratch.WriteFile("exact.bin", four);
    // A file of exactly SEGMENT_SIZE bytes has one segment; one of SEGMENT_SIZE + 1 bytes has two,
    // the second holding just "y".
    scratch.WriteFile("bin/one-more.bin", four + "y");
    scratch.WriteFile("bin/deep/Mixed Case.TXT", "abc");
    scratch.WriteFile("empty.dat", "");
    scratch.WriteFile("a#1/b#2.txt", "123456789");
    Scan();

    // The empty file gets no key; the others are keyed relative to the root with backslashes, keep
    // a "#" inside names, and carry a three-digit index.
    EXPECT_EQ(Keys(summary), (std::vector<std::wstring>{
                                 L"a#1\\b#2.txt#000",
                                 L"bin\\deep\\Mixed Case.TXT#000",
                                 L"bin\\one-more.bin#000",
                                 L"bin\\one-more.bin#001",
                                 L"exact.bin#000",
                             }));
    SegmentEntry entry;
    ASSERT_TRUE(summary.Find(L"bin\\one-more.bin#001", entry));
    EXPECT_EQ(entry.checksum, Checksum("y"));
    EXPECT_EQ(entry.name, L"bin\\one-more.bin#001");
    EXPECT_TRUE(entry.seen);
    ASSERT_TRUE(summary.Find(L"a#1\\b#2.txt#000", entry));
    // The contents "123456789" give the same value the checksum check-value test expects.
    EXPECT_EQ(entry.checksum, 0x89A1897Fu);
    struct stat info;
    ASSERT_EQ(::stat((scratch / "exact.bin").c_str(), &info), 0);
    ASSERT_TRUE(summary.Find(L"exact.bin#000", entry));
    // The stored time is the file's modification time in whole seconds.
    EXPECT_EQ(entry.time, uint64_t(info.st_mtime));
    EXPECT_EQ(entry.checksum, Checksum(four));
}

TEST_F(FileTreeSummaryTest, RescanReadsOnlyWhatChanged)
{
    scratch.WriteFile("big.bin", std::string(2 * SEGMENT_SIZE + 5, 'q'));
    scratch.WriteFile("small.txt", "abc");
    scratch.WriteFile("gone.txt", "bye");
    // The first scan reads every segment, so some checksum lines appear.
    EXPECT_EQ(ChecksumLines([&] { summary.Scan(root, {}); }).size() > 0, true);
    const auto before = summary.GetEntries();

    // Unchanged: no segment is read, the summary stays the same.
    EXPECT_EQ(ChecksumLines([&] { summary.Scan(root, {}); }), "");
    EXPECT_EQ(Keys(summary).size(), before.size());
    for (const auto& [key, entry] : summary.GetEntries()) {
        EXPECT_EQ(entry.checksum, before.at(key).checksum) << key;
        EXPECT_EQ(entry.time, before.at(key).time) << key;
    }

    // A touched file is read again, all of its segments; a deleted or emptied file loses its entries.
    ShiftTime(scratch / "big.bin", -100);
    ::unlink((scratch / "gone.txt").c_str());
    scratch.WriteFile("small.txt", "");
    const std::string big = scratch / "big.bin";
    // Each read prints the full file path, the segment suffix and " ..".
    EXPECT_EQ(ChecksumLines([&] { summary.Scan(root, {}); }),
              " Checksum " + big + "#000 ..\n Checksum " + big + "#001 ..\n Checksum " + big + "#002 ..\n");
    EXPECT_EQ(Keys(summary), (std::vector<std::wstring>{L"big.bin#000", L"big.bin#001", L"big.bin#002"}));
}

TEST_F(FileTreeSummaryTest, ExclusionsLinksAndUnkeyableNamesAreLeftOut)
{
    scratch.WriteFile("unins000.exe", "u");
    scratch.WriteFile("sub/unins000.exe", "u");
    scratch.WriteFile("logs/run.log", "l");
    scratch.WriteFile("repair.cks", "c");
    scratch.WriteFile("back\\slash", "b");
    scratch.WriteFile("keep.txt", "k");
    ASSERT_EQ(::symlink(scratch.Path().c_str(), (scratch / "loop").c_str()), 0);
    ASSERT_EQ(::symlink((scratch / "keep.txt").c_str(), (scratch / "link.txt").c_str()), 0);
    // Patterns match the whole relative path: "unins000.exe" leaves out only the top-level file,
    // while "*.log" reaches into logs. The links "loop" and "link.txt" and the name containing a
    // literal backslash get no keys.
    Scan({L"unins000.exe", L"*.log", L"repair.cks"});
    EXPECT_EQ(Keys(summary), (std::vector<std::wstring>{L"keep.txt#000", L"sub\\unins000.exe#000"}));

    // Entries of a file that becomes excluded disappear at the next scan.
    Scan({L"unins000.exe", L"*.log", L"repair.cks", L"sub\\*"});
    // Adding "sub\\*" removes the entry the previous scan kept.
    EXPECT_EQ(Keys(summary), (std::vector<std::wstring>{L"keep.txt#000"}));
}

TEST_F(FileTreeSummaryTest, KnownChecksumRefreshesTheTimesOfTheFileUpToTheFirstGap)
{
    const std::string path = scratch.WriteFile("f.bin", std::string(2 * SEGMENT_SIZE + 1, 'z'));
    Scan();
    ShiftTime(path, 1000);
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const uint64_t newTime = uint64_t(info.st_mtime);

    // Registering a known checksum for segment 2 reads nothing and stamps the file's current time
    // onto segments 0, 1 and 2.
    EXPECT_EQ(ChecksumLines(
                  [&] { EXPECT_TRUE(summary.RegisterSegment(Wide(path) + L"#002", L"f.bin#002", 0x1234)); }),
              "");
    SegmentEntry entry;
    for (const wchar_t* key : {L"f.bin#000", L"f.bin#001", L"f.bin#002"}) {
        ASSERT_TRUE(summary.Find(key, entry));
        EXPECT_EQ(entry.time, newTime) << key;
    }
    EXPECT_TRUE(summary.Find(L"f.bin#002", entry));
    EXPECT_EQ(entry.checksum, 0x1234u);

    // With segment 1 missing, only segment 0 (and the registered one) move on.
    summary.RemoveSegment(L"f.bin#001");
    ShiftTime(path, 1000);
    // With segment 1 gone, registering segment 0 moves only its own time to newTime + 1000;
    // segment 2 keeps newTime.
    EXPECT_TRUE(summary.RegisterSegment(Wide(path) + L"#000", L"f.bin#000", 0x99));
    SegmentEntry zero, two;
    ASSERT_TRUE(summary.Find(L"f.bin#000", zero));
    ASSERT_TRUE(summary.Find(L"f.bin#002", two));
    EXPECT_EQ(zero.time, newTime + 1000);
    EXPECT_EQ(two.time, newTime);

    // Without a known checksum and an unchanged time, the stored checksum is trusted.
    EXPECT_EQ(
        ChecksumLines([&] { EXPECT_TRUE(summary.RegisterSegment(Wide(path) + L"#000", L"f.bin#000", 0)); }),
        "");
    ASSERT_TRUE(summary.Find(L"f.bin#000", zero));
    EXPECT_EQ(zero.checksum, 0x99u);
    // A file that is not there cannot be registered.
    EXPECT_FALSE(summary.RegisterSegment(Wide(scratch / "missing") + L"#000", L"missing#000", 5));
}

TEST_F(FileTreeSummaryTest, RemoveFollowingSegmentsStopsAtTheFirstGap)
{
    scratch.WriteFile("f.bin", std::string(4 * SEGMENT_SIZE, 'z'));
    scratch.WriteFile("f.bin2", "other file");
    Scan();
    // Drops f.bin's segments after #001 only; f.bin2, whose name starts the same way, keeps its
    // entry.
    summary.RemoveFollowingSegments(L"f.bin#001");
    EXPECT_EQ(Keys(summary), (std::vector<std::wstring>{L"f.bin#000", L"f.bin#001", L"f.bin2#000"}));
    summary.RemoveSegment(L"f.bin#001");
    // Removing a key that is not present changes nothing.
    summary.RemoveSegment(L"f.bin#007");
    EXPECT_EQ(Keys(summary), (std::vector<std::wstring>{L"f.bin#000", L"f.bin2#000"}));
}

TEST_F(FileTreeSummaryTest, SaveAndLoadRoundTrip)
{
    scratch.WriteFile("b.txt", "b");
    scratch.WriteFile("a/x.txt", "abc");
    Scan();
    // A key beyond U+FFFF travels as a surrogate pair and sorts as one (before U+E000..U+FFFF).
    const std::wstring astral = std::wstring(L"z") + wchar_t(0x1F600) + L"#000";
    // Written as UTF-16, U+1F600 becomes D83D DE00. D83D is below E000, so the private-use key
    // sorts after it and comes last.
    const std::wstring privateUse = std::wstring(L"z") + wchar_t(0xE000) + L"#000";
    const std::string path = scratch.WriteFile("z-file", "z");
    EXPECT_TRUE(summary.RegisterSegment(Wide(path) + L"#000", privateUse, 7));
    // Both keys are registered against the same file; the key need not be derived from the path.
    EXPECT_TRUE(summary.RegisterSegment(Wide(path) + L"#000", astral, 8));
    EXPECT_EQ(Keys(summary).back(), privateUse);

    VexaDataBufferMemoryDynamic saved;
    ASSERT_EQ(summary.Save(saved), VEXARESULT_OK);
    const std::string bytes(reinterpret_cast<const char*>(saved.GetData()), size_t(saved.GetSize()));
    // Magic, count 4, then the first entry: the 11 code units of "a\x.txt#000", little-endian.
    EXPECT_EQ(bytes.substr(0, 12), std::string("0stf\x04\0\0\0\x0B\0\0\0", 12));
    // Each code unit takes two little-endian bytes, so the 11 units fill bytes 12 to 33.
    EXPECT_EQ(bytes.substr(12, 22), std::string("a\0\\\0x\0.\0t\0x\0t\0#\0"
                                                "0\0"
                                                "0\0"
                                                "0\0",
                                                22));

    FileTreeSummary loaded;
    // Rewinds so Load reads from the first byte Save wrote.
    saved.SetPosition(0);
    ASSERT_EQ(loaded.Load(saved), VEXARESULT_OK);
    const auto original = summary.GetEntries();
    const auto copy = loaded.GetEntries();
    ASSERT_EQ(copy.size(), original.size());
    for (const auto& [key, entry] : original) {
        ASSERT_TRUE(copy.count(key)) << key;
        EXPECT_EQ(copy.at(key).checksum, entry.checksum);
        EXPECT_EQ(copy.at(key).time, entry.time);
        // Loaded entries start unseen, whatever the saved ones were.
        EXPECT_FALSE(copy.at(key).seen);
    }
}

TEST(FileTreeSummaryLoad, DamagedFiles)
{
    const std::string magic("0stf", 4);
    // One entry: name length 1, the name "a" as one UTF-16 unit, checksum 5, then time 6 in 8
    // bytes. All fields are little-endian, 18 bytes in all.
    const std::string oneEntry = std::string("\x01\0\0\0"
                                             "a\0"
                                             "\x05\0\0\0"
                                             "\x06\0\0\0\0\0\0\0",
                                             18);
    const struct
    {
        const char* what;
        std::string bytes;
        VEXARESULT result;
        size_t entries;
    } cases[] = {
        {"other magic", std::string("0stg\x01\0\0\0", 8) + oneEntry, VEXARESULT_PROTOCOL_MISMATCH, 0},
        {"nothing", "", VEXARESULT_END_OF_DATA, 0},
        {"no count", magic, VEXARESULT_END_OF_DATA, 0},
        {"empty", magic + std::string(4, '\0'), VEXARESULT_OK, 0},
        {"one entry", magic + std::string("\x01\0\0\0", 4) + oneEntry, VEXARESULT_OK, 1},
        // A huge count over one entry: stops at the first failed read instead of looping on.
        {"huge count", magic + "\xFF\xFF\xFF\xFF" + oneEntry, VEXARESULT_END_OF_DATA, 1},
        {"cut in a time", magic + std::string("\x02\0\0\0", 4) + oneEntry + oneEntry.substr(0, 12),
         VEXARESULT_END_OF_DATA, 1},
        // A name longer than any key is refused before it is read.
        {"absurd name length", magic + std::string("\x01\0\0\0", 4) + "\xFF\xFF\xFF\x7F",
         VEXARESULT_PROTOCOL_MISMATCH, 0},
    };
    // Entries read before a failure stay loaded. In "cut in a time", the second entry gets its
    // length, name, checksum and only 2 of its 8 time bytes, so 1 entry remains.
    for (const auto& c : cases) {
        FileTreeSummary summary;
        // Gives the static buffer a writable copy of the case's bytes.
        std::string bytes = c.bytes;
        VexaDataBufferMemoryStatic buffer(bytes.data(), uint32_t(bytes.size()));
        EXPECT_EQ(summary.Load(buffer), c.result) << c.what;
        EXPECT_EQ(summary.GetCount(), c.entries) << c.what;
    }
}

} // namespace
