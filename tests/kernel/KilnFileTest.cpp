/*
 * Tests Kiln::File in plain and compressed modes, its FileEx exceptions, and BytePairDecode on its
 * own. Helpers make repetitive log text that compresses well and seeded random bytes that do not,
 * write them through File in pieces of a chosen size, and read them back. The compressed layout
 * the tests check is an 8-byte fixed header, a 4-byte little-endian total length, and then blocks.
 * Each block has a 2-byte little-endian header whose top bit marks stored bytes and whose low bits
 * give the byte count. Damaged input must end in a FileEx thrown from Open or Read.
 */
#include "kernel/BytePairEncoding.h"
#include "kernel/KilnException.h"
#include "kernel/KilnFile.h"

#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <random>
#include <string>
#include <vector>

namespace {

using Kiln::File;

// Builds lines that repeat with small changes, then cuts the text to exactly size bytes, possibly
// partway through a line.
std::string LogText(size_t size)
{
    std::string text;
    for (int line = 0; text.size() < size; ++line)
        text += "[" + std::to_string(line % 977) + "] Engine channel: asset page " +
                std::to_string((line * 37) % 1000) + " loaded\r\n";
    text.resize(size);
    return text;
}

std::string RandomBytes(size_t size, unsigned seed)
{
    // A fixed seed makes each call give the same bytes.
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng() & 0xFF);
    return bytes;
}

// Writes data in pieces of pieceSize bytes; the last piece takes whatever is left. An ASSERT
// failure here returns only from this helper.
void WriteCompressed(const std::string& path, const std::string& data, size_t pieceSize)
{
    File file;
    ASSERT_TRUE(file.Open(path, File::MODE_WRITE_COMPRESSED));
    for (size_t pos = 0; pos < data.size(); pos += pieceSize) {
        const auto n = static_cast<uint32_t>(std::min(pieceSize, data.size() - pos));
        ASSERT_EQ(file.Write(data.data() + pos, n), n);
    }
    // Close finishes the file; the round-trip test shows it is written to a temporary file and
    // renamed into place.
    file.Close();
}

std::string ReadCompressed(const std::string& path)
{
    File file;
    EXPECT_TRUE(file.Open(path, File::MODE_READ_COMPRESSED));
    // In compressed read mode, Length reports the uncompressed size.
    std::string out(static_cast<size_t>(file.Length()), '\0');
    EXPECT_EQ(file.Read(out.data(), static_cast<uint32_t>(out.size())), out.size());
    char extra;
    // A read at the end returns 0, which shows there is no extra data after the length the header
    // claims.
    EXPECT_EQ(file.Read(&extra, 1), 0u);
    return out;
}

std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    // Collects entry names other than "." and "..", in the order readdir gives them.
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

TEST(KilnExceptionTest, ClassesNameThemselvesAndCopyTheirFields)
{
    const std::string longReason(400, 'r');
    // The reason is cut to its first 255 characters. With no call stack captured, a fixed text is
    // reported.
    Kiln::FileEx fileEx("KernelStandard\\File", 2130, longReason.c_str());
    const Kiln::Exception& asBase = fileEx;
    EXPECT_STREQ(asBase.ClassName(), "File");
    EXPECT_EQ(std::string(asBase.Reason()), longReason.substr(0, 255));
    EXPECT_STREQ(asBase.CallStack(), "No call stack available\r\n");
    EXPECT_FALSE(asBase.IsReported());

    ZenthraEx zenthra("Game.cpp", 7, "boom");
    zenthra.SetReported();
    // A copy keeps the reason, the reported flag, the source line and the source file.
    ZenthraEx copy(zenthra);
    EXPECT_STREQ(copy.ClassName(), "Zenthra Error");
    EXPECT_STREQ(copy.Reason(), "boom");
    EXPECT_TRUE(copy.IsReported());
    EXPECT_EQ(copy.SourceLine(), 7);
    EXPECT_STREQ(copy.SourceFile(), "Game.cpp");
    // The base class names itself "Unknown".
    EXPECT_STREQ(Kiln::Exception("a", 1, "b").ClassName(), "Unknown");
}

