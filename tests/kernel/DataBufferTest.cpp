/*
 * Exercises the three VexaDataBuffer kinds, a file, a growable memory buffer and a fixed memory
 * block, through their shared interface. It also tests VexaUtil::CopyData and CopyRemaining
 * between them. KINDS builds each kind with the given content, positioned at 0, so the same checks
 * run on all three. Tests index it by position, so its order (file, dynamic, static) must stay.
 * The tests cover round trips and seeks, short transfers, position and size limits, the static
 * factories, file access modes, closed files, switching between reads and writes, and copying in
 * chunks up to the first failure.
 */
#include "kernel/CopyData.h"
#include "kernel/VexaDataBufferFile.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "kernel/VexaDataBufferMemoryStatic.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// A linear congruential generator that keeps bits 16 to 23 of each state, so equal seeds always
// give equal bytes.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed = 1)
{
    std::vector<uint8_t> bytes(size);
    for (auto& byte : bytes) {
        seed = seed * 1103515245 + 12345;
        byte = uint8_t(seed >> 16);
    }
    return bytes;
}

// Makes buffers of each kind, empty or holding given bytes, all positioned at 0.
struct Kind
{
    const char* name;
    std::function<std::unique_ptr<VexaDataBuffer>(const TestSupport::ScratchDirectory&,
                                                  const std::vector<uint8_t>&, size_t room)>
        make;
};

const Kind KINDS[] = {
    {"file",
     [](const TestSupport::ScratchDirectory& dir, const std::vector<uint8_t>& content,
        size_t) -> std::unique_ptr<VexaDataBuffer> {
         // A static counter gives each file buffer a name of its own within the shared directory,
         // across every call.
         static int counter = 0;
         std::string path = dir.Path("buffer" + std::to_string(++counter));
         TestSupport::WriteWholeFile(path, std::string(content.begin(), content.end()));
         // Each char of the path becomes one wchar_t.
         auto buffer = std::make_unique<VexaDataBufferFile>(std::wstring(path.begin(), path.end()),
                                                            ACCESS_MODE_READ_WRITE);
         EXPECT_TRUE(buffer->IsOpen());
         return buffer;
     }},
    {"dynamic",
     [](const TestSupport::ScratchDirectory&, const std::vector<uint8_t>& content,
        size_t) -> std::unique_ptr<VexaDataBuffer> {
         auto buffer = std::make_unique<VexaDataBufferMemoryDynamic>();
         EXPECT_EQ(buffer->WriteData(content.data(), uint32_t(content.size())), VEXARESULT_OK);
         // Writing leaves the position at the end, so the buffer is rewound to meet the
         // positioned-at-0 rule.
         EXPECT_EQ(buffer->SetPosition(0), VEXARESULT_OK);
         return buffer;
     }},
    {"static",
     [](const TestSupport::ScratchDirectory&, const std::vector<uint8_t>& content,
        size_t room) -> std::unique_ptr<VexaDataBuffer> {
         std::vector<uint8_t> block = content;
         // A fixed block cannot grow, so it is padded with zeros up to room; only this kind uses
         // room.
         block.resize(std::max(content.size(), room));
         return VexaDataBufferMemoryStatic::CopyOf(block.data(), uint32_t(block.size()));
     }},
};

