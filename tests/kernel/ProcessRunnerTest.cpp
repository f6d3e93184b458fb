#include "kernel/ProcessRunner.h"
#include "platform/ProcessSpawn.h"

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace VexaUtil;

// A scratch directory (with a blank in its name, as installations often have) for the scripts.
class ProcessRunnerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vexa-runner-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_dir = m_root / "x y";
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Writes an executable /bin/sh script and returns its path.
    std::wstring Script(const std::string& name, const std::string& body)
    {
        const fs::path path = m_dir / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.wstring();
    }

    static std::string Capture(ChildProcess& child, std::vector<std::string>* chunks = nullptr)
    {
        std::string all;
        ReadUntilEnd(child, [&](const std::string& chunk, bool isError) {
            EXPECT_FALSE(isError);
            all += chunk;
            if (chunks != nullptr)
                chunks->push_back(chunk);
        });
        return all;
    }

    fs::path m_root;
    fs::path m_dir;
};

TEST_F(ProcessRunnerTest, OutputAndErrorArriveInOrderThroughOnePipe)
{
    auto child = StartProcess(Script("both.sh", "echo one; echo two >&2; echo three; echo four >&2"), "");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->ErrorHandle(), -1);
    std::string none;
    EXPECT_FALSE(ReadError(*child, none));
    EXPECT_EQ(Capture(*child), "one\ntwo\nthree\nfour\n");
    EXPECT_TRUE(WaitProcess(*child, INFINITE));
    EXPECT_EQ(ProcessExitCode(*child), 0u);
}

TEST_F(ProcessRunnerTest, LargeOutputArrivesWholeInBoundedChunks)
{
    // 3 MB on standard output and 1 MB on standard error, far beyond any pipe buffer.
    auto child = StartProcess(Script("big.sh", "head -c 3000000 /dev/zero | tr '\\0' 'o'\n"
                                               "head -c 1000000 /dev/zero | tr '\\0' 'e' >&2"),
                              "");
    ASSERT_TRUE(child);
    std::vector<std::string> chunks;
    const std::string all = Capture(*child, &chunks);
    EXPECT_EQ(all.size(), 4000000u);
    EXPECT_EQ(all.find_first_not_of('o'), 3000000u);
    EXPECT_EQ(all.find_first_not_of('e', 3000000), std::string::npos);
    EXPECT_GT(chunks.size(), 1u);
    for (const std::string& chunk : chunks)
        EXPECT_LE(chunk.size(), 8191u);
}

TEST_F(ProcessRunnerTest, QuotedPathWithBlanksAndArgumentsArriveAsWritten)
{
    const std::wstring program =
        Script("Zenthra Util.exe", "for a in \"$0\" \"$@\"; do printf '[%s]\\n' \"$a\"; done");
    const std::string listFile = (m_dir / "buildList.txt").string();
    EXPECT_EQ(RunAndCapture(program, "listbuilds \"" + listFile + "\" a\\\"b"),
              "[" + (m_dir / "Zenthra Util.exe").string() + "]\n[listbuilds]\n[" + listFile + "]\n[a\"b]\n");
}

TEST_F(ProcessRunnerTest, ExitCodesAndFailedStartsAreReported)
{
    EXPECT_EQ(RunAndCapture(Script("three.sh", "echo line; exit 3"), ""), "ERROR 3\nline\n");
    EXPECT_EQ(RunAndCapture(Script("zero.sh", "echo fine"), ""), "fine\n");

    EXPECT_EQ(RunAndCapture((m_dir / "missing.exe").wstring(), ""), "ERROR create-process\n");
    const fs::path notExecutable = m_dir / "plain.txt";
    std::ofstream(notExecutable) << "echo no\n";
    EXPECT_FALSE(StartProcess(notExecutable.wstring(), ""));
    EXPECT_FALSE(StartProcess(Script("ok.sh", "true"), "", L"/nonexistent/dir"));
    // A command line that would have to be cut is refused rather than run cut.
    EXPECT_FALSE(StartProcess(Script("long.sh", "true"), std::string(5000, 'a')));
}

TEST_F(ProcessRunnerTest, SilentChildEndsTheLoopAtOnce)
{
    auto child = StartProcess(Script("silent.sh", "exit 0"), "");
    ASSERT_TRUE(child);
    std::string text;
    EXPECT_FALSE(ReadOutput(*child, text));
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(WaitProcess(*child, INFINITE));
    EXPECT_EQ(ProcessExitCode(*child), 0u);
}

TEST_F(ProcessRunnerTest, ZeroBytesAreLeftOutAndTheRestKept)
{
    EXPECT_EQ(RunAndCapture(Script("zero.sh", "printf 'ab\\000cd\\000\\000ef'"), ""), "abcdef");
}

TEST_F(ProcessRunnerTest, OutputEndsOnlyWhenGrandchildrenHoldingThePipeHaveEnded)
{
    auto child = StartProcess(Script("grand.sh", "(sleep 1; echo late) &\necho early"), "");
    ASSERT_TRUE(child);
    EXPECT_EQ(Capture(*child), "early\nlate\n");
}

TEST_F(ProcessRunnerTest, WorkingDirectoryIsTheGivenOne)
{
    auto child = StartProcess(Script("pwd.sh", "pwd -P"), "", m_dir.wstring());
    ASSERT_TRUE(child);
    EXPECT_EQ(Capture(*child), fs::canonical(m_dir).string() + "\n");

    auto plain = StartCommandLine(
        L"\"" + Script("seven.sh", "[ -f seven.sh ] || exit 1; echo hidden; exit 7") + L"\" arg",
        m_dir.wstring());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->OutputHandle(), -1);
    EXPECT_TRUE(WaitProcess(*plain, INFINITE));
    EXPECT_EQ(ProcessExitCode(*plain), 7u);
}

