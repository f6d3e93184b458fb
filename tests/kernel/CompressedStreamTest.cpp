/*
 * Tests the block stream that VexaUtil::CompressData writes and DecompressData reads. The stream
 * is a little-endian 32-bit block count, then for each block a header holding the compressed
 * length and the decoded length, both little-endian 32-bit, followed by that block's zlib data.
 * The helpers LE32, Zlib and Block build such streams by hand, so the reader can be fed
 * well-formed, hand-made and malformed input. Compress runs the real writer over an in-memory
 * copy. The tests check round trips, streams that follow one another in one file, the verdict and
 * partial output for each malformed stream, the trace printed on zlib errors, failures at either
 * end, and the split at MAX_BLOCK_LENGTH.
 */
#include "kernel/CompressedStream.h"
#include "kernel/VexaDataBufferFile.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "kernel/VexaDataBufferMemoryStatic.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <random>
#include <string>

namespace {

// Copies the buffer's whole contents, from offset 0 to its size, into a string; the buffer's
// position plays no part.
std::string Text(const VexaDataBufferMemoryDynamic& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), size_t(buffer.GetSize()));
}

std::string LE32(uint32_t value)
{
    // Low byte first: 0x01020304 becomes the bytes 04 03 02 01, and each char conversion keeps
    // only the low 8 bits of its shifted value.
    return std::string{char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
}

std::string Zlib(const std::string& data)
{
    // compressBound gives the worst-case output size, so compress cannot run out of room; compress
    // then overwrites length with the real size, which the resize keeps.
    uLongf length = compressBound(uLong(data.size()));
    std::string out(length, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &length,
                       reinterpret_cast<const Bytef*>(data.data()), uLong(data.size())),
              Z_OK);
    out.resize(length);
    return out;
}

// One block: its header and the given zlib bytes.
std::string Block(const std::string& zlib, uint32_t decodedLength)
{
    return LE32(uint32_t(zlib.size())) + LE32(decodedLength) + zlib;
}

// A well-formed block for data: its own zlib encoding and its true length as the decoded length.
std::string Block(const std::string& data)
{
    return Block(Zlib(data), uint32_t(data.size()));
}

// Deterministic for a given seed, and random enough that zlib cannot shrink it.
std::string Random(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (auto& c : data) {
        c = char(random());
    }
    return data;
}

std::string Compress(const std::string& data)
{
    auto source = VexaDataBufferMemoryStatic::CopyOf(data);
    VexaDataBufferMemoryDynamic stream;
    // The writer has to consume the whole source, which the position check after this confirms.
    EXPECT_EQ(VexaUtil::CompressData(stream, *source), VEXARESULT_OK);
    EXPECT_EQ(source->GetPosition(), data.size());
    return Text(stream);
}

TEST(CompressedStream, RoundTrips)
{
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "line " + std::to_string(i % 97) + " of the patch list\r\n";
    }
    const std::pair<const char*, std::string> cases[] = {
        {"one byte", "x"},
        {"text", text},
        {"incompressible", Random(1 << 20, 7)},
    };
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        const std::string stream = Compress(data);
        // Every input here is far below the 256 MiB block limit, so each stream holds exactly one
        // block and starts with a count of 1.
        EXPECT_EQ(stream.substr(0, 4), LE32(1));
        auto source = VexaDataBufferMemoryStatic::CopyOf(stream);
        VexaDataBufferMemoryDynamic decoded;
        ASSERT_EQ(VexaUtil::DecompressData(decoded, *source), VEXARESULT_OK);
        // Comparing with == rather than EXPECT_EQ on the strings means a failure does not print
        // megabyte-sized values.
        EXPECT_EQ(Text(decoded) == data, true);
        EXPECT_EQ(decoded.GetPosition(), data.size());
        // The reader stops exactly at the end of the stream and takes nothing past it.
        EXPECT_EQ(source->GetPosition(), stream.size());
    }

    // Nothing in: exactly a count of zero, which decodes to nothing.
    EXPECT_EQ(Compress(""), std::string(4, '\0'));
    // A count of zero with no blocks after it is a complete stream.
    auto empty = VexaDataBufferMemoryStatic::CopyOf(std::string(4, '\0'));
    VexaDataBufferMemoryDynamic nothing;
    EXPECT_EQ(VexaUtil::DecompressData(nothing, *empty), VEXARESULT_OK);
    EXPECT_EQ(nothing.GetSize(), 0u);
}