TEST(DataBuffer, EveryKindRoundTripsAndSeeks)
{
    TestSupport::ScratchDirectory dir;
    const auto data = Pattern(10000);
    for (const Kind& kind : KINDS) {
        SCOPED_TRACE(kind.name);
        // Room for all 10000 bytes, so the fixed block can take every write below.
        auto buffer = kind.make(dir, {}, data.size());
        ASSERT_EQ(buffer->WriteData(data.data(), 6000), VEXARESULT_OK);
        ASSERT_EQ(buffer->WriteData(data.data() + 6000, 4000), VEXARESULT_OK);
        EXPECT_EQ(buffer->GetPosition(), 10000u);
        EXPECT_EQ(buffer->GetSize(), 10000u);

        std::vector<uint8_t> back(10000);
        ASSERT_EQ(buffer->SetPosition(0), VEXARESULT_OK);
        ASSERT_EQ(buffer->ReadData(back.data(), 10000), VEXARESULT_OK);
        EXPECT_EQ(back, data);

        // Overwrite in the middle, then read across the seam.
        ASSERT_EQ(buffer->SetPosition(5000), VEXARESULT_OK);
        ASSERT_EQ(buffer->WriteData("XYZ", 3), VEXARESULT_OK);
        ASSERT_EQ(buffer->SetPosition(4999), VEXARESULT_OK);
        uint8_t seam[5];
        ASSERT_EQ(buffer->ReadData(seam, 5), VEXARESULT_OK);
        EXPECT_EQ(seam[0], data[4999]);
        EXPECT_EQ(std::string(seam + 1, seam + 4), "XYZ");
        EXPECT_EQ(seam[4], data[5003]);
        EXPECT_EQ(buffer->GetSize(), 10000u);

        // Zero lengths succeed anywhere without moving.
        EXPECT_EQ(buffer->ReadData(nullptr, 0), VEXARESULT_OK);
        EXPECT_EQ(buffer->WriteData(nullptr, 0), VEXARESULT_OK);
        // 5000 plus the 3 bytes of "XYZ" gives 5003, and reading 5 bytes from 4999 ends at 5004;
        // the zero-length calls leave it there.
        EXPECT_EQ(buffer->GetPosition(), 5004u);
    }
}

TEST(DataBuffer, ShortTransfersAdvanceByWhatMoved)
{
    TestSupport::ScratchDirectory dir;
    const auto data = Pattern(10);
    struct Case
    {
        const char* kind;
        VEXARESULT shortRead;
    };
    // File reads past the end are I/O errors; memory reads past the end are end-of-data.
    const Case cases[] = {{"file", VEXARESULT_IO_ERROR},
                          {"dynamic", VEXARESULT_END_OF_DATA},
                          {"static", VEXARESULT_END_OF_DATA}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].kind);
        // The index works only because cases lists the kinds in the same order as KINDS.
        auto buffer = KINDS[i].make(dir, data, 0);
        ASSERT_EQ(buffer->SetPosition(8), VEXARESULT_OK);
        uint8_t bytes[4] = {};
        // Four bytes asked for at 8 of 10: the two that exist are delivered and the position
        // advances by 2, even though the call reports failure.
        EXPECT_EQ(buffer->ReadData(bytes, 4), cases[i].shortRead);
        EXPECT_EQ(buffer->GetPosition(), 10u);
        EXPECT_EQ(bytes[0], data[8]);
        EXPECT_EQ(bytes[1], data[9]);
    }

    // A fixed block takes what fits and refuses the rest; it never changes size.
    auto fixed = KINDS[2].make(dir, data, 0);
    ASSERT_EQ(fixed->SetPosition(7), VEXARESULT_OK);
    // From 7, only 3 of the 5 bytes fit, so "abc" is written, the position reaches 10 and the
    // write fails.
    EXPECT_EQ(fixed->WriteData("abcde", 5), VEXARESULT_FAILED);
    EXPECT_EQ(fixed->GetPosition(), 10u);
    EXPECT_EQ(fixed->SetSize(20), VEXARESULT_NOT_PERMITTED);
    EXPECT_EQ(fixed->GetSize(), 10u);
    EXPECT_EQ(
        std::string(
            reinterpret_cast<const char*>(static_cast<VexaDataBufferMemoryStatic&>(*fixed).GetData() + 7), 3),
        "abc");
}

