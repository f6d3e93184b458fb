#include "kernel/Trace.h"
#include "kernel/ConsoleOutput.h"
#include "kernel/VexaSystemLogObserver.h"
#include "platform/ControllingPipe.h"
#include "platform/DebugOutput.h"
#include "support/DeathScratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace VexaUtil;

class RecordingSink : public OS::DebugOutputSink
{
public:
    void Write(std::string_view text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

class RecordingObserver : public VexaSystemLogObserver
{
public:
    void Notify(const std::wstring& text) override
    {
        lines.push_back(text);
        if (traceInside)
            TraceA("from inside the notification");
    }
    std::vector<std::wstring> lines;
    bool traceInside = false;
};

std::vector<std::string> g_systemLog;

// Captures the debugger output and the observers' lines; standard output is left out of these tests
// except where they route it to a FIFO of their own.
class TraceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_previous = OS::SetDebugOutputSink(&m_debugger);
        RegisterObserver(&m_observer);
        g_systemLog.clear();
    }
    void TearDown() override
    {
        UnregisterObserver(&m_observer);
        OS::SetDebugOutputSink(m_previous);
        SetTraceSystemLogWriter(nullptr);
    }

    RecordingSink m_debugger;
    RecordingObserver m_observer;
    OS::DebugOutputSink* m_previous = nullptr;
};

TEST_F(TraceTest, EveryLineGetsOneMoreLineEnd)
{
    TraceA("MakeDirectory> CreateDirectoryW returned err %d", 5);
    TraceA("already ends\n");
    EXPECT_EQ(m_debugger.lines, (std::vector<std::string>{"MakeDirectory> CreateDirectoryW returned err 5\n",
                                                          "already ends\n\n"}));
    EXPECT_EQ(m_observer.lines,
              (std::vector<std::wstring>{L"MakeDirectory> CreateDirectoryW returned err 5\n",
                                         L"already ends\n\n"}));
}

TEST_F(TraceTest, FormatsFollowTheWindowsConventions)
{
    Trace(L"%s|%S|%c|%d|%5.1f|%I64d|100%%", L"wide", "narrow", L'w', -3, 2.25, 1LL << 40);
    TraceA("%s|%S|%ls|%hs|%-4s|", "narrow", L"wide", L"wide", "narrow", "ab");
    // Wide text reaches the narrow targets through the fixed conversion table.
    Trace(L"it\u2019s \u4e2d");
    ASSERT_EQ(m_debugger.lines.size(), 3u);
    EXPECT_EQ(m_debugger.lines[0], "wide|narrow|w|-3|  2.2|1099511627776|100%\n");
    EXPECT_EQ(m_debugger.lines[1], "narrow|wide|wide|narrow|ab  |\n");
    EXPECT_EQ(m_debugger.lines[2], "it\x92s ?\n");
    EXPECT_EQ(m_observer.lines[2], L"it\u2019s ?\n");
}

TEST_F(TraceTest, LongMessagesAreCutAt65535Characters)
{
    // Standard output is left out only to keep the test's own output readable.
    const uint32_t quiet = TraceDebugger | TraceObservers;
    const std::string longText(70000, 'n');
    TraceToA(quiet, "%s", longText.c_str());
    const std::wstring longWide(70000, L'w');
    TraceTo(quiet, L"%s", longWide.c_str());
    // Between the first buffer and the limit nothing is cut.
    TraceToA(quiet, "%s", std::string(10000, 'm').c_str());
    ASSERT_EQ(m_debugger.lines.size(), 3u);
    EXPECT_EQ(m_debugger.lines[0], std::string(65535, 'n') + "\n");
    EXPECT_EQ(m_debugger.lines[1], std::string(65535, 'w') + "\n");
    EXPECT_EQ(m_debugger.lines[2], std::string(10000, 'm') + "\n");
}