TEST(CompressedStream, StreamsFollowOneAnotherThroughFiles)
{
    TestSupport::ScratchDirectory dir;
    const std::string first = Random(5000, 1);
    const std::string second(300000, 'q');
    {
        VexaDataBufferFile archive(dir.WidePath("archive"), ACCESS_MODE_CREATE);
        // A 3-byte prefix means neither stream starts at offset 0; the reader is positioned past
        // it later.
        ASSERT_EQ(archive.WriteData("HDR", 3), VEXARESULT_OK);
        for (const std::string* data : {&first, &second}) {
            auto source = VexaDataBufferMemoryStatic::CopyOf(*data);
            ASSERT_EQ(VexaUtil::CompressData(archive, *source), VEXARESULT_OK);
            // Each stream is appended at the end of the file, with nothing left past the position.
            EXPECT_EQ(archive.GetPosition(), archive.GetSize());
        }
    }
    VexaDataBufferFile archive(dir.WidePath("archive"), ACCESS_MODE_READ);
    ASSERT_EQ(archive.SetPosition(3), VEXARESULT_OK);
    // Into a file, and into a memory buffer that already holds something at its end.
    {
        VexaDataBufferFile out(dir.WidePath("first"), ACCESS_MODE_CREATE);
        // Decoding stops at the end of the first stream, leaving the archive positioned at the
        // second. The scope closes this file before the ifstream below reads it.
        ASSERT_EQ(VexaUtil::DecompressData(out, archive), VEXARESULT_OK);
    }
    VexaDataBufferMemoryDynamic out;
    // The decoded bytes go after the ">" already there instead of replacing it.
    ASSERT_EQ(out.WriteData(">", 1), VEXARESULT_OK);
    ASSERT_EQ(VexaUtil::DecompressData(out, archive), VEXARESULT_OK);
    EXPECT_EQ(archive.GetPosition(), archive.GetSize());
    EXPECT_TRUE(Text(out) == ">" + second);
    std::ifstream in(dir.Path("first"), std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == first);
}

TEST(CompressedStream, DecodesManyBlocksInOrder)
{
    // Block("") is a zlib encoding of nothing with decoded length 0, unlike the zero-byte zlib
    // data of the "empty zlib data" case; here it adds nothing, and the output is the blocks
    // joined in order.
    std::string stream = LE32(3) + Block("alpha ") + Block("") + Block(std::string(70000, 'b'));
    auto source = VexaDataBufferMemoryStatic::CopyOf(stream);
    VexaDataBufferMemoryDynamic decoded;
    ASSERT_EQ(VexaUtil::DecompressData(decoded, *source), VEXARESULT_OK);
    EXPECT_TRUE(Text(decoded) == "alpha " + std::string(70000, 'b'));
}