TEST(DataBuffer, MemoryPositionsStayInsideTheSize)
{
    for (size_t i : {1, 2}) {
        SCOPED_TRACE(KINDS[i].name);
        TestSupport::ScratchDirectory dir;
        auto buffer = KINDS[i].make(dir, Pattern(10), 0);
        EXPECT_EQ(buffer->SetPosition(10), VEXARESULT_OK);
        // A position equal to the size is allowed, but one past it is refused and leaves the
        // position where it was.
        EXPECT_EQ(buffer->SetPosition(11), VEXARESULT_END_OF_DATA);
        EXPECT_EQ(buffer->GetPosition(), 10u);
    }

    VexaDataBufferMemoryDynamic dynamic;
    ASSERT_EQ(dynamic.SetSize(10), VEXARESULT_OK);
    ASSERT_EQ(dynamic.SetPosition(9), VEXARESULT_OK);
    // Shrinking below the position pulls the position back to the new size, 4.
    ASSERT_EQ(dynamic.SetSize(4), VEXARESULT_OK);
    EXPECT_EQ(dynamic.GetPosition(), 4u);
    // Growing fills with zeros, also where bytes were cut off before.
    ASSERT_EQ(dynamic.SetPosition(0), VEXARESULT_OK);
    ASSERT_EQ(dynamic.WriteData("abcdefghij", 10), VEXARESULT_OK);
    ASSERT_EQ(dynamic.SetSize(3), VEXARESULT_OK);
    ASSERT_EQ(dynamic.SetSize(6), VEXARESULT_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dynamic.GetData()), 6), std::string("abc\0\0\0", 6));
    // A size of 2^32 is refused, and the size stays at 6.
    EXPECT_EQ(dynamic.SetSize(uint64_t(1) << 32), VEXARESULT_FAILED);
    EXPECT_EQ(dynamic.GetSize(), 6u);
}

TEST(DataBuffer, StaticFactories)
{
    auto copy = VexaDataBufferMemoryStatic::CopyOf(std::string("hello world"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetSize(), 11u);
    EXPECT_EQ(copy->GetPosition(), 0u);

    ASSERT_EQ(copy->SetPosition(6), VEXARESULT_OK);
    // Takes the bytes from the position to the end, 11 - 6 = 5 bytes, and moves the source to its
    // end.
    auto rest = VexaDataBufferMemoryStatic::ReadRemaining(*copy);
    ASSERT_TRUE(rest);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest->GetData()), rest->GetSize()), "world");
    EXPECT_EQ(copy->GetPosition(), 11u);

    // A source that refuses reading yields no buffer.
    TestSupport::ScratchDirectory dir;
    // ACCESS_MODE_CREATE files cannot be read, so ReadRemaining gives back an empty pointer.
    VexaDataBufferFile writeOnly(dir.WidePath("w"), ACCESS_MODE_CREATE);
    ASSERT_EQ(writeOnly.WriteData("abc", 3), VEXARESULT_OK);
    ASSERT_EQ(writeOnly.SetPosition(0), VEXARESULT_OK);
    EXPECT_FALSE(VexaDataBufferMemoryStatic::ReadRemaining(writeOnly));

    // Wrapping leaves the caller's block with the caller.
    char block[4] = {'a', 'b', 'c', 'd'};
    {
        VexaDataBufferMemoryStatic wrapped(block, 4);
        // Writes go straight into the caller's array, and destroying the wrapper leaves the array
        // and the written bytes in place.
        ASSERT_EQ(wrapped.WriteData("XY", 2), VEXARESULT_OK);
    }
    EXPECT_EQ(std::string(block, 4), "XYcd");
}