TEST_F(TraceTest, TargetsAreChosenByTheMask)
{
    SetTraceSystemLogWriter([](const std::string& line) { g_systemLog.push_back(line); });
    TraceToA(TraceDebugger, "debugger only");
    TraceTo(TraceObservers, L"observers only");
    TraceToA(TraceSystemLog, "log only");
    TraceA("everywhere");
    EXPECT_EQ(m_debugger.lines, (std::vector<std::string>{"debugger only\n", "everywhere\n"}));
    EXPECT_EQ(m_observer.lines, (std::vector<std::wstring>{L"observers only\n", L"everywhere\n"}));
    EXPECT_EQ(g_systemLog, (std::vector<std::string>{"log only\r\n", "everywhere\r\n"}));

    // Without a system log the bit goes nowhere.
    SetTraceSystemLogWriter(nullptr);
    TraceToA(TraceSystemLog, "lost");
    EXPECT_EQ(g_systemLog.size(), 2u);
}

TEST_F(TraceTest, ObserverThatTracesIsNotNotifiedAgain)
{
    RecordingObserver second;
    RegisterObserver(&second);
    m_observer.traceInside = true;
    TraceA("outer");
    m_observer.traceInside = false;
    UnregisterObserver(&second);
    TraceA("after");

    EXPECT_EQ(m_observer.lines, (std::vector<std::wstring>{L"outer\n", L"after\n"}));
    EXPECT_EQ(second.lines, (std::vector<std::wstring>{L"outer\n"}));
    // The inner trace still reached the other targets.
    EXPECT_EQ(m_debugger.lines,
              (std::vector<std::string>{"outer\n", "from inside the notification\n", "after\n"}));
}

TEST(TraceDeathTest, DestroyingARegisteredObserverEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DeathScratch scratch;
    EXPECT_DEATH(
        {
            scratch.Enter();
            {
                RecordingObserver observer;
                RegisterObserver(&observer);
            }
        },
        "Assertion failed: g_systemLogObservers.find\\(this\\) == g_systemLogObservers.end\\(\\)");
}

// The controlling pipe: a FIFO made by the test in a platform root of its own.
class ControllingPipeTraceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vexa-trace-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        fs::create_directories(m_root / "pipe");
        setenv("VEXA_ROOT", m_root.c_str(), 1);
        m_fifo = OS::ControllingPipePath(static_cast<int>(getpid()));
        ASSERT_EQ(mkfifo(m_fifo.c_str(), 0600), 0);
    }
    void TearDown() override
    {
        unsetenv("VEXA_ROOT");
        ConsoleOutput::Get().OpenControllingPipe();
        fs::remove_all(m_root);
    }

    static std::string ReadAvailable(int fd)
    {
        std::string text;
        char buffer[65536];
        ssize_t count = 0;
        while ((count = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(count));
        return text;
    }

    fs::path m_root;
    std::string m_fifo;
};

TEST_F(ControllingPipeTraceTest, TraceReachesAListeningToolAndNeverBlocksWithoutOne)
{
    // Nobody listens: the pipe is not opened and nothing waits.
    EXPECT_FALSE(ConsoleOutput::Get().OpenControllingPipe());

    const int reader = open(m_fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(ConsoleOutput::Get().OpenControllingPipe());
    EXPECT_TRUE(ConsoleOutput::Get().IsPipe());
    TraceToA(TraceStdOut, "to the tool %d", 1);
    EXPECT_EQ(ReadAvailable(reader), "to the tool 1\n");

    // A reader that stops reading: the pipe fills, the trace gives up on what does not fit instead
    // of waiting for the reader.
    fcntl(reader, F_SETPIPE_SZ, 65536);
    const std::string big(65535, 'b');
    TraceToA(TraceStdOut, "%s", big.c_str());
    TraceToA(TraceStdOut, "%s", big.c_str());
    const std::string got = ReadAvailable(reader);
    EXPECT_LT(got.size(), 2u * 65536u);
    EXPECT_EQ(got, (big + "\n" + big + "\n").substr(0, got.size()));

    // The tool goes away: no SIGPIPE ends us, the trace goes on.
    close(reader);
    TraceToA(TraceStdOut, "nobody reads this");
    TraceToA(TraceStdOut, "nor this");
    SUCCEED();
}

} // namespace