TEST_F(ProcessRunnerTest, ChildrenInheritNoOtherDescriptors)
{
    // A descriptor opened without close-on-exec, as a library might leave one.
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    const int high = dup2(fd, 57);
    ASSERT_EQ(high, 57);
    const std::string result = RunAndCapture(
        Script("fds.sh", "if [ -e /proc/$$/fd/57 ]; then echo leaked; else echo clean; fi"), "");
    close(high);
    close(fd);
    EXPECT_EQ(result, "clean\n");
}

TEST_F(ProcessRunnerTest, TerminateEndsAWaitingChildWithTheGivenCode)
{
    auto child = StartProcess(Script("sleeper.sh", "echo started\nexec sleep 300"), "");
    ASSERT_TRUE(child);
    std::string first;
    while (first.find('\n') == std::string::npos)
        ASSERT_TRUE(ReadOutput(*child, first));
    EXPECT_EQ(first, "started\n");
    EXPECT_FALSE(WaitProcess(*child, 20));
    EXPECT_EQ(ProcessExitCode(*child), STILL_ACTIVE);

    // Another thread terminates while this one reads, as the rebuild's cancel does.
    std::thread canceller([&child] { EXPECT_TRUE(TerminateChild(*child, 1)); });
    EXPECT_EQ(Capture(*child), "");
    canceller.join();
    EXPECT_TRUE(WaitProcess(*child, INFINITE));
    EXPECT_EQ(ProcessExitCode(*child), 1u);
    EXPECT_FALSE(TerminateChild(*child, 2));
    EXPECT_EQ(ProcessExitCode(*child), 1u);
}

TEST_F(ProcessRunnerTest, LaunchDetachedStartsWithoutWaitingAndReportsFailures)
{
    const fs::path marker = m_dir / "marker file";
    const std::wstring program = Script("detached.sh", "echo \"$1\" > \"$2\"");
    EXPECT_EQ(LaunchDetached(L"\"" + program + L"\" hello \"" + marker.wstring() + L"\""), 0);
    for (int i = 0; i < 1000 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string line;
    std::getline(std::ifstream(marker) >> std::ws, line);
    EXPECT_EQ(line, "hello");

    EXPECT_EQ(LaunchDetached(L""), 0);
    EXPECT_NE(LaunchDetached(L"\"" + (m_dir / "missing.exe").wstring() + L"\" x"), 0);
}

TEST_F(ProcessRunnerTest, ArgumentVectorStartsReportWhyAProgramCannotRun)
{
    const fs::path marker = m_dir / "args";
    auto child = StartArguments({Script("args.sh", "printf '%s|' \"$@\" > \"$0.out\"; exit 4"), L"a b", L"\"q\"", L""},
                                m_dir.wstring());
    ASSERT_TRUE(child);
    EXPECT_TRUE(WaitProcess(*child, INFINITE));
    EXPECT_EQ(ProcessExitCode(*child), 4u);
    std::string written;
    std::getline(std::ifstream(m_dir / "args.sh.out"), written);
    EXPECT_EQ(written, "a b|\"q\"||");

    const fs::path notExecutable = m_dir / "plain.txt";
    std::ofstream(notExecutable) << "echo no\n";
    EXPECT_FALSE(StartArguments({(m_dir / "missing.exe").wstring()}));
    EXPECT_FALSE(StartArguments({notExecutable.wstring()}));
    EXPECT_FALSE(StartArguments({Script("ok.sh", "true")}, L"/nonexistent/dir"));
}

// The patch applier works on the user's files; when the patcher is killed without warning (an
// out-of-memory kill), the applier must not go on writing while the next run rolls the step back.
TEST_F(ProcessRunnerTest, HelperStartedFromAnArgumentVectorDiesWithItsStarter)
{
    const fs::path helperPid = m_dir / "helper.pid";
    const fs::path launchedPid = m_dir / "launched.pid";
    const std::wstring helper = Script("helper.sh", "echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; exec sleep 300");
    const std::wstring launched = Script("launched.sh", "echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; exec sleep 300");

    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        auto child = StartArguments({helper, helperPid.wstring()});
        StartCommandLine(L"\"" + launched + L"\" \"" + launchedPid.wstring() + L"\"");
        if (!child)
            _exit(1);
        for (;;)
            pause();
    }

    auto readPid = [](const fs::path& path) {
        for (int i = 0; i < 1000 && !fs::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int pid = 0;
        std::ifstream(path) >> pid;
        return static_cast<pid_t>(pid);
    };
    const pid_t helperId = readPid(helperPid);
    const pid_t launchedId = readPid(launchedPid);
    kill(starter, SIGKILL);
    int status = 0;
    waitpid(starter, &status, 0);
    ASSERT_GT(helperId, 0);
    ASSERT_GT(launchedId, 0);

    bool helperGone = false;
    for (int i = 0; i < 1000 && !helperGone; ++i) {
        helperGone = !OS::IsProcessAlive(helperId);
        if (!helperGone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A program that is only launched (the product after the patch) lives on.
    const bool launchedAlive = kill(launchedId, 0) == 0;
    kill(launchedId, SIGKILL);
    if (!helperGone)
        kill(helperId, SIGKILL);
    EXPECT_TRUE(helperGone);
    EXPECT_TRUE(launchedAlive);
}

} // namespace