TEST(DataBufferFile, AccessModes)
{
    TestSupport::ScratchDirectory dir;
    const std::string existing = dir.Path("existing");
    TestSupport::WriteWholeFile(existing, "0123456789");
    struct Case
    {
        int32_t mode;
        bool onMissingOpens;
        uint64_t sizeOnExisting;
        VEXARESULT read;  // of 1 byte; the same for 0 bytes when refused
        VEXARESULT write; // of 1 byte
    };
    // CREATE truncates an existing file to 0 bytes, while MODIFY keeps its 10 bytes and writes
    // over them from offset 0; only CREATE and MODIFY create a missing file.
    const Case cases[] = {
        {ACCESS_MODE_READ, false, 10, VEXARESULT_OK, VEXARESULT_NOT_PERMITTED},
        {ACCESS_MODE_CREATE, true, 0, VEXARESULT_NOT_PERMITTED, VEXARESULT_OK},
        {ACCESS_MODE_MODIFY, true, 10, VEXARESULT_NOT_PERMITTED, VEXARESULT_OK},
        {ACCESS_MODE_READ_WRITE, false, 10, VEXARESULT_OK, VEXARESULT_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each case restores the file, because the case before it has changed it.
        TestSupport::WriteWholeFile(existing, "0123456789");
        {
            VexaDataBufferFile file(std::wstring(existing.begin(), existing.end()), c.mode);
            ASSERT_TRUE(file.IsOpen());
            EXPECT_EQ(file.GetSize(), c.sizeOnExisting);
            char byte = 'x';
            // A zero-length transfer is still checked against the mode and is refused just as a
            // one-byte one.
            EXPECT_EQ(file.ReadData(&byte, 0), c.read);
            EXPECT_EQ(file.WriteData(&byte, 0), c.write);
            EXPECT_EQ(file.ReadData(&byte, 1), c.read);
            if (c.read == VEXARESULT_OK) {
                EXPECT_EQ(byte, '0');
            }
            EXPECT_EQ(file.WriteData("W", 1), c.write);
        }
        const std::string after = TestSupport::ReadWholeFile(existing);
        if (c.mode == ACCESS_MODE_READ) {
            EXPECT_EQ(after, "0123456789");
        } else if (c.mode == ACCESS_MODE_CREATE) {
            EXPECT_EQ(after, "W");
        } else if (c.mode == ACCESS_MODE_MODIFY) {
            EXPECT_EQ(after, "W123456789");
        } else {
            EXPECT_EQ(after, "0W23456789"); // the write follows the byte read
        }

        const std::string missing = dir.Path("missing" + std::to_string(c.mode));
        VexaDataBufferFile file(std::wstring(missing.begin(), missing.end()), c.mode);
        EXPECT_EQ(file.IsOpen(), c.onMissingOpens);
        EXPECT_EQ(std::filesystem::exists(missing), c.onMissingOpens);
    }
}

TEST(DataBufferFile, ClosedOrUnknownModeRefusesEverything)
{
    TestSupport::ScratchDirectory dir;
    testing::internal::CaptureStdout();
    // An unknown mode prints a trace and opens nothing; no file named "x" is created.
    VexaDataBufferFile unknown(dir.WidePath("x"), 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VexaDataBufferFile> unknown access mode 7\n");
    VexaDataBufferFile missing(dir.WidePath("missing"), ACCESS_MODE_READ);
    // The directory itself cannot be opened as a file.
    VexaDataBufferFile directory(dir.WidePath(), ACCESS_MODE_READ);
    for (VexaDataBufferFile* file : {&unknown, &missing, &directory}) {
        EXPECT_FALSE(file->IsOpen());
        char byte;
        EXPECT_EQ(file->ReadData(&byte, 1), VEXARESULT_INVALID_STATE);
        EXPECT_EQ(file->WriteData(&byte, 1), VEXARESULT_INVALID_STATE);
        EXPECT_EQ(file->SetPosition(0), VEXARESULT_INVALID_STATE);
        EXPECT_EQ(file->SetSize(0), VEXARESULT_INVALID_STATE);
        // On a file that is not open, Flush must simply return.
        file->Flush();
    }
    EXPECT_FALSE(std::filesystem::exists(dir.Path("x")));
}

TEST(DataBufferFile, ReadWriteSwitchingResizeAndBackslashPaths)
{
    TestSupport::ScratchDirectory dir;
    std::filesystem::create_directory(dir.Path("sub"));
    TestSupport::WriteWholeFile(dir.Path("sub/f"), "");
    // Either separator reaches the same file.
    std::wstring path = dir.WidePath() + L"\\sub\\f";
    VexaDataBufferFile file(path, ACCESS_MODE_READ_WRITE);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetPath(), path);

    ASSERT_EQ(file.WriteData("abcdef", 6), VEXARESULT_OK);
    ASSERT_EQ(file.SetPosition(2), VEXARESULT_OK);
    char two[2];
    ASSERT_EQ(file.ReadData(two, 2), VEXARESULT_OK);
    EXPECT_EQ(std::string(two, 2), "cd");
    ASSERT_EQ(file.WriteData("XY", 2), VEXARESULT_OK);     // at 4, right after the read
    // "XY" took offsets 4 and 5, so the read at 6 is at the end: IO_ERROR, with the position left
    // at 6.
    ASSERT_EQ(file.ReadData(two, 1), VEXARESULT_IO_ERROR); // at the end
    EXPECT_EQ(file.GetPosition(), 6u);

    // Buffered bytes land before the cut; a position beyond the cut moves back.
    ASSERT_EQ(file.SetSize(3), VEXARESULT_OK);
    EXPECT_EQ(file.GetPosition(), 3u);
    EXPECT_EQ(file.GetSize(), 3u);
    ASSERT_EQ(file.SetSize(5), VEXARESULT_OK);
    EXPECT_EQ(file.GetPosition(), 3u);
    // Positions beyond the end are fine; writing there leaves zeros.
    ASSERT_EQ(file.SetPosition(7), VEXARESULT_OK);
    ASSERT_EQ(file.WriteData("Z", 1), VEXARESULT_OK);
    // Writing at 7 makes the size 8; offsets 3 and 4 come from growing to 5 and offsets 5 and 6
    // from the gap, all zero.
    EXPECT_EQ(file.GetSize(), 8u);
    file.Flush();
    EXPECT_EQ(TestSupport::ReadWholeFile(dir.Path("sub/f")), std::string("abc\0\0\0\0Z", 8));
}

// Every pair of kinds, with sizes around the chunking limits.
TEST(CopyData, BetweenEveryPairOfKinds)
{
    TestSupport::ScratchDirectory dir;
    // Sizes near 4096, 8192 and the 131072-byte chunk seen in StopsAtTheFirstFailure, including a
    // count of 0.
    for (uint64_t count : {uint64_t(0), uint64_t(1), uint64_t(4097), uint64_t(8192), uint64_t(8193),
                           uint64_t(131072 * 3 + 5)}) {
        // Three extra bytes because the copy starts at source offset 3; seeding with count gives
        // each size different data.
        const auto data = Pattern(size_t(count) + 3, uint32_t(count));
        for (const Kind& from : KINDS) {
            for (const Kind& to : KINDS) {
                SCOPED_TRACE(std::string(from.name) + " -> " + to.name + " " + std::to_string(count));
                auto source = from.make(dir, data, 0);
                // The destination holds '<' at 0 and the copy goes in from 1, so a fixed block
                // needs count + 1 bytes.
                auto destination = to.make(dir, {'<'}, size_t(count) + 1);
                ASSERT_EQ(source->SetPosition(3), VEXARESULT_OK);
                ASSERT_EQ(destination->SetPosition(1), VEXARESULT_OK);
                ASSERT_EQ(VexaUtil::CopyData(*destination, *source, count), VEXARESULT_OK);
                EXPECT_EQ(source->GetPosition(), 3 + count);
                EXPECT_EQ(destination->GetPosition(), 1 + count);

                std::vector<uint8_t> copied(static_cast<size_t>(count));
                ASSERT_EQ(destination->SetPosition(1), VEXARESULT_OK);
                ASSERT_EQ(destination->ReadData(copied.data(), uint32_t(count)), VEXARESULT_OK);
                EXPECT_TRUE(std::equal(copied.begin(), copied.end(), data.begin() + 3));
            }
        }
    }
}

TEST(CopyData, StopsAtTheFirstFailure)
{
    TestSupport::ScratchDirectory dir;
    const auto data = Pattern(200000);
    // The source ends early: the chunks that were read have been written.
    auto source = VexaDataBufferMemoryStatic::CopyOf(data.data(), uint32_t(data.size()));
    VexaDataBufferMemoryDynamic destination;
    // 300000 requested with only 200000 present: the first 131072-byte chunk is written, the next
    // read comes up short at the end, its 68928 bytes are not written, and END_OF_DATA is
    // returned.
    EXPECT_EQ(VexaUtil::CopyData(destination, *source, 300000), VEXARESULT_END_OF_DATA);
    EXPECT_EQ(destination.GetSize(), 131072u);
    EXPECT_EQ(source->GetPosition(), 200000u);

    // The destination is full: the write error comes back.
    ASSERT_EQ(source->SetPosition(0), VEXARESULT_OK);
    char small[100];
    VexaDataBufferMemoryStatic full(small, sizeof small);
    // The first 100 bytes fit, then the full block refuses the rest, and that FAILED comes back.
    EXPECT_EQ(VexaUtil::CopyData(full, *source, 1000), VEXARESULT_FAILED);
    EXPECT_EQ(full.GetPosition(), 100u);

    // CopyRemaining moves what is left after the position.
    ASSERT_EQ(source->SetPosition(199990), VEXARESULT_OK);
    VexaDataBufferMemoryDynamic tail;
    EXPECT_EQ(VexaUtil::CopyRemaining(tail, *source), VEXARESULT_OK);
    EXPECT_EQ(tail.GetSize(), 10u);
    // With nothing left after the position, CopyRemaining copies nothing and still succeeds.
    EXPECT_EQ(VexaUtil::CopyRemaining(tail, *source), VEXARESULT_OK);
    EXPECT_EQ(tail.GetSize(), 10u);
}

} // namespace

