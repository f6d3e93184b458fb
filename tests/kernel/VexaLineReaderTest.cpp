/*
 * Checks VexaLineReader, which reads lines from a VexaDataBuffer and keeps the first error it
 * meets. ReadAll records each ReadLine's text, the call's own result and the stored first error.
 * It stops once an error is stored or after 100 lines. The cases fix which terminators end a line,
 * how the end of data is reported, the line-length limit, and a file buffer's end codes.
 */
#include "kernel/VexaLineReader.h"
#include "kernel/VexaDataBufferFile.h"
#include "kernel/VexaDataBufferMemoryStatic.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

struct Line
{
    std::string text;
    VEXARESULT result;
    VEXARESULT firstError;
    bool operator==(const Line&) const = default;
};

void PrintTo(const Line& line, std::ostream* out)
{
    *out << "{\"" << line.text << "\", " << line.result << ", " << line.firstError << "}";
}

// Reads until the first error is stored.
std::vector<Line> ReadAll(VexaDataBuffer& buffer)
{
    VexaLineReader reader(buffer);
    std::vector<Line> lines;
    // The 100-line bound keeps a reader that never stores an error from looping forever.
    while (reader.GetFirstError() == VEXARESULT_OK && lines.size() < 100) {
        // Starting from stale shows that ReadLine overwrites the text on every call, even when it
        // fails.
        std::string text = "stale";
        VEXARESULT result = reader.ReadLine(text);
        lines.push_back({text, result, reader.GetFirstError()});
    }
    return lines;
}

std::vector<Line> ReadAll(const std::string& content)
{
    auto buffer = VexaDataBufferMemoryStatic::CopyOf(content);
    return ReadAll(*buffer);
}

constexpr VEXARESULT OK = VEXARESULT_OK;
constexpr VEXARESULT END = VEXARESULT_END_OF_DATA;

TEST(VexaLineReader, EveryTerminatorEndsOneLine)
{
    struct Case
    {
        std::string content;
        std::vector<Line> lines;
    };
    // CR LF, LF, CR, and LF followed by CR each end exactly one line, two LFs give an empty line
    // between them, and a zero byte is ordinary text.
    const Case cases[] = {
        {"a\r\nb\nc", {{"a", OK, OK}, {"b", OK, OK}, {"c", END, END}}},
        // A terminator at the very end: the line comes with the failed look-ahead, unstored; the
        // next call yields an empty last line and stores the end.
        {"a\n", {{"a", END, OK}, {"", END, END}}},
        {"a\n\rb\rc\n\nd", {{"a", OK, OK}, {"b", OK, OK}, {"c", OK, OK}, {"", OK, OK}, {"d", END, END}}},
        {"\r\r\n", {{"", OK, OK}, {"", OK, OK}, {"", END, END}}},
        {"", {{"", END, END}}},
        {std::string("x\0y\n", 4) + "z", {{std::string("x\0y", 3), OK, OK}, {"z", END, END}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.content));
        EXPECT_EQ(ReadAll(c.content), c.lines);
    }
}

TEST(VexaLineReader, OverlongLineEndsTheReading)
{
    // A line of exactly MAX_LINE_LENGTH bytes reads normally. One byte more fails, stores the
    // error and returns only the first MAX_LINE_LENGTH bytes.
    const size_t max = VexaLineReader::MAX_LINE_LENGTH;
    std::string atLimit(max, 'a');
    auto lines = ReadAll(atLimit + "\nb");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text.size(), max);
    EXPECT_EQ(lines[0].result, OK);

    lines = ReadAll(std::string(max + 1, 'a') + "\nb");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.size(), max);
    EXPECT_EQ(lines[0].result, VEXARESULT_FAILED);
    EXPECT_EQ(lines[0].firstError, VEXARESULT_FAILED);
}

TEST(VexaLineReader, ReadsFilesWithTheirOwnEndCode)
{
    TestSupport::ScratchDirectory dir;
    std::ofstream(dir.Path("list.txt"), std::ios::binary) << "first\r\nsecond";
    VexaDataBufferFile file(dir.WidePath("list.txt"), ACCESS_MODE_READ);
    // A file buffer reports its end as VEXARESULT_IO_ERROR rather than the memory buffer's
    // END_OF_DATA, and a missing file fails on the first read with VEXARESULT_INVALID_STATE.
    EXPECT_EQ(ReadAll(file),
              (std::vector<Line>{{"first", OK, OK}, {"second", VEXARESULT_IO_ERROR, VEXARESULT_IO_ERROR}}));

    VexaDataBufferFile missing(dir.WidePath("missing.txt"), ACCESS_MODE_READ);
    EXPECT_EQ(ReadAll(missing),
              (std::vector<Line>{{"", VEXARESULT_INVALID_STATE, VEXARESULT_INVALID_STATE}}));
}

} // namespace
