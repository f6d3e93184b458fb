/*
 * Tests the segment checksum, segment keys, wildcard matching and reading one segment of a file.
 * The checksum is a CRC with polynomial 0x04C11DB7, taken most significant bit first from a zero
 * start with no final inversion, as BitwiseCRC spells out. ComputeSegmentChecksum reports a zero
 * CRC as 1, while SegmentChecksum returns 0 for a file it cannot open. A key joins a path, "#" and
 * an index, and ReadFileSegment reads up to SEGMENT_SIZE bytes starting at index times
 * SEGMENT_SIZE.
 */
#include "repair/SegmentChecksum.h"
#include "repair/MatchWildcard.h"
#include "repair/SegmentKey.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace VexaPatch;

// The definition bit by bit: the reference the tables must agree with.
uint32_t BitwiseCRC(const uint8_t* data, size_t length)
{
    // Zero start and no final inversion, matching UpdateSegmentCRC called with 0.
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        // Each byte enters the top eight bits; each of the eight shifts then reduces by the
        // polynomial when the top bit falls out.
        crc ^= uint32_t(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc;
}

TEST(SegmentChecksum, CheckValues)
{
    const struct
    {
        std::string data;
        uint32_t checksum;
    } cases[] = {
        {"123456789", 0x89A1897F}, {"abc", 0x2C17398C}, {"", 1}, // CRC 0 is stored as 1
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComputeSegmentChecksum(c.data.data(), c.data.size()), c.checksum) << c.data;
    }
    // The raw update keeps a zero result; only ComputeSegmentChecksum replaces it.
    EXPECT_EQ(UpdateSegmentCRC(0, "", 0), 0u);
}

TEST(SegmentChecksum, TablesAgreeWithTheBitwiseDefinitionForEveryLengthAndAlignment)
{
    std::mt19937 random(7);
    std::vector<uint8_t> data(1000);
    for (auto& byte : data) {
        byte = uint8_t(random());
    }
    // Seventeen start offsets, each with lengths from 0 in steps of 7, combine every start
    // alignment with many lengths.
    for (size_t start = 0; start < 17; ++start) {
        for (size_t length = 0; start + length <= data.size(); length += 7) {
            ASSERT_EQ(UpdateSegmentCRC(0, data.data() + start, length),
                      BitwiseCRC(data.data() + start, length))
                << "start " << start << " length " << length;
        }
    }
    // Continuing over a split gives the same as one pass.
    const uint32_t first = UpdateSegmentCRC(0, data.data(), 100);
    EXPECT_EQ(UpdateSegmentCRC(first, data.data() + 100, 900), BitwiseCRC(data.data(), 1000));
}

TEST(SegmentKey, FormatsAndParses)
{
    // Indexes are padded to at least three digits; longer ones are written in full.
    EXPECT_EQ(MakeSegmentKey(L"bin\\Launcher.exe", 0), L"bin\\Launcher.exe#000");
    EXPECT_EQ(MakeSegmentKey(L"data\\big.bin", 12), L"data\\big.bin#012");
    EXPECT_EQ(MakeSegmentKey(L"a", 1234), L"a#1234");
    EXPECT_EQ(MakeSegmentKey(L"a", 123456), L"a#123456");

    const struct
    {
        std::wstring key;
        std::wstring path;
        uint64_t index;
        bool valid;
    } cases[] = {
        {L"bin\\Launcher.exe#000", L"bin\\Launcher.exe", 0, true},
        {L"data\\big.bin#1234", L"data\\big.bin", 1234, true},
        {L"x#12a", L"x", 0, false},
        {L"x#+7", L"x", 7, true},
        {L"x#-7", L"x", 0, false},
        {L"x#", L"x", 0, false},
        {L"no hash", L"no hash", 0, false},
        // A "#" in a folder or file name: the last "#" of the last component counts.
        {L"a#1\\b.txt#002", L"a#1\\b.txt", 2, true},
        {L"a#1\\b.txt", L"a#1\\b.txt", 0, false},
        {L"/opt/Z#9/f#5#010", L"/opt/Z#9/f#5", 10, true},
        // Indexes beyond 4 TiB into a file are not indexes.
        {L"x#99999999999999999999999", L"x", 0, false},
        {L"x#1048575", L"x", 1048575, true},
        {L"x#1048576", L"x", 0, false},
    };
    // An invalid key still yields its path part, with index 0. 1048576 segments of 4 MiB reach 4
    // TiB, so 1048575 is the last index accepted.
    for (const auto& c : cases) {
        const SegmentKeyParts parts = ParseSegmentKey(c.key);
        EXPECT_EQ(parts.path, c.path) << c.key;
        EXPECT_EQ(parts.index, c.index) << c.key;
        EXPECT_EQ(parts.indexValid, c.valid) << c.key;
    }
    EXPECT_EQ(SegmentCount(0), 0u);
    EXPECT_EQ(SegmentCount(SEGMENT_SIZE), 1u);
    EXPECT_EQ(SegmentCount(SEGMENT_SIZE + 1), 2u);
    // SegmentCount rounds up, with 0 for an empty file; 5 GiB in 1280 segments puts SEGMENT_SIZE
    // at 4 MiB.
    EXPECT_EQ(SegmentCount(5ull << 30), 1280u);
}

