/*
 * Checks UpdateUninstallLog and ExtendUninstallLog, which add one delete record per path listed in
 * the patch folder's addedFiles.txt to the uninstaller log unins000.dat, placed just before the
 * log's final 28-byte closing record. The helpers build logs framed as the installer frames them
 * (MakeLog) and verify results on their own (ParseLog), so expectations never rely on the code
 * under test. Tests cover record placement across block boundaries, the three widths of the path
 * length field, logs that fail any check, missing inputs, write failures and a symbolic link at
 * the temporary name. After each of the UpdateUninstallLog tests that check for it, the temporary
 * file unins000_temp.dat must not remain.
 */
#include "patch/UninstallLog.h"

#include "kernel/StatusMessage.h"
#include "support/ScratchDirectory.h"
#include "support/StatusRecorder.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>

using namespace VexaPatch;

using namespace TestSupport;

namespace {

// The fixed header: offset 324 holds the record count, 328 the end offset (the file size) and 444
// a CRC-32 of bytes 0 to 443.
constexpr size_t HEADER = 448;
// Largest payload of one block; every block but the last carries exactly this many bytes.
constexpr size_t BLOCK = 4096;

// Plain zlib CRC-32 of a byte range, starting from 0.
uint32_t Crc(const std::string& bytes, size_t offset, size_t size)
{
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + offset), static_cast<uInt>(size)));
}