TEST(KilnFileTest, MisuseThrowsFileExWithItsReason)
{
    TestSupport::ScratchDirectory dir;
    const std::string plain = dir.WriteFile("plain.txt", "abc");
    // Returns the reason plus "@" plus the source line of the throw, so both the message and where
    // it was thrown are checked.
    auto reasonOf = [](auto action) -> std::string {
        try {
            action();
        } catch (const Kiln::FileEx& e) {
            return std::string(e.Reason()) + "@" + std::to_string(e.SourceLine());
        }
        return "no exception";
    };
    File closed;
    EXPECT_EQ(reasonOf([&] { closed.Write("x", 1); }), "Write() File not open@2130");
    File reading;
    ASSERT_TRUE(reading.Open(plain, File::MODE_READ));
    EXPECT_EQ(reasonOf([&] { reading.Write("x", 1); }), "Write() File not open for writing@2134");
    File compressing;
    ASSERT_TRUE(compressing.Open(dir / "out.log", File::MODE_WRITE_COMPRESSED));
    EXPECT_EQ(reasonOf([&] { compressing.Seek(0); }), "Seek() Can't seek writing compressed file@2336");
    // Opening a plain file in compressed read mode throws from Open. Only the "Open()" prefix of
    // the reason is compared.
    EXPECT_EQ(reasonOf([&] { File f; f.Open(plain, File::MODE_READ_COMPRESSED); }).substr(0, 6), "Open()");
}

TEST(KilnFileTest, PlainFileBuffersWritesAndReadsBack)
{
    TestSupport::ScratchDirectory dir;
    const std::string data = LogText(50000);
    {
        File file;
        // OpenCount counts open Files across the process, so the test compares it with its value
        // before this Open, not with 0.
        const int before = File::OpenCount();
        ASSERT_TRUE(file.Open(dir / "plain.log", File::MODE_WRITE));
        EXPECT_EQ(File::OpenCount(), before + 1);
        // Small writes fill the buffer; one large write goes straight to the file.
        ASSERT_EQ(file.Write(data.data(), 100), 100u);
        ASSERT_EQ(file.Write(data.data() + 100, 20000), 20000u);
        ASSERT_EQ(file.Write(data.data() + 20100, 29900), 29900u);
        // Seeks back into data already written and replaces one byte. The length stays 50000.
        file.Seek(5);
        ASSERT_EQ(file.Write("#", 1), 1u);
        EXPECT_EQ(file.Length(), data.size());
        file.Close();
        EXPECT_EQ(File::OpenCount(), before);
    }
    std::string expected = data;
    expected[5] = '#';
    EXPECT_EQ(TestSupport::ReadWholeFile(dir / "plain.log"), expected);

    File file;
    ASSERT_TRUE(file.Open(dir / "plain.log", File::MODE_READ));
    // Asking for 20000 bytes at offset 40000 of a 50000-byte file returns the 10000 that remain.
    file.Seek(40000);
    std::string tail(20000, '\0');
    ASSERT_EQ(file.Read(tail.data(), 20000), 10000u);
    EXPECT_EQ(tail.substr(0, 10000), expected.substr(40000));
}

TEST(KilnFileTest, CompressedRoundTrips)
{
    struct Case {
        const char* name;
        std::string data;
        size_t pieceSize;
    };
    // Data and piece sizes are chosen around BUFFER_SIZE: empty input, exactly one chunk, three
    // chunks and one byte, writes larger than a chunk, random bytes that do not shrink, and long
    // runs of one byte.
    const Case cases[] = {
        {"empty", "", 1},
        {"one byte", "x", 1},
        {"one chunk", LogText(File::BUFFER_SIZE), 999},
        {"short last chunk", LogText(3 * File::BUFFER_SIZE + 1), 4096},
        {"many chunks, large writes", LogText(300000), 70000},
        {"incompressible", RandomBytes(2 * File::BUFFER_SIZE + 77, 1), 5000},
        {"all byte values, runs", std::string(40000, '\0') + RandomBytes(300, 2) + std::string(5000, 'a'), 123},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::ScratchDirectory dir;
        const std::string path = dir / "engine.log";
        WriteCompressed(path, c.data, c.pieceSize);
        // Only the converted file is left in the folder: the temporary file was renamed over it.
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"engine.log"});
        const std::string stored = TestSupport::ReadWholeFile(path);
        ASSERT_GE(stored.size(), 12u);
        EXPECT_EQ(stored.substr(0, 8), std::string("CFIL\x01\x01\0\0", 8));
        // Little-endian total length. The top byte is widened to uint32_t before its 24-bit shift
        // so the shift cannot overflow int.
        const uint32_t length = static_cast<uint8_t>(stored[8]) | static_cast<uint8_t>(stored[9]) << 8 |
                                static_cast<uint8_t>(stored[10]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(stored[11])) << 24;
        EXPECT_EQ(length, c.data.size());
        EXPECT_EQ(ReadCompressed(path), c.data);
    }
}

