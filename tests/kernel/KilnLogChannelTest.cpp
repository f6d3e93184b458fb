/*
 * Tests log channels. Channels are looked up by name without regard to case, and each line is
 * built from a level mark, an elapsed-time prefix and a line end, as the channel's flags choose.
 * The line then goes to the debugger sink, a hook and the log file. The fixture installs a
 * RecordingSink as the debugger output. TearDown puts back the previous sink, removes the hook,
 * sets the start time to 0.0 and closes the log file. ShutdownLog is expected to write "End." to
 * an open file, convert a compressed file, and drop every channel.
 */
#include "kernel/KilnLogChannel.h"
#include "kernel/KilnFile.h"
#include "kernel/KilnLogSettings.h"
#include "kernel/LogClock.h"
#include "kernel/ZenthraLog.h"
#include "platform/DebugOutput.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Kiln;

// Keeps each debugger write as one string; the mutex guards the vector against writes from several
// threads at once.
class RecordingSink : public OS::DebugOutputSink
{
public:
    void Write(std::string_view text) override
    {
        std::lock_guard lock(m_lock);
        lines.emplace_back(text);
    }
    std::mutex m_lock;
    std::vector<std::string> lines;
};

// Holds one entry per hook call in the form "format|formatted line"; SetUp clears it.
std::vector<std::string> g_hookLines;

void RecordingHook(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    char line[256];
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // Storing the format string next to its result shows whether the hook got the line as a single
    // "%s" argument, so that percent signs in a message are not read a second time.
    g_hookLines.push_back(std::string(format) + "|" + line);
}

class KilnLogChannelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The sink that was installed before is kept so that TearDown can put it back.
        m_previous = OS::SetDebugOutputSink(&m_debugger);
        g_hookLines.clear();
    }
    void TearDown() override
    {
        OS::SetDebugOutputSink(m_previous);
        SetLogHook(nullptr);
        // The expected lines in these tests rely on the "0:00.0" stamp that this start time gives.
        SetLogStartTime(0.0);
        CloseLogFile(false);
    }

    RecordingSink m_debugger;
    OS::DebugOutputSink* m_previous = nullptr;
};

TEST_F(KilnLogChannelTest, ZenthraLogReachesTheDebuggerAsAWarningWithTheUnstartedClock)
{
    ZenthraLog("Texture %s missing\n", "rock.dds");
    ASSERT_EQ(m_debugger.lines.size(), 1u);
    // The message already ends in "\n", and the channel still adds its own "\r\n" after it. '?' is
    // the warning mark and " : " divides the time from the text.
    EXPECT_EQ(m_debugger.lines[0], "?   0:00.0 : Texture rock.dds missing\n\r\n");
    EXPECT_EQ(GetLogChannel("Zenthra")->GetLevel(), LOG_WARNING);
}

// This test does not use the fixture, so the default debugger sink stays installed. With
// VEXA_DEBUG_OUTPUT naming a file, the test expects that sink to write the line into the file.
TEST(KilnLogChannel, ZenthraLogLandsInTheDebuggerOutputFile)
{
    TestSupport::ScratchDirectory scratch;
    const std::string path = scratch / "debugger.txt";
    setenv("VEXA_DEBUG_OUTPUT", path.c_str(), 1);
    ZenthraLog("%d files left", 3);
    // The variable is removed straight after the one call, so later lines do not go into the
    // scratch file.
    unsetenv("VEXA_DEBUG_OUTPUT");
    EXPECT_EQ(TestSupport::ReadWholeFile(path), "?   0:00.0 : 3 files left\r\n");
}

TEST_F(KilnLogChannelTest, ChannelsAreFoundWithoutRegardToCase)
{
    // Lookup ignores case but needs the whole name: "Landscap" and "Landscape2" get channels of
    // their own. A new channel keeps the spelling of the lookup that made it.
    LogChannel* zenthra = GetLogChannel("Zenthra");
    EXPECT_EQ(GetLogChannel("zENTHRA"), zenthra);
    EXPECT_EQ(GetLogChannel("ExceptionHandler"), GetLogChannel("EXCEPTIONHANDLER"));
    EXPECT_NE(GetLogChannel("PackedHeap"), zenthra);

    LogChannel* fresh = GetLogChannel("Landscape");
    EXPECT_STREQ(fresh->GetName().CStr(), "Landscape");
    EXPECT_EQ(GetLogChannel("landscape"), fresh);
    EXPECT_NE(GetLogChannel("Landscape2"), fresh);
    EXPECT_NE(GetLogChannel("Landscap"), fresh);
}