// Untrusted streams: every malformed one ends with a nonzero result, having written exactly the
// blocks before the bad one, and a growable destination gets no trace of the failing block.
TEST(CompressedStream, RefusesMalformedStreams)
{
    // A block that decodes to "good "; cases put it before the bad block to show that earlier
    // output survives.
    const std::string good = Block("good ");
    const std::string hello = Zlib("hello");
    std::string corrupt = hello;
    // Flipping bits in a byte of the zlib body makes inflation fail; ZlibErrorsAreTraced expects
    // zlib's Z_DATA_ERROR, -3, for the same change.
    corrupt[4] = char(corrupt[4] ^ 0x55);
    struct Case
    {
        const char* name;
        std::string stream;
        VEXARESULT result;
        std::string written;
        bool shortRead = false; // a file source reports its own code for the read that comes up short
    };
    // Some worked values: "truncated block" keeps the 8-byte header and only 4 zlib bytes (12
    // bytes in all). The 1032 case records one byte more than 1032 times the compressed size.
    // Decoding to more bytes than recorded gives FAILED, while decoding to fewer gives
    // END_OF_DATA.
    const Case cases[] = {
        {"no data", "", VEXARESULT_END_OF_DATA, "", true},
        {"truncated count", std::string(2, '\1'), VEXARESULT_END_OF_DATA, "", true},
        {"no block header", LE32(1), VEXARESULT_END_OF_DATA, "", true},
        {"truncated block header", LE32(1) + LE32(5), VEXARESULT_END_OF_DATA, "", true},
        {"truncated block", LE32(1) + Block(hello, 5).substr(0, 12), VEXARESULT_END_OF_DATA, ""},
        {"more blocks counted than present", LE32(3) + good, VEXARESULT_END_OF_DATA, "good ", true},
        {"compressed length beyond the source", LE32(1) + LE32(1000) + LE32(5) + hello,
         VEXARESULT_END_OF_DATA, ""},
        {"compressed length 4 GiB", LE32(1) + LE32(0xFFFFFFFF) + LE32(5) + hello, VEXARESULT_END_OF_DATA, ""},
        {"decoded length above 256 MiB", LE32(1) + Block(hello, VexaUtil::MAX_BLOCK_LENGTH + 1),
         VEXARESULT_END_OF_DATA, ""},
        {"decoded length beyond what the data can hold",
         LE32(1) + Block(hello, uint32_t(hello.size()) * 1032 + 1), VEXARESULT_END_OF_DATA, ""},
        {"decoded length 4 GiB", LE32(2) + good + Block(hello, 0xFFFFFFFF), VEXARESULT_END_OF_DATA, "good "},
        {"decodes to fewer bytes than recorded", LE32(2) + good + Block(hello, 6), VEXARESULT_END_OF_DATA,
         "good "},
        {"decodes to more bytes than recorded", LE32(1) + Block(hello, 4), VEXARESULT_FAILED, ""},
        {"corrupt zlib data", LE32(2) + good + Block(corrupt, 5), VEXARESULT_FAILED, "good "},
        {"empty zlib data", LE32(1) + Block("", 0), VEXARESULT_FAILED, ""},
        {"nothing to decode from", LE32(1) + Block("", 5), VEXARESULT_END_OF_DATA, ""},
        {"not zlib at all", LE32(1) + Block("hello", 5), VEXARESULT_FAILED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = VexaDataBufferMemoryStatic::CopyOf(c.stream);
        VexaDataBufferMemoryDynamic decoded;
        EXPECT_EQ(VexaUtil::DecompressData(decoded, *source), c.result);
        EXPECT_EQ(Text(decoded), c.written);
        // A growable destination ends with its position at its size, so none of the failing
        // block's bytes linger past what was counted as written.
        EXPECT_EQ(decoded.GetPosition(), decoded.GetSize());

        // The same through a file source and a fixed destination: same verdict, with the file's
        // own code for a read that comes up short.
        TestSupport::ScratchDirectory dir;
        // The same bytes go into a file so the file source is exercised as well.
        std::ofstream(dir.Path("s"), std::ios::binary) << c.stream;
        VexaDataBufferFile file(dir.WidePath("s"), ACCESS_MODE_READ);
        // 64 bytes hold every expected prefix, the longest being the 5 bytes of "good ", so only
        // the kind of source can change the outcome.
        char room[64] = {};
        VexaDataBufferMemoryStatic fixed(room, sizeof room);
        VEXARESULT result = VexaUtil::DecompressData(fixed, file);
        // Cases marked shortRead fail while reading the count or a block header, where the file
        // reports IO_ERROR; every other case keeps the memory verdict.
        EXPECT_EQ(result, c.shortRead ? VEXARESULT_IO_ERROR : c.result);
        // Only the bytes up to the fixed block's position count as written.
        EXPECT_EQ(std::string(room, fixed.GetPosition()), c.written);
    }
}

TEST(CompressedStream, ZlibErrorsAreTraced)
{
    std::string corrupt = Zlib("hello");
    corrupt[4] = char(corrupt[4] ^ 0x55);
    auto source = VexaDataBufferMemoryStatic::CopyOf(LE32(1) + Block(corrupt, 5));
    VexaDataBufferMemoryDynamic decoded;
    testing::internal::CaptureStdout();
    EXPECT_EQ(VexaUtil::DecompressData(decoded, *source), VEXARESULT_FAILED);
    const std::string trace = testing::internal::GetCapturedStdout();
    // -3 is zlib's Z_DATA_ERROR code.
    EXPECT_NE(trace.find("VexaUtil::DecompressData> err -3\n"), std::string::npos) << trace;
    // A second trace line gives the compressed length and the recorded decoded length, 5.
    EXPECT_NE(
        trace.find("VexaUtil::DecompressData> srcLen=" + std::to_string(corrupt.size()) + ", dstLen=5, "),
        std::string::npos)
        << trace;
}

TEST(CompressedStream, FailuresAtTheEnds)
{
    // A destination that fills up: the write error comes back.
    auto source = VexaDataBufferMemoryStatic::CopyOf(Compress("0123456789"));
    // Four bytes of room cannot take the 10 decoded bytes, so the destination's write failure is
    // returned.
    char room[4];
    VexaDataBufferMemoryStatic fixed(room, sizeof room);
    EXPECT_EQ(VexaUtil::DecompressData(fixed, *source), VEXARESULT_FAILED);

    // Compressing into a block too small for even the count.
    auto input = VexaDataBufferMemoryStatic::CopyOf(std::string("abc"));
    // Two bytes cannot even hold the 4-byte block count.
    VexaDataBufferMemoryStatic tiny(room, 2);
    EXPECT_NE(VexaUtil::CompressData(tiny, *input), VEXARESULT_OK);

    // A source that refuses to be read leaves a well-formed empty stream.
    TestSupport::ScratchDirectory dir;
    // A file opened in ACCESS_MODE_MODIFY can be written but not read, as
    // DataBufferFile.AccessModes shows.
    VexaDataBufferFile writeOnly(dir.WidePath("w"), ACCESS_MODE_MODIFY);
    ASSERT_EQ(writeOnly.WriteData("abc", 3), VEXARESULT_OK);
    ASSERT_EQ(writeOnly.SetPosition(0), VEXARESULT_OK);
    VexaDataBufferMemoryDynamic stream;
    ASSERT_EQ(stream.WriteData("pre", 3), VEXARESULT_OK);
    EXPECT_EQ(VexaUtil::CompressData(stream, writeOnly), VEXARESULT_NOT_PERMITTED);
    // Even when the source cannot be read, the writer leaves a count of zero after the existing
    // "pre" bytes, and nothing else.
    EXPECT_EQ(Text(stream), "pre" + LE32(0));
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
}

// The writer cuts at 256 MiB, and the reader takes such a block.
TEST(CompressedStream, LargestBlockSplits)
{
    VexaDataBufferMemoryDynamic source;
    // MAX_BLOCK_LENGTH + 3 zero-filled bytes with a marker at each end, so the writer must make
    // exactly two blocks: MAX_BLOCK_LENGTH bytes, then 3.
    ASSERT_EQ(source.SetSize(uint64_t(VexaUtil::MAX_BLOCK_LENGTH) + 3), VEXARESULT_OK);
    source.GetData()[0] = 'A';
    source.GetData()[VexaUtil::MAX_BLOCK_LENGTH + 2] = 'Z';
    VexaDataBufferMemoryDynamic stream;
    ASSERT_EQ(VexaUtil::CompressData(stream, source), VEXARESULT_OK);
    const uint8_t* bytes = stream.GetData();
    // The low byte of the block count, which is 2.
    EXPECT_EQ(bytes[0], 2);
    // The first block's compressed length, read from bytes 4 to 7; the cast on the top byte keeps
    // the shift by 24 out of int's sign bit.
    uint32_t firstLength = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
    uint32_t firstDecoded = bytes[8] | bytes[9] << 8 | bytes[10] << 16 | uint32_t(bytes[11]) << 24;
    EXPECT_EQ(firstDecoded, VexaUtil::MAX_BLOCK_LENGTH);
    // The second header starts at 12 + firstLength, and its decoded length starts 4 bytes further
    // on; its low byte is 3.
    EXPECT_EQ(bytes[12 + firstLength + 4], 3);

    // The writer left the stream positioned at its end, so it must be rewound before reading.
    ASSERT_EQ(stream.SetPosition(0), VEXARESULT_OK);
    VexaDataBufferMemoryDynamic decoded;
    ASSERT_EQ(VexaUtil::DecompressData(decoded, stream), VEXARESULT_OK);
    ASSERT_EQ(decoded.GetSize(), source.GetSize());
    EXPECT_EQ(decoded.GetData()[0], 'A');
    EXPECT_EQ(decoded.GetData()[VexaUtil::MAX_BLOCK_LENGTH + 2], 'Z');
}

} // namespace