TEST(KilnFileTest, CompressedFormatStoresWhatDoesNotShrink)
{
    TestSupport::ScratchDirectory dir;
    // One full chunk of log text compresses into a packed block. The 100 random bytes make a
    // second chunk that is kept stored.
    const std::string text = LogText(File::BUFFER_SIZE);
    const std::string noise = RandomBytes(100, 3);
    WriteCompressed(dir / "a.log", text + noise, 50000);
    const std::string stored = TestSupport::ReadWholeFile(dir / "a.log");
    // The first block header sits right after the 12-byte file header. Its top bit must be clear,
    // which marks a packed block.
    const unsigned first = static_cast<uint8_t>(stored[12]) | static_cast<uint8_t>(stored[13]) << 8;
    ASSERT_EQ(first & 0x8000u, 0u);
    EXPECT_LT(first, text.size() / 2) << "log text shrinks";
    // Each block is a 2-byte header followed by its payload, so the second header starts at 14 +
    // first.
    const size_t second = 14 + first;
    const unsigned header = static_cast<uint8_t>(stored[second]) | static_cast<uint8_t>(stored[second + 1]) << 8;
    // 0x8000 | 100: a stored block whose payload is the 100 random bytes as they were written.
    EXPECT_EQ(header, 0x8000u | 100u);
    EXPECT_EQ(stored.substr(second + 2), noise);
    EXPECT_EQ(stored.size(), second + 2 + 100);
}

TEST(KilnFileTest, CompressedReadingSeeks)
{
    TestSupport::ScratchDirectory dir;
    std::string data = LogText(5 * File::BUFFER_SIZE + 300);
    // Random bytes placed at the start of the third chunk force a stored block between packed
    // ones.
    data.replace(2 * File::BUFFER_SIZE, 5000, RandomBytes(5000, 4)); // a stored chunk among packed ones
    WriteCompressed(dir / "s.log", data, 8000);

    File file;
    ASSERT_TRUE(file.Open(dir / "s.log", File::MODE_READ_COMPRESSED));
    // Positions come in no order, so some seeks go backward. They include points near chunk
    // boundaries and the very end, where the read returns 0.
    const uint64_t positions[] = {70000, 10, 2 * File::BUFFER_SIZE + 1, File::BUFFER_SIZE - 3,
                                  5 * File::BUFFER_SIZE + 250, 0, data.size()};
    for (uint64_t pos : positions) {
        SCOPED_TRACE(pos);
        file.Seek(pos);
        std::string piece(100, '\0');
        const uint32_t n = file.Read(piece.data(), 100);
        ASSERT_EQ(n, std::min<uint64_t>(100, data.size() - pos));
        EXPECT_EQ(piece.substr(0, n), data.substr(pos, n));
        EXPECT_EQ(file.Tell(), pos + n);
    }
}