namespace {

// File to file the system copies; the buffers must look exactly as after a copy through memory.
TEST(CopyData, FileToFileKeepsBothStreamsInStep)
{
    TestSupport::ScratchDirectory dir;
    const auto data = Pattern(300000, 5);
    // Bytes that are still in the source's stream buffer count.
    VexaDataBufferFile source(dir.WidePath("source"), ACCESS_MODE_MODIFY);
    VexaDataBufferFile readable(dir.WidePath("source"), ACCESS_MODE_READ);
    ASSERT_EQ(source.WriteData(data.data(), 100), VEXARESULT_OK);
    // Flushing puts the first 100 bytes into the file before another handle opens it.
    source.Flush();
    VexaDataBufferFile both(dir.WidePath("source"), ACCESS_MODE_READ_WRITE);
    ASSERT_EQ(both.SetPosition(100), VEXARESULT_OK);
    ASSERT_EQ(both.WriteData(data.data() + 100, uint32_t(data.size() - 100)), VEXARESULT_OK);
    ASSERT_EQ(both.SetPosition(10), VEXARESULT_OK);
    char first;
    // Reading offset 10 leaves the logical position at 11, even though the stream has read further
    // ahead.
    ASSERT_EQ(both.ReadData(&first, 1), VEXARESULT_OK); // the stream has now read ahead

    VexaDataBufferFile destination(dir.WidePath("copy"), ACCESS_MODE_CREATE);
    ASSERT_EQ(destination.WriteData("<", 1), VEXARESULT_OK); // still buffered
    // Copies offsets 11 to 200010 after the still-buffered '<', so the source ends at 200011 and
    // the destination at 1 + 200000.
    ASSERT_EQ(VexaUtil::CopyData(destination, both, 200000), VEXARESULT_OK);
    EXPECT_EQ(both.GetPosition(), 200011u);
    EXPECT_EQ(destination.GetPosition(), 200001u);
    EXPECT_EQ(destination.GetSize(), 200001u);
    // Both go on where the copy left them.
    uint8_t next;
    ASSERT_EQ(both.ReadData(&next, 1), VEXARESULT_OK);
    EXPECT_EQ(next, data[200011]);
    ASSERT_EQ(destination.WriteData(">", 1), VEXARESULT_OK);

    // The source ends early: an I/O error after moving what there was.
    EXPECT_EQ(VexaUtil::CopyData(destination, both, 200000), VEXARESULT_IO_ERROR);
    EXPECT_EQ(both.GetPosition(), data.size());
    EXPECT_EQ(destination.GetSize(), 200002u + data.size() - 200012);
    destination.Flush();
    const std::string text = TestSupport::ReadWholeFile(dir.Path("copy"));
    const std::vector<uint8_t> copy(text.begin(), text.end());
    ASSERT_EQ(copy.size(), destination.GetSize());
    EXPECT_EQ(copy[0], '<');
    EXPECT_TRUE(std::equal(copy.begin() + 1, copy.begin() + 200001, data.begin() + 11));
    EXPECT_EQ(copy[200001], '>');
    EXPECT_TRUE(std::equal(copy.begin() + 200002, copy.end(), data.begin() + 200012));

    // Modes are checked as for reads and writes.
    VexaDataBufferFile readOnly(dir.WidePath("copy"), ACCESS_MODE_READ);
    ASSERT_EQ(both.SetPosition(0), VEXARESULT_OK);
    // The destination is read-only, and in the next call the source was opened with CREATE, so it
    // cannot be read.
    EXPECT_EQ(VexaUtil::CopyData(readOnly, both, 10000), VEXARESULT_NOT_PERMITTED);
    EXPECT_EQ(VexaUtil::CopyData(both, destination, 10000), VEXARESULT_NOT_PERMITTED);
}

} // namespace
