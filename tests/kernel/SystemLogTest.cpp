/*
 * Exercises the system log: the time prefix and log clock that stamp each line, the single
 * analysis log opened by OpenAnalysisLog and fed by the trace, and SystemLog objects writing into
 * a scratch folder. SetUp and TearDown turn the time stamp off and close the analysis log, so
 * global clock and log state do not carry from one test to the next. LogText flushes before
 * reading the file, because written lines may stay buffered until then. Several cases check how a
 * log picks a fresh file name and how it refuses links and unusable folders.
 */
#include "kernel/SystemLog.h"
#include "kernel/LogClock.h"
#include "kernel/Trace.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace VexaUtil;
using TestSupport::ReadWholeFile;
using TestSupport::ScratchDirectory;

// Matches a two-digit year.month.day, two spaces, hours:minutes:seconds.hundredths, then a bar and
// a space.
const char* const PREFIX = R"(\d\d\.\d\d\.\d\d  \d\d:\d\d:\d\d\.\d\d\| )";

TEST(LogClock, PrefixOfAMomentCountsWholeDaysFromTheBaseDate)
{
    // Each case is a base date plus a signed offset in seconds. Whole days carry into the date
    // across month, year and leap-day boundaries, and negative offsets step back a day. Hundredths
    // are cut rather than rounded: 86399.999 seconds shows 23:59:59.99.
    const struct
    {
        uint32_t baseDate;
        double seconds;
        const char* prefix;
    } cases[] = {
        {20261213, 0.0, "26.12.13  00:00:00.00| "},       {20261213, 3723.456, "26.12.13  01:02:03.45| "},
        {20261213, 86399.999, "26.12.13  23:59:59.99| "}, {20261213, 86405.0, "26.12.14  00:00:05.00| "},
        {20261213, -1.0, "26.12.12  23:59:59.00| "},      {20261231, 86400.5, "27.01.01  00:00:00.50| "},
        {20240228, 86400.0, "24.02.29  00:00:00.00| "},   {20230228, 86400.0, "23.03.01  00:00:00.00| "},
        {20260301, -86400.0, "26.02.28  00:00:00.00| "},  {20000101, -0.01, "99.12.31  23:59:59.99| "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatLogTimePrefix(c.baseDate, c.seconds), c.prefix) << c.baseDate << " + " << c.seconds;
}

// A system log of its own in a scratch folder, with the time stamp off unless a test wants it.
class SystemLogTest : public testing::Test
{
protected:
    void SetUp() override { SetLogTimeStamp(false); }
    void TearDown() override
    {
        CloseAnalysisLog();
        SetLogTimeStamp(false);
    }

    std::string LogText(SystemLog& log)
    {
        log.Flush();
        const std::wstring path = log.GetPath();
        return ReadWholeFile(std::string(path.begin(), path.end()));
    }

    ScratchDirectory m_scratch;
};

TEST_F(SystemLogTest, TheAnalysisLogStartsWithItsValueLinesAndReceivesTheTrace)
{
    // The analysis log is global, and its file takes the first argument as its name inside the
    // given folder.
    OpenAnalysisLog(L"MoxenPatcher", m_scratch.WidePath());
    ASSERT_NE(GetSystemLog(), nullptr);
    EXPECT_EQ(GetSystemLog()->GetPath(), m_scratch.WidePath("MoxenPatcher"));
    // An open while a log is already open is ignored, so no file named Another appears.
    OpenAnalysisLog(L"Another", m_scratch.WidePath());
    EXPECT_FALSE(fs::exists(m_scratch / "Another"));

    TraceA("Worker> step %d of %d", 1, 2);
    Trace(L"Worker> %s", L"wide");
    // This mask leaves out the system log, so the line must not reach the file.
    TraceToA(TraceStdOut | TraceDebugger, "not for the log");
    const std::string text = LogText(*GetSystemLog());
    const std::string p = PREFIX;
    EXPECT_TRUE(
        std::regex_match(text, std::regex("\r\n" + p + R"(Local time: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\r\n)" +
                                          p + "AnalysisLog: Build Version: 35673\r\n" + p +
                                          "Worker> step 1 of 2\r\n" + p + "Worker> wide\r\n")))
        << text;
}

TEST_F(SystemLogTest, TheTimeStampFollowsTheLogClock)
{
    SystemLog log(L"Clock", m_scratch.WidePath());
    SetLogTimeStamp(true);
    // Placing the base that many seconds before now makes the present read as one day, 5 hours, 7
    // minutes and 30 seconds after the base date. The stamp therefore shows the next day at
    // 05:07:30, or :31 if a second passes.
    SetLogClock(20261213, PerformanceSeconds() - (86400.0 + 3600.0 * 5 + 60.0 * 7 + 30.0));
    log.WriteLine("one\r\n");
    EXPECT_TRUE(std::regex_match(LogText(log), std::regex(R"(\r\n26\.12\.14  05:07:3[01]\.\d\d\| one\r\n)")))
        << LogText(log);
}

TEST_F(SystemLogTest, RepeatedValueLinesAreCountedAndTheCountIsWrittenBeforeTheNextLine)
{
    // Identical value lines in a row are written once and counted. The count is written as a
    // bracketed line when a different line comes or the log is flushed: three Disk: full lines
    // give one line and [2 lines suppressed].
    SystemLog log(L"Repeats", m_scratch.WidePath());
    for (int i = 0; i < 3; ++i)
        log.WriteValue(L"Disk", L"full");
    log.WriteLine("trace line\r\n");
    log.WriteValue(L"Disk", L"full");
    log.WriteValue(L"Disk", L"full");
    log.WriteValue(L"Disk", L"ok");
    log.WriteValue(L"Disk", L"ok");
    EXPECT_EQ(LogText(log), "\r\nDisk: full\r\n[2 lines suppressed]\r\ntrace line\r\nDisk: full\r\n"
                            "[1 lines suppressed]\r\nDisk: ok\r\n[1 lines suppressed]\r\n");

    SystemLog eachLine(L"EachLine", m_scratch.WidePath());
    // When every line is flushed, repeats are not folded and each value line is written out.
    eachLine.SetFlushEachLine(true);
    eachLine.WriteValue(L"Disk", L"full");
    eachLine.WriteValue(L"Disk", L"full");
    EXPECT_EQ(ReadWholeFile(m_scratch / "EachLine"), "\r\nDisk: full\r\nDisk: full\r\n");
}

TEST_F(SystemLogTest, ResyncMovesTheClockOnlyWhenItIsOffByMoreThanASecond)
{
    SystemLog log(L"Resync", m_scratch.WidePath());
    // The clock now reads one hour past the base. A resync to 3600.6 seconds is within a second of
    // that, so nothing moves and nothing is logged.
    SetLogClock(20261213, PerformanceSeconds() - 3600.0);
    log.Resync(20261213, 3600.6);
    EXPECT_EQ(LogText(log), "");

    // Each resync that moves the clock logs the old and new date:seconds, the old pair read from
    // the current clock, and the next resync starts from the moved clock.
    log.Resync(20261213, 7200.0);
    log.Resync(20261214, 7200.0);
    EXPECT_EQ(LogText(log), "\r\nTime resync: 20261213:3600 -> 20261213:7200\r\n"
                            "Time resync: 20261213:7200 -> 20261214:7200\r\n");
    uint32_t date;
    double base;
    GetLogClock(date, base);
    EXPECT_EQ(date, 20261214u);
    EXPECT_NEAR(PerformanceSeconds() - base, 7200.0, 1.0);
}

TEST_F(SystemLogTest, TheFileNameIsClaimedNewAndNeverThroughALink)
{
    m_scratch.WriteFile("Claimed", "someone else's\n");
    // An existing file is left untouched, and the log takes the name with _2 appended.
    SystemLog log(L"Claimed", m_scratch.WidePath());
    log.WriteLine("mine\r\n");
    EXPECT_EQ(log.GetPath(), m_scratch.WidePath("Claimed_2"));
    EXPECT_EQ(ReadWholeFile(m_scratch / "Claimed"), "someone else's\n");
    EXPECT_EQ(LogText(log), "\r\nmine\r\n");

    // A dangling link at the free name: the log refuses it rather than creating its target.
    ASSERT_EQ(symlink((m_scratch / "target").c_str(), (m_scratch / "Linked").c_str()), 0);
    // A symbolic link at the free name makes the log give up: its path stays empty, later writes
    // are dropped, and the link's target is never created.
    SystemLog linked(L"Linked", m_scratch.WidePath());
    linked.WriteLine("never\r\n");
    linked.WriteLine("never again\r\n");
    EXPECT_EQ(linked.GetPath(), L"");
    EXPECT_FALSE(fs::exists(m_scratch / "target"));
}

TEST_F(SystemLogTest, AFolderThatCannotBeMadeLeavesTheLogSilent)
{
    // A plain file in the folder path means the log folder cannot be made; every later call does
    // nothing and the path stays empty.
    m_scratch.WriteFile("plain", "");
    SystemLog log(L"Nowhere", m_scratch.WidePath("plain/logs"));
    log.WriteLine("lost\r\n");
    log.WriteValue(L"a", L"b");
    log.Flush();
    log.Close();
    EXPECT_EQ(log.GetPath(), L"");
}

TEST_F(SystemLogTest, DisabledDropsLinesAndWideTextStartsWithTheByteOrderMark)
{
    // With wide text each byte is written as a little-endian UTF-16 unit after the FF FE mark, and
    // byte 0x85 becomes the ellipsis through the conversion table.
    SystemLog log(L"Wide", m_scratch.WidePath());
    log.SetWideText(true);
    log.SetEnabled(false);
    log.WriteLine("dropped\r\n");
    log.SetEnabled(true);
    log.WriteLine("A\x85\r\n");
    EXPECT_EQ(LogText(log), std::string("\xFF\xFE"
                                        "A\0"
                                        "& "
                                        "\r\0"
                                        "\n\0",
                                        10));
}

TEST_F(SystemLogTest, CloseWritesThePendingCountAndALaterLineMakesANewFile)
{
    // Close writes the pending repeat count. The next write opens a new file with _2 appended,
    // because the closed file still holds the name.
    SystemLog log(L"Closed", m_scratch.WidePath());
    log.WriteValue(L"k", L"v");
    log.WriteValue(L"k", L"v");
    log.Close();
    EXPECT_EQ(ReadWholeFile(m_scratch / "Closed"), "\r\nk: v\r\n[1 lines suppressed]\r\n");
    log.WriteLine("after\r\n");
    EXPECT_EQ(log.GetPath(), m_scratch.WidePath("Closed_2"));
}

TEST_F(SystemLogTest, ANamedFolderIsCheckedBeforeTheLogOpensThere)
{
    m_scratch.MakeDirectory("real");
    ASSERT_EQ(symlink((m_scratch / "real").c_str(), (m_scratch / "link").c_str()), 0);
    m_scratch.WriteFile("file", "");
    // For each refused folder, OpenAnalysisLogIn returns false, leaves no analysis log open and
    // reports the reason: a symbolic link (also with trailing slashes), a file in place of a
    // folder, or a folder that cannot be made. Nothing is written through the link.
    const struct {
        std::string folder;
        std::wstring problem;
    } refused[] = {
        {"link", L"\" is a symbolic link; this run is not logged."},
        {"link//", L"\" is a symbolic link; this run is not logged."},
        {"file", L"\" is not a folder; this run is not logged."},
        {"file/below", L"\" cannot be made; this run is not logged."},
    };
    for (const auto& c : refused) {
        std::wstring problem;
        EXPECT_FALSE(OpenAnalysisLogIn(m_scratch.WidePath(c.folder), L"Run", problem));
        EXPECT_EQ(problem, L"The log folder \"" + m_scratch.WidePath(c.folder) + c.problem);
        EXPECT_EQ(GetSystemLog(), nullptr);
    }
    EXPECT_TRUE(fs::is_empty(m_scratch / "real"));

    // A relative folder is taken from the current directory once, at the start.
    const fs::path previous = fs::current_path();
    // The relative folder is resolved when the log opens, so restoring the directory afterwards
    // does not move the log.
    fs::current_path(m_scratch.Path());
    std::wstring problem;
    const bool opened = OpenAnalysisLogIn(L"new/logs", L"Run", problem);
    fs::current_path(previous);
    ASSERT_TRUE(opened) << std::string(problem.begin(), problem.end());
    EXPECT_EQ(problem, L"");
    EXPECT_EQ(GetSystemLog()->GetPath(), m_scratch.WidePath("new/logs/Run"));
}

} // namespace
