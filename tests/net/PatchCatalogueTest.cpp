#include "net/PatchCatalogue.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "kernel/VexaDataBufferMemoryStatic.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using VexaPatch::PatchCatalogue;
using VexaPatch::PatchRecord;

namespace {

const std::wstring SERVER = L"http://patches.example/zenthra";

// Source build -> target build, program URL, data URL of every record the text yields.
std::map<std::string, PatchRecord> Parse(const std::string& text, bool* anyValid = nullptr)
{
    auto buffer = VexaDataBufferMemoryStatic::CopyOf(text);
    PatchCatalogue catalogue;
    const bool valid = catalogue.Parse(*buffer, SERVER);
    if (anyValid != nullptr)
        *anyValid = valid;
    EXPECT_EQ(valid, !catalogue.Records().empty());
    return catalogue.Records();
}

PatchRecord Record(const std::string& target, const std::wstring& program, const std::wstring& data)
{
    return PatchRecord{target, program, data};
}

const char STEP[] = "source-version: 40761\n"
                    "target-version: 41866\n"
                    "patch-exe-url: setup.exe\n"
                    "patch-data-url: p40761.dat\n";

TEST(PatchCatalogue, RecordsFollowTheLineAndKeyRules)
{
    const PatchRecord step = Record("41866", L"setup.exe", SERVER + L"/p40761.dat");
    struct Case
    {
        const char* name;
        std::string text;
        std::map<std::string, PatchRecord> records;
    };
    const Case cases[] = {
        {"plain record", STEP, {{"40761", step}}},
        {"no terminator after the last line",
         "source-version: 40761\ntarget-version: 41866\npatch-exe-url: setup.exe\npatch-data-url: p40761.dat",
         {{"40761", step}}},
        {"every line terminator, empty lines around",
         "\r\n\n\rsource-version: 40761\r\ntarget-version: 41866\n\rpatch-exe-url: setup.exe\r"
         "patch-data-url: p40761.dat\n\n\n",
         {{"40761", step}}},
        {"key case and spaces around the colon",
         "  Source-Version : 40761  \nTARGET-VERSION:41866\npatch-exe-url:   setup.exe\npatch-data-url: "
         "p40761.dat\n",
         {{"40761", step}}},
        {"quoted absolute data URL loses its quotes once",
         "source-version: 40761\ntarget-version: 41866\npatch-exe-url: \"setup.exe\"\n"
         "patch-data-url: \"ftp://mirror/p.dat\"\n",
         {{"40761", Record("41866", L"setup.exe", L"ftp://mirror/p.dat")}}},
        {"only one pair of quotes comes off; a lone quote stays",
         "source-version: 40761\ntarget-version: \"\"41866\"\"\npatch-exe-url: \"\npatch-data-url: "
         "HTTP://Mirror/p.dat\n",
         {{"40761", Record("\"41866\"", L"\"", L"HTTP://Mirror/p.dat")}}},
        {"value keeps its colons; later key replaces earlier; unknown keys ignored",
         "source-version: 40761\ntarget-version: 1\ntarget-version: 41866\nsignature: abc\n"
         "patch-exe-url: setup.exe\npatch-data-url: http://mirror:8080/a:b.dat\n",
         {{"40761", Record("41866", L"setup.exe", L"http://mirror:8080/a:b.dat")}}},
        {"a line of spaces does not separate records and is ignored",
         "source-version: 40761\n   \ntarget-version: 41866\npatch-exe-url: setup.exe\npatch-data-url: "
         "p40761.dat\n",
         {{"40761", step}}},
        {"https and relative paths are joined to the server",
         "source-version: 1\ntarget-version: 2\npatch-exe-url: x\npatch-data-url: https://m/p.dat\n\n"
         "source-version: 2\ntarget-version: 3\npatch-exe-url: x\npatch-data-url: /dir/q.dat\n",
         {{"1", Record("2", L"x", SERVER + L"/https://m/p.dat")},
          {"2", Record("3", L"x", SERVER + L"/dir/q.dat")}}},
        {"later record of the same source build wins",
         std::string(STEP) +
             "\nsource-version: 40761\ntarget-version: 42010\npatch-exe-url: s\npatch-data-url: q.dat\n",
         {{"40761", Record("42010", L"s", SERVER + L"/q.dat")}}},
        {"a word without colon drops its record, not the next",
         "source-version: 1\ntarget-version: 2\npatch-exe-url: x\npatch-data-url: a.dat\noops\n\n" +
             std::string(STEP),
         {{"40761", step}}},
        {"missing key or empty value drops the record",
         "source-version: 1\ntarget-version: 2\npatch-data-url: a.dat\n\n"
         "source-version: 3\ntarget-version: 4\npatch-exe-url: x\npatch-data-url: \"\"\n\n"
         "source-version: 5\ntarget-version:\npatch-exe-url: x\npatch-data-url: a.dat\n",
         {}},
        {"nothing but empty lines", "\n\r\n\n", {}},
        {"empty text", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Parse(c.text), c.records);
    }
}

TEST(PatchCatalogue, ServerURLWithSeparatorGetsNoSecondOne)
{
    for (const std::wstring server : {L"ftp://host/dir/", L"ftp://host/dir"}) {
        auto buffer = VexaDataBufferMemoryStatic::CopyOf(STEP);
        PatchCatalogue catalogue;
        ASSERT_TRUE(catalogue.Parse(*buffer, server));
        EXPECT_EQ(catalogue.Find("40761")->patchDataURL, L"ftp://host/dir/p40761.dat");
        EXPECT_EQ(catalogue.Find("4076"), nullptr);
    }
}

TEST(PatchCatalogue, OverlongLineEndsTheParseWithoutItsRecord)
{
    const std::string longValue(40000, 'a');
    const std::string text = std::string(STEP) +
                             "\nsource-version: 2\ntarget-version: 3\npatch-exe-url: " + longValue +
                             "\npatch-data-url: q.dat\n\nsource-version: 7\ntarget-version: 8\n"
                             "patch-exe-url: x\npatch-data-url: y\n";
    const auto records = Parse(text);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.count("40761"), 1u);
}

TEST(PatchCatalogue, CatalogueBeyondTheBoundIsNotRead)
{
    VexaDataBufferMemoryDynamic buffer;
    ASSERT_EQ(buffer.WriteData(STEP, sizeof(STEP) - 1), VEXARESULT_OK);
    ASSERT_EQ(buffer.SetSize(PatchCatalogue::MAX_CATALOGUE_SIZE + 1), VEXARESULT_OK);
    ASSERT_EQ(buffer.SetPosition(0), VEXARESULT_OK);
    PatchCatalogue catalogue;
    EXPECT_FALSE(catalogue.Parse(buffer, SERVER));
    EXPECT_EQ(buffer.GetPosition(), 0u);
}

TEST(PatchCatalogue, WrittenRecordsReadBack)
{
    const std::string text =
        PatchCatalogue::FormatRecord("40761", "41866", "setup.exe", "40761_to_41866.zip") +
        PatchCatalogue::FormatRecord("41866", "42010", "setup.exe", "ftp://m/x.zip");
    const auto records = Parse(text);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.at("40761"), Record("41866", L"setup.exe", SERVER + L"/40761_to_41866.zip"));
    EXPECT_EQ(records.at("41866"), Record("42010", L"setup.exe", L"ftp://m/x.zip"));
}

} // namespace