TEST_F(KilnLogChannelTest, EachLevelHasItsMark)
{
    LogChannel* channel = GetLogChannel("Levels");
    // Marks per level: none is blank, error '!', warning '?', diagnostic '+', progress '-'. A
    // level outside these (7) falls back to the blank mark.
    const struct
    {
        uint32_t level;
        const char* line;
    } cases[] = {
        {LOG_NONE, "    0:00.0 : x\r\n"},     {LOG_ERROR, "!   0:00.0 : x\r\n"},
        {LOG_WARNING, "?   0:00.0 : x\r\n"},  {LOG_DIAGNOSTIC, "+   0:00.0 : x\r\n"},
        {LOG_PROGRESS, "-   0:00.0 : x\r\n"}, {7, "    0:00.0 : x\r\n"},
    };
    for (const auto& c : cases) {
        m_debugger.lines.clear();
        channel->SetLevel(c.level);
        channel->Print("x");
        ASSERT_EQ(m_debugger.lines.size(), 1u);
        EXPECT_EQ(m_debugger.lines[0], c.line) << "level " << c.level;
    }
}

TEST_F(KilnLogChannelTest, FormatAndOutputFlagsShapeTheLine)
{
    LogChannel* channel = GetLogChannel("Flags");
    // A new channel has both format flags set and sends its lines to both the log file and the
    // debugger.
    EXPECT_EQ(channel->GetFormatFlags(), LogChannel::FORMAT_LINE_END | LogChannel::FORMAT_TIME_PREFIX);
    EXPECT_EQ(channel->GetOutputFlags(), LogChannel::OUTPUT_LOG_FILE | LogChannel::OUTPUT_DEBUGGER);
    channel->SetLevel(LOG_ERROR);
    // Each format flag works on its own: with neither set, only the message is written, with no
    // time and no line end.
    const struct
    {
        uint8_t format;
        const char* line;
    } cases[] = {
        {0, "n=3"},
        {LogChannel::FORMAT_LINE_END, "n=3\r\n"},
        {LogChannel::FORMAT_TIME_PREFIX, "!   0:00.0 : n=3"},
    };
    for (const auto& c : cases) {
        m_debugger.lines.clear();
        channel->SetFormatFlags(c.format);
        channel->Print("n=%d", 3);
        ASSERT_EQ(m_debugger.lines.size(), 1u);
        EXPECT_EQ(m_debugger.lines[0], c.line);
    }

    m_debugger.lines.clear();
    // With only the log-file output set, the debugger gets nothing, even though no file is open.
    channel->SetOutputFlags(LogChannel::OUTPUT_LOG_FILE);
    channel->Print("not for the debugger");
    EXPECT_TRUE(m_debugger.lines.empty());
}

TEST_F(KilnLogChannelTest, ElapsedTimeSinceTheLogStartInMinutesAndSeconds)
{
    // A start time 125 s in the past gives "2:05.0". The pattern allows up to 2:09.9 so that a
    // slow run still passes.
    SetLogStartTime(VexaUtil::PerformanceSeconds() - 125.0);
    LogChannel* channel = GetLogChannel("Clock");
    channel->SetLevel(LOG_DIAGNOSTIC);
    channel->Print("tick");
    ASSERT_EQ(m_debugger.lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(m_debugger.lines[0], std::regex(R"(\+   2:0[5-9]\.\d : tick\r\n)")))
        << m_debugger.lines[0];
}

TEST_F(KilnLogChannelTest, TheHookReceivesEveryLineAsOneArgument)
{
    SetLogHook(RecordingHook);
    // "%d%%" gives "50% done"; because the hook gets the line through "%s", its '%' is not read
    // again.
    GetLogChannel("Hooked")->Print("%d%% done", 50);
    ASSERT_EQ(g_hookLines.size(), 1u);
    EXPECT_EQ(g_hookLines[0], "%s|    0:00.0 : 50% done\r\n");
}