// Reads a little-endian 32-bit value by folding bytes from the highest offset down; bytes 01 02 00
// 00 give 0x201.
uint32_t Load(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// Writes the low byte first, matching Load.
void Store(std::string& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

std::string U32(uint32_t value)
{
    std::string bytes(4, '\0');
    Store(bytes, 0, value);
    return bytes;
}

// Record data of `size` bytes whose last 28 bytes play the closing record.
std::string MakeRecords(size_t size)
{
    // Filled from a linear congruential sequence seeded by the size, so equal sizes give equal
    // data while neighbouring bytes differ.
    std::string records(size, '\0');
    uint32_t seed = static_cast<uint32_t>(size) * 2654435761u + 1;
    for (char& c : records) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    // The last 28 bytes get the values 0xC0 + i % 28 by absolute index, so an insertion at the
    // wrong offset splits them visibly; with fewer than 28 bytes every byte gets them.
    for (size_t i = size >= 28 ? size - 28 : 0; i < size; ++i)
        records[i] = static_cast<char>(0xC0 + (i % 28));
    return records;
}

// A log as the installer writes it: header, then the records in blocks of 4096 bytes, the last
// one not empty; the end offset is the file's size.
std::string MakeLog(const std::string& records, uint32_t recordCount)
{
    // Only the identifier, the name at 64, the count, the end offset and the checksum are filled
    // in; the rest of the header stays zero.
    std::string log(HEADER, '\0');
    const std::string id = "Inno Setup Uninstall Log (b)";
    log.replace(0, id.size(), id);
    log.replace(64, 7, "Zenthra");
    Store(log, 324, recordCount);
    size_t offset = 0;
    // A do-while, so at least one block is written; 100 bytes give one frame of 12+100, BLOCK+10
    // give a full block and a 10-byte one.
    do {
        const size_t size = std::min(BLOCK, records.size() - offset);
        // Each frame starts with the payload size, its bitwise complement and the payload's CRC,
        // then the payload.
        log += U32(static_cast<uint32_t>(size)) + U32(~static_cast<uint32_t>(size)) +
               U32(Crc(records, offset, size));
        log.append(records, offset, size);
        offset += size;
    } while (offset < records.size());
    // The end offset is stored before the header checksum, because the checksum at 444 covers it.
    Store(log, 328, static_cast<uint32_t>(log.size()));
    Store(log, 444, Crc(log, 0, 444));
    return log;
}

// Checks every frame of a log and returns its record data.
::testing::AssertionResult ParseLog(const std::string& log, std::string& records)
{
    // Mirrors MakeLog's framing in reverse; any mismatch is reported with its byte position.
    records.clear();
    if (log.size() < HEADER || Crc(log, 0, 444) != Load(log, 444))
        return ::testing::AssertionFailure() << "header checksum";
    size_t position = HEADER;
    while (position < log.size()) {
        const uint32_t size = Load(log, position);
        // A zero or oversized size, or a complement that does not match, rejects the frame before
        // its checksum is read.
        if (size == 0 || size > BLOCK || Load(log, position + 4) != ~size)
            return ::testing::AssertionFailure() << "block size at " << position;
        if (Crc(log, position + 12, size) != Load(log, position + 8))
            return ::testing::AssertionFailure() << "block checksum at " << position;
        records.append(log, position + 12, size);
        position += 12 + size;
        // Only the final block may be shorter than BLOCK; a short block anywhere else fails.
        if (size < BLOCK && position != log.size())
            return ::testing::AssertionFailure() << "short block before the end at " << position;
    }
    if (position != log.size())
        return ::testing::AssertionFailure() << "trailing bytes";
    return ::testing::AssertionSuccess();
}

// Builds the delete record the tests expect: type bytes 0x82 0x00, a zero 32-bit field, the data
// size, the length field, the path and a 0xFF terminator.
std::string DeleteFileRecord(const std::string& path)
{
    std::string lengthField;
    // Lengths up to 252 fit in one byte, up to 65535 take 0xFD and two little-endian bytes, longer
    // ones 0xFE and four bytes; a 300-byte path gives FD 2C 01.
    if (path.size() <= 252)
        lengthField = std::string(1, static_cast<char>(path.size()));
    else if (path.size() <= 65535)
        lengthField =
            std::string("\xFD") + static_cast<char>(path.size()) + static_cast<char>(path.size() >> 8);
    else
        lengthField = "\xFE" + U32(static_cast<uint32_t>(path.size()));
    // The data size counts length field, path and terminator: a 17-byte path gives 1+17+1 = 19.
    return std::string("\x82\x00", 2) + U32(0) +
           U32(static_cast<uint32_t>(lengthField.size() + path.size() + 1)) + lengthField + path + "\xFF";
}

std::string AddedList(const std::vector<std::string>& paths)
{
    std::string list;
    // Each entry is the path followed by a line of 32 ones and a line of 32 zeros, every line
    // ended by CRLF.
    for (const std::string& path : paths)
        list += path + "\r\n" + std::string(32, '1') + "\r\n" + std::string(32, '0') + "\r\n";
    return list;
}

class UninstallLogTest : public ::testing::Test
{
protected:
    // Paths of the installation folder and of files inside it, under the scratch directory.
    std::string Install(const std::string& relative = "") const
    {
        return relative.empty() ? m_root / "install" : m_root / ("install/" + relative);
    }
    std::wstring InstallWide() const { return Wide(Install()); }
    std::wstring PatchWide() const { return m_root.WidePath("patch"); }
    std::string LogPath() const { return Install("unins000.dat"); }
    // Creates the install and patch folders before each test; the log and addedFiles.txt are
    // written by the tests themselves.
    void SetUp() override
    {
        std::filesystem::create_directories(Install());
        std::filesystem::create_directories(m_root / "patch");
    }

    ScratchDirectory m_root;
};

} // namespace

TEST_F(UninstallLogTest, AddsOneDeleteRecordBeforeTheClosingRecord)
{
    // 100 bytes fit in one block, so the closing record starts at offset 72 and the new record
    // goes there.
    const std::string oldRecords = MakeRecords(100);
    const std::string log = MakeLog(oldRecords, 7);
    WriteWholeFile(LogPath(), log);
    WriteWholeFile(m_root / "patch/addedFiles.txt", AddedList({"Builtin\\route.ka"}));

    ASSERT_TRUE(UpdateUninstallLog(InstallWide(), PatchWide()));
    const std::string updated = ReadWholeFile(LogPath());
    std::string records;
    ASSERT_TRUE(ParseLog(updated, records));
    // The installation path gets "/" before the relative path, which keeps its own separators.
    const std::string record = DeleteFileRecord(Install() + "/Builtin\\route.ka");
    // Old bytes up to offset 72, the new record, then the 28-byte closing record.
    EXPECT_EQ(records, oldRecords.substr(0, 72) + record + oldRecords.substr(72));
    // Byte 10 follows the 2 type bytes and two 4-byte fields; "/Builtin\route.ka" is 17
    // characters, so the field is the install path's length plus 17.
    EXPECT_EQ(static_cast<unsigned char>(record[10]), Install().size() + 17); // one-byte length field
    // The count goes from 7 to 8, one per added path.
    EXPECT_EQ(Load(updated, 324), 8u);
    EXPECT_EQ(Load(updated, 328), updated.size());
    // Bytes before the count and between the end offset and the checksum are carried over
    // unchanged.
    EXPECT_EQ(updated.substr(0, 324), log.substr(0, 324));
    EXPECT_EQ(updated.substr(332, 112), log.substr(332, 112));
    EXPECT_FALSE(std::filesystem::exists(Install("unins000_temp.dat")));
}

TEST_F(UninstallLogTest, KeepsBlocksWholeAtEveryBoundary)
{
    // Record data sizes around block boundaries: the closing record inside one block, ending
    // exactly at a boundary, or split over two blocks (last block shorter than 28 bytes).
    const size_t sizes[] = {28,         100,        4000,      BLOCK,        BLOCK + 10,
                            BLOCK + 27, BLOCK + 28, 2 * BLOCK, 3 * BLOCK - 5};
    // One record, and sixty records that together add at least 2000 bytes.
    const size_t addedCounts[] = {1, 60};
    for (size_t size : sizes) {
        for (size_t count : addedCounts) {
            SCOPED_TRACE("record bytes " + std::to_string(size) + ", added " + std::to_string(count));
            const std::string oldRecords = MakeRecords(size);
            const std::string log = MakeLog(oldRecords, 3);
            WriteWholeFile(LogPath(), log);
            std::vector<std::string> paths;
            // Everything before the closing record, then each new record in list order, then the
            // closing record.
            std::string expected = oldRecords.substr(0, size - 28);
            for (size_t i = 0; i < count; ++i) {
                paths.push_back("Builtin\\added_file_" + std::to_string(i) + ".ka");
                expected += DeleteFileRecord(Install() + "/" + paths.back());
            }
            expected += oldRecords.substr(size - 28);
            WriteWholeFile(m_root / "patch/addedFiles.txt", AddedList(paths));

            ASSERT_TRUE(UpdateUninstallLog(InstallWide(), PatchWide()));
            const std::string updated = ReadWholeFile(LogPath());
            std::string records;
            ASSERT_TRUE(ParseLog(updated, records));
            EXPECT_EQ(records, expected);
            // The count starts at 3 and grows by one per path.
            EXPECT_EQ(Load(updated, 324), 3 + count);
            EXPECT_EQ(Load(updated, 328), updated.size());
            // Blocks wholly before the closing record are unchanged, byte for byte.
            const size_t untouched = HEADER + (size - 28) / BLOCK * (BLOCK + 12);
            EXPECT_EQ(updated.substr(HEADER, untouched - HEADER), log.substr(HEADER, untouched - HEADER));
        }
    }
}

TEST(UninstallLog, LengthFieldGrowsWithThePath)
{
    // 50 bytes of records: the closing record occupies offsets 22 to 49 and the new record is
    // inserted at 22.
    const std::string log = MakeLog(MakeRecords(50), 1);
    // Each width of the length field is tried on both sides of its limits.
    for (size_t length : {size_t(252), size_t(253), size_t(300), size_t(65535), size_t(65536)}) {
        const std::string path(length, 'p');
        std::string extended;
        std::wstring fault;
        // ExtendUninstallLog takes the log bytes and paths directly, without the file system.
        ASSERT_TRUE(ExtendUninstallLog(log, {path}, extended, fault)) << length;
        std::string records;
        ASSERT_TRUE(ParseLog(extended, records));
        // The new record is what lies between the 22 old bytes and the 28-byte closing record.
        const std::string record = records.substr(22, records.size() - 50);
        EXPECT_EQ(record, DeleteFileRecord(path)) << length;
        // The data size at offset 6 is the path plus a terminator and a 1-, 3- or 5-byte length
        // field: 252 gives 254, 253 gives 257, 65536 gives 65542.
        const uint32_t dataSize = Load(record, 6);
        EXPECT_EQ(dataSize, length + (length <= 252 ? 2 : length <= 65535 ? 4 : 6)) << length;
    }
}

TEST_F(UninstallLogTest, LogsItDoesNotUnderstandAreLeftByteIdentical)
{
    // BLOCK+100 bytes give two blocks, so damage can be placed in either.
    const std::string good = MakeLog(MakeRecords(BLOCK + 100), 5);
    // Flipping bit 0x40 of one byte changes it while keeping the length.
    auto corrupt = [&](size_t offset) {
        std::string log = good;
        log[offset] = static_cast<char>(log[offset] ^ 0x40);
        return log;
    };
    // One short block repeated after the header; the header checksum is redone so only the block
    // order is wrong.
    std::string shortMiddle = MakeLog(MakeRecords(100), 1); // a short block followed by another
    shortMiddle += shortMiddle.substr(HEADER);
    Store(shortMiddle, 444, Crc(shortMiddle, 0, 444));
    std::string oversized = good;
    // Size and complement agree, so only the 4096 limit rejects this frame.
    Store(oversized, HEADER, 5000);
    Store(oversized, HEADER + 4, ~5000u);
    // Each case fails one check: the header checksum, a block's data or complement, a cut inside a
    // payload or frame header, no block or no full header, records shorter than the closing
    // record, a short block before the end, or a size over BLOCK.
    const std::pair<const char*, std::string> cases[] = {
        {"header checksum", corrupt(10)},
        {"block data", corrupt(HEADER + 12 + 5)},
        {"block complement", corrupt(HEADER + 5)},
        {"last block data", corrupt(good.size() - 3)},
        {"cut inside a block", good.substr(0, good.size() - 7)},
        {"cut inside a block header", good.substr(0, HEADER + BLOCK + 12 + 5)},
        {"header only", good.substr(0, HEADER)},
        {"shorter than a header", good.substr(0, 100)},
        {"empty", ""},
        {"no closing record", MakeLog(MakeRecords(27), 1)},
        {"short block in the middle", shortMiddle},
        {"block larger than 4096", oversized},
    };
    WriteWholeFile(m_root / "patch/addedFiles.txt", AddedList({"new.txt"}));
    for (const auto& [what, log] : cases) {
        WriteWholeFile(LogPath(), log);
        StatusRecorder status;
        // Such logs are not an error: the step still succeeds but warns and leaves the file as it
        // was.
        EXPECT_TRUE(UpdateUninstallLog(InstallWide(), PatchWide())) << what;
        EXPECT_EQ(ReadWholeFile(LogPath()), log) << what;
        EXPECT_TRUE(status.Has(StatusWarning, L"was not updated")) << what;
        EXPECT_FALSE(std::filesystem::exists(Install("unins000_temp.dat"))) << what;
    }
}

TEST_F(UninstallLogTest, NothingToDoLeavesEverythingAlone)
{
    const std::string log = MakeLog(MakeRecords(100), 2);
    WriteWholeFile(LogPath(), log);
    {
        // Without addedFiles.txt an error message is sent, yet the step still returns true.
        StatusRecorder status; // no addedFiles.txt: its message, and nothing else
        EXPECT_TRUE(UpdateUninstallLog(InstallWide(), PatchWide()));
        EXPECT_TRUE(status.Has(StatusError, L"Could not open: "));
    }
    // An empty list leaves the log byte-identical.
    WriteWholeFile(m_root / "patch/addedFiles.txt", "");
    EXPECT_TRUE(UpdateUninstallLog(InstallWide(), PatchWide()));
    EXPECT_EQ(ReadWholeFile(LogPath()), log);

    // With no log there is nothing to extend, and neither a log nor a temporary file is created.
    std::filesystem::remove(LogPath());
    WriteWholeFile(m_root / "patch/addedFiles.txt", AddedList({"new.txt"}));
    EXPECT_TRUE(UpdateUninstallLog(InstallWide(), PatchWide()));
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
    EXPECT_FALSE(std::filesystem::exists(Install("unins000_temp.dat")));
}

TEST_F(UninstallLogTest, FailuresLeaveTheLogByteIdentical)
{
    const std::string log = MakeLog(MakeRecords(300), 2);
    WriteWholeFile(LogPath(), log);

    // A damaged added-files list fails the step.
    WriteWholeFile(m_root / "patch/addedFiles.txt", AddedList({"..\\outside.txt"}));
    // A path climbing out of the installation with ".." makes the step fail without touching the
    // log.
    EXPECT_FALSE(UpdateUninstallLog(InstallWide(), PatchWide()));
    EXPECT_EQ(ReadWholeFile(LogPath()), log);

    // The new log cannot be written: a directory stands where it would go.
    WriteWholeFile(m_root / "patch/addedFiles.txt", AddedList({"new.txt"}));
    // A directory under the temporary name makes writing the new log fail; the directory itself is
    // left in place.
    std::filesystem::create_directory(Install("unins000_temp.dat"));
    EXPECT_FALSE(UpdateUninstallLog(InstallWide(), PatchWide()));
    EXPECT_EQ(ReadWholeFile(LogPath()), log);
    EXPECT_TRUE(std::filesystem::is_directory(Install("unins000_temp.dat")));
}

TEST_F(UninstallLogTest, LinkUnderTheTemporaryNameIsNotFollowed)
{
    const std::string log = MakeLog(MakeRecords(300), 2);
    WriteWholeFile(LogPath(), log);
    WriteWholeFile(m_root / "outside.dat", "precious");
    // A symbolic link under the temporary name points at a file outside the installation.
    std::filesystem::create_symlink(m_root / "outside.dat", Install("unins000_temp.dat"));
    WriteWholeFile(m_root / "patch/addedFiles.txt", AddedList({"new.txt"}));

    ASSERT_TRUE(UpdateUninstallLog(InstallWide(), PatchWide()));
    // The link's target keeps its content, yet the log is still updated: the count goes from 2 to
    // 3.
    EXPECT_EQ(ReadWholeFile(m_root / "outside.dat"), "precious");
    std::string records;
    EXPECT_TRUE(ParseLog(ReadWholeFile(LogPath()), records));
    EXPECT_EQ(Load(ReadWholeFile(LogPath()), 324), 3u);
}

TEST_F(UninstallLogTest, ReadOnlyLogIsLeftAloneWithAWarning)
{
    const std::string log = MakeLog(MakeRecords(100), 2);
    WriteWholeFile(LogPath(), log);
    WriteWholeFile(m_root / "patch/addedFiles.txt", AddedList({"new.txt"}));
    // The scratch tree goes to the unprivileged user, and the log is then made read-only for
    // everyone.
    GiveToUnprivilegedUser(m_root.Path());
    std::filesystem::permissions(LogPath(), std::filesystem::perms::owner_read |
                                                std::filesystem::perms::group_read |
                                                std::filesystem::perms::others_read);
    // The lambda's result decides the unprivileged run: the step must succeed and send this
    // warning.
    EXPECT_TRUE(RunUnprivileged([&] {
        StatusRecorder status;
        return UpdateUninstallLog(InstallWide(), PatchWide()) &&
               status.Has(StatusWarning, L"The uninstaller data " + Wide(LogPath()) +
                                             L" cannot be written; it was not updated.");
    }));
    EXPECT_EQ(ReadWholeFile(LogPath()), log);
}