TEST(KilnFileTest, DamagedCompressedFilesEndTheReadWithFileEx)
{
    TestSupport::ScratchDirectory dir;
    const std::string data = LogText(2 * File::BUFFER_SIZE + 500);
    WriteCompressed(dir / "good.log", data, 4096);
    const std::string good = TestSupport::ReadWholeFile(dir / "good.log");
    // Payload length of the first block, used below to find its last byte.
    const size_t firstLength = static_cast<uint8_t>(good[12]) | static_cast<uint8_t>(good[13]) << 8;

    auto withHeader = [&](unsigned header) {
        std::string s = good;
        s[12] = static_cast<char>(header & 0xFF);
        s[13] = static_cast<char>(header >> 8);
        return s;
    };
    std::string longer = good;
    // Byte 9 is the second byte of the length, so adding 1 raises the claimed length by 256.
    longer[9] = static_cast<char>(longer[9] + 1); // claims 256 more bytes than the blocks hold
    std::string endless = good;
    // Setting the top length byte to 0x7F makes the claimed length far larger than the data.
    endless[11] = 0x7F;
    std::string badTable = good;
    badTable[14] = 0;                              // table: one entry for value 0 ...
    badTable[15] = 0;                              // ... 0 -> (0, 0) expands into itself
    badTable[16] = 0;
    std::string shortBlock = good;
    // Flips bits in the last byte of the first block's payload.
    shortBlock[14 + firstLength - 1] ^= 0x5A;      // the block decodes to another length or fails

    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"truncated header", good.substr(0, 10)},
        {"wrong version", std::string(good).replace(4, 1, "\x02")},
        {"block claims more than a chunk (stored)", withHeader(0x8000u | (File::BUFFER_SIZE + 1))},
        {"block claims more than a chunk (packed)", withHeader(File::BUFFER_SIZE + 1)},
        {"block past the end of the file", withHeader(static_cast<unsigned>(good.size()))},
        {"length beyond the blocks", longer},
        {"huge length", endless},
        {"trailing bytes", good + "xyz"},
        {"truncated blocks", good.substr(0, good.size() - 10)},
        {"self-referencing pair", badTable},
        {"corrupted block", shortBlock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.WriteFile("bad.log", c.bytes);
        bool threw = false;
        try {
            File file;
            // Every case must throw. Open returning false without an exception fails the test.
            if (file.Open(path, File::MODE_READ_COMPRESSED)) {
                // The buffer is larger than the real data so the read tries to go past every
                // block.
                std::string out(data.size() + 1000, '\0');
                file.Read(out.data(), static_cast<uint32_t>(out.size()));
            }
        } catch (const Kiln::FileEx&) {
            threw = true;
        }
        EXPECT_TRUE(threw);
    }
}

TEST(KilnFileTest, BytePairDecoderRefusesTablesThatDoNotDecode)
{
    // Hand-made blocks: pair table, then block length (high byte first), then the block bytes.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t outputSize;
        bool decodes;
    };
    // Skip 65 values, 'A' -> ("a", "b"), skip 127 values, 193 maps to itself, skip the last 62.
    const std::vector<uint8_t> table = {127 + 65, 'a', 'b', 127 + 127, 193, 127 + 62};
    auto with = [](std::vector<uint8_t> head, std::initializer_list<uint8_t> tail) {
        head.insert(head.end(), tail);
        return head;
    };
    // In "one pair" the block length is 0, 2, high byte first, so the block is "AA". Each 'A'
    // expands to "ab", giving the 4 bytes "abab".
    const Case cases[] = {
        {"one pair", with(table, {0, 2, 'A', 'A'}), 4, true},
        {"two blocks", with(with(table, {0, 1, 'A'}), {127 + 127, 127, 127 + 127, 255, 0, 2, 'a', 'b'}), 4, true},
        {"output longer than the chunk", with(table, {0, 2, 'A', 'A'}), 3, false},
        {"output shorter than the chunk", with(table, {0, 2, 'A', 'A'}), 5, false},
        {"pair expands into itself", {127 + 65, 'A', 'b', 127 + 127, 193, 127 + 62, 0, 1, 'A'}, 4, false},
        {"pair feeds itself endless output", {127 + 65, 'a', 'A', 127 + 127, 193, 127 + 62, 0, 1, 'A'}, 16384, false},
        {"skip beyond 256", {127 + 65, 'a', 'b', 127 + 127, 193, 255}, 0, false},
        {"entries beyond 256", {127 + 65, 'a', 'b', 127 + 127, 193, 127, 0, 0}, 0, false},
        {"table cut short", {127 + 65, 'a'}, 0, false},
        {"block length cut short", with(table, {0}), 0, false},
        {"block longer than the input", {127 + 127, 127, 127 + 127, 255, 0, 9, 'x'}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One sentinel byte past the output shows the decoder never writes beyond outputSize, even
        // when decoding fails.
        std::vector<uint8_t> out(c.outputSize + 1, 0xEE);
        EXPECT_EQ(Kiln::BytePairDecode(c.bytes.data(), c.bytes.size(), out.data(), c.outputSize), c.decodes);
        EXPECT_EQ(out[c.outputSize], 0xEE) << "nothing written past the output";
        if (c.decodes) {
            // Every case that decodes produces "abab" in its first four bytes.
            EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "abab");
        }
    }
}

} // namespace