TEST(MatchWildcard, Cases)
{
    const struct
    {
        const wchar_t* pattern;
        const wchar_t* text;
        bool match;
    } cases[] = {
        {L"unins000.exe", L"unins000.exe", true},
        {L"unins000.exe", L"unins000.exe.bak", false},
        {L"unins000.exe", L"xunins000.exe", false},
        {L"unins000.exe", L"Unins000.exe", false},
        {L"*.log", L"a.log", true},
        {L"*.log", L"x\\y.log", true},
        {L"*.log", L"a.log.txt", false},
        {L"a*b", L"aXbYb", true},
        {L"a*b", L"aXbY", false},
        {L"", L"", true},
        {L"", L"a", false},
        {L"*", L"", true},
        {L"**", L"anything", true},
        {L"a**b", L"ab", true},
        {L"*ab", L"aab", true},
        {L"a*b*c", L"abXbYc", true},
        {L"a*b*c", L"abXbY", false},
        {L"?", L"a", false}, // no single-character wildcard
        {L"?", L"?", true},
    };
    for (const auto& c : cases) {
        // Matching covers the whole text and is case-sensitive. "*" may match nothing or span
        // backslashes, and no other character is special.
        EXPECT_EQ(MatchWildcard(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
    }
    // Many stars against a long text that almost matches stays quick (no exponential backtracking).
    EXPECT_FALSE(MatchWildcard(L"*a*a*a*a*a*a*a*a*a*a*b", std::wstring(5000, L'a')));
    // IsExcluded holds when any one pattern matches the relative path.
    EXPECT_TRUE(IsExcluded({L"repair.cks", L"*.log"}, L"logs\\x.log"));
    EXPECT_FALSE(IsExcluded({L"repair.cks", L"*.log"}, L"logs\\x.txt"));
}

TEST(ReadFileSegment, SegmentsAtEveryPositionOfAFile)
{
    TestSupport::ScratchDirectory scratch;
    std::string contents(SEGMENT_SIZE + 10, 'a');
    // The single 'b' is the first byte of segment 1, so reading #001 checks the offset.
    contents[SEGMENT_SIZE] = 'b';
    const std::wstring path = TestSupport::Wide(scratch.WriteFile("f.bin", contents));

    std::vector<uint8_t> data;
    ASSERT_TRUE(ReadFileSegment(path + L"#000", data));
    EXPECT_EQ(data.size(), SEGMENT_SIZE);
    ASSERT_TRUE(ReadFileSegment(path + L"#001", data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "b" + std::string(9, 'a'));

    testing::internal::CaptureStdout();
    // The file has two segments, so #003 starts past its end; the call returns false and prints a
    // message.
    EXPECT_FALSE(ReadFileSegment(path + L"#003", data));
    EXPECT_FALSE(ReadFileSegment(TestSupport::Wide(scratch / "missing") + L"#000", data));
    // SegmentChecksum prints its progress line even for a missing file, and returns 0.
    EXPECT_EQ(SegmentChecksum(TestSupport::Wide(scratch / "missing") + L"#000"), 0u);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ReadFileSegment> segment past end of file for: "), std::string::npos) << out;
    EXPECT_NE(out.find("ReadFileSegment> unabled to open file: "), std::string::npos) << out;
    EXPECT_NE(out.find(" Checksum " + scratch / "missing" + "#000 ..\n"), std::string::npos) << out;
}

TEST(ReadFileSegment, OffsetsBeyondFourGibibytes)
{
    // A sparse file of 4 GiB and a few bytes: segment 1024 starts exactly at 4 GiB.
    TestSupport::ScratchDirectory scratch;
    const std::string path = scratch / "huge.bin";
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Computed in off_t because 1024 × 4194304 is 2^32, which would wrap in 32-bit arithmetic.
    const off_t offset = off_t(1024) * off_t(SEGMENT_SIZE);
    // Everything before 4 GiB is left unwritten, so segment 1024 holds just the 4 written bytes.
    ASSERT_EQ(::pwrite(fd, "tail", 4, offset), 4);
    ::close(fd);

    std::vector<uint8_t> data;
    ASSERT_TRUE(ReadFileSegment(TestSupport::Wide(path) + L"#1024", data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "tail");
    EXPECT_EQ(SegmentChecksum(TestSupport::Wide(path) + L"#1024"), ComputeSegmentChecksum("tail", 4));
}

} // namespace