TEST_F(KilnLogChannelTest, AMessageTooLongForTheFormatterIsLeftEmpty)
{
    LogChannel* channel = GetLogChannel("Long");
    channel->SetFormatFlags(0);
    // With no format flags, the line is the message alone. Thus 32 MiB - 1 characters pass whole,
    // while 32 MiB characters still produce a write, but an empty one.
    const std::string fits(32 * 1024 * 1024 - 1, 'a');
    channel->Print("%s", fits.c_str());
    const std::string tooLong(32 * 1024 * 1024, 'b');
    channel->Print("%s", tooLong.c_str());
    ASSERT_EQ(m_debugger.lines.size(), 2u);
    EXPECT_EQ(m_debugger.lines[0].size(), fits.size());
    EXPECT_EQ(m_debugger.lines[1], "");
}

TEST_F(KilnLogChannelTest, LinesFromSeveralThreadsReachTheLogFileWholeAndShutdownEndsIt)
{
    TestSupport::ScratchDirectory scratch;
    const std::string path = scratch / "engine.log";
    // Opened uncompressed; the compressed test below passes true instead.
    ASSERT_TRUE(OpenLogFile(path, false));
    LogChannel* channel = GetLogChannel("Threads");
    // The lines go only to the file, with a line end but no time, so that each one can be matched
    // exactly.
    channel->SetOutputFlags(LogChannel::OUTPUT_LOG_FILE);
    channel->SetFormatFlags(LogChannel::FORMAT_LINE_END);
    std::vector<std::thread> threads;
    // Two threads write 300 lines each, which gives 600 lines. Each line is long enough to reach
    // past buffer ends, so output mixed between threads would break a line.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([channel, t] {
            for (int i = 0; i < 300; ++i)
                channel->Print("thread %d line %03d of a line long enough to cross buffer ends", t, i);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Shutting down closes the file after writing the closing "End.\r\n".
    ShutdownLog();
    EXPECT_FALSE(IsLogFileOpen());

    const std::string contents = TestSupport::ReadWholeFile(path);
    const std::regex line(R"(thread [01] line \d{3} of a line long enough to cross buffer ends\r\n)");
    size_t lines = 0;
    size_t at = 0;
    // Walks the "\r\n"-ended lines up to the "End." line. Every line must match the whole pattern,
    // so a line cut or mixed with another fails.
    for (size_t end;
         (end = contents.find("\r\n", at)) != std::string::npos && contents.compare(at, 6, "End.\r\n") != 0;
         at = end + 2) {
        EXPECT_TRUE(std::regex_match(contents.substr(at, end + 2 - at), line))
            << contents.substr(at, end + 2 - at);
        ++lines;
    }
    EXPECT_EQ(lines, 600u);
    EXPECT_EQ(contents.substr(at), "End.\r\n");
}

TEST_F(KilnLogChannelTest, ACompressedLogFileIsConvertedWhenTheLogShutsDown)
{
    TestSupport::ScratchDirectory scratch;
    const std::string path = scratch / "engine.cfil";
    // true asks for a compressed log, which is read back through File in compressed mode.
    ASSERT_TRUE(OpenLogFile(path, true));
    ZenthraLog("compressed %s", "line");
    ShutdownLog();

    File file;
    ASSERT_TRUE(file.Open(path, File::MODE_READ_COMPRESSED));
    std::string text(static_cast<size_t>(file.Length()), '\0');
    EXPECT_EQ(file.Read(text.data(), static_cast<uint32_t>(text.size())), text.size());
    // The decompressed text holds the line and "End.", while the raw file starts with "CFIL".
    EXPECT_EQ(text, "?   0:00.0 : compressed line\r\nEnd.\r\n");
    EXPECT_EQ(TestSupport::ReadWholeFile(path).substr(0, 4), "CFIL");
}

TEST_F(KilnLogChannelTest, ShutdownDestroysTheChannelsAndLaterLookupsStartAfresh)
{
    ZenthraLog("before");
    ShutdownLog();
    LogChannel* zenthra = GetLogChannel("Zenthra");
    // After shutdown, the Zenthra channel is new: its level is LOG_NONE rather than the warning
    // level it had before.
    EXPECT_EQ(zenthra->GetLevel(), LOG_NONE);
    EXPECT_EQ(GetLogChannel("ZENTHRA"), zenthra);
}

} // namespace
