// The console patcher as a standalone patcher, end to end (fixture in StandaloneFixture.h). What the
// tests look at: the lines on standard output, the exit status, the installation's files, the
// registry's "IsPatching" and the temporary folder.
#include "StandaloneFixture.h"

#include "support/ProductProgram.h"

#include <signal.h>

namespace {

using namespace StandaloneTest;
using StandaloneConsoleTest = StandaloneFixture;

TEST_F(StandaloneConsoleTest, OneStepThenNoMorePatchesThenRebuildAndCompleted)
{
    const RunResult result = Run(MakePatcher({FirstStep()}));
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    const auto lines = Lines(result.out);
    const int ready = Find(lines, "Ready to install from local patch file.");
    const int from = Find(lines, "Patching from 40761 to 41866.");
    const int unpacking = Find(lines, "Unpacking patch file...", from);
    const int patching = Find(lines, "Patching...", unpacking);
    const int noMore = Find(lines, "There are no more patches for this build.", patching);
    const int rebuild =
        Find(lines, "Updating Zenthra asset database... (this may take several minutes)", noMore);
    const int utility = Find(lines, "Writing asset database... done.", rebuild);
    EXPECT_GE(ready, 0) << result.out;
    EXPECT_EQ(Find(lines, "Current version: 40761."), ready + 1) << result.out;
    // What will change, before anything does.
    const int install = Find(lines, "Patching install: " + m_install.string() + "/");
    EXPECT_GT(install, ready) << result.out;
    EXPECT_EQ(Find(lines, "From build 40761 to build 41866."), install + 1) << result.out;
    EXPECT_GT(from, install + 1) << result.out;
    EXPECT_GT(unpacking, from);
    EXPECT_GT(patching, unpacking);
    EXPECT_GT(noMore, patching);
    EXPECT_GT(rebuild, noMore);
    EXPECT_GT(utility, rebuild);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Patching completed.");

    EXPECT_TRUE(SameFiles(Build("41866"), m_install));
    EXPECT_NE(ReadWholeFile(m_install / "unins000.dat"), ReadWholeFile(Build("41866") / "unins000.dat"))
        << "the uninstall log should name the added files";
    EXPECT_FALSE(IsPatchingSet());
    EXPECT_TRUE(TemporaryArchiveExists("40761_to_41866.zip"));
    EXPECT_TRUE(TemporaryLeftovers().empty());
}

TEST_F(StandaloneConsoleTest, TwoChainedStepsInOneRun)
{
    const RunResult result = Run(MakePatcher({FirstStep(), SecondStep()}));
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    const auto lines = Lines(result.out);
    const int first = Find(lines, "Patching from 40761 to 41866.");
    const int second = Find(lines, "Patching from 41866 to 42010.");
    const int announced = Find(lines, "From build 40761 to build 42010.");
    EXPECT_GE(announced, 0) << result.out;
    EXPECT_GT(first, announced) << result.out;
    EXPECT_GT(second, first) << result.out;
    EXPECT_GT(Find(lines, "There are no more patches for this build.", second), second);
    EXPECT_EQ(lines.back(), "Patching completed.");
    EXPECT_TRUE(SameFiles(Build("42010"), m_install));
    EXPECT_FALSE(IsPatchingSet());
    EXPECT_TRUE(TemporaryLeftovers().empty());
}

// Two payload entries fit the installation, and the first has no step (no target build): the job
// passes it over silently and goes on with the second.
TEST_F(StandaloneConsoleTest, BuildListWhoseFirstCandidateHasNoStep)
{
    const Step first = FirstStep();
    const RunResult result = Run(MakePatcher({{"39999", "", first.checkFile, first.archive}, first}));
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    const auto lines = Lines(result.out);
    EXPECT_GE(Find(lines, "Current version: 39999."), 0) << result.out;
    EXPECT_GE(Find(lines, "Patching from 40761 to 41866."), 0) << result.out;
    EXPECT_EQ(Find(lines, "Patching from 39999 to 41866."), -1) << result.out;
    EXPECT_EQ(lines.back(), "Patching completed.");
    EXPECT_TRUE(SameFiles(Build("41866"), m_install));
}

TEST_F(StandaloneConsoleTest, ArchiveThatFailsToUnpack)
{
    const fs::path archive = MakeStep(Build("40761"), Build("41866"), "damaged");
    std::string bytes = ReadWholeFile(archive);
    bytes[0] = 2; // an archive version this patcher does not know
    WriteWholeFile(archive, bytes);
    const RunResult result =
        Run(MakePatcher({{"40761", "41866", Build("40761") / "bin/Zenthra.exe", archive}}));

    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    const auto lines = Lines(result.out);
    EXPECT_GE(Find(lines, "Failed to extract the patch archive."), 0) << result.out;
    EXPECT_EQ(Find(lines, "Patching..."), -1);
    EXPECT_EQ(Find(lines, "Updating Zenthra asset database... (this may take several minutes)"), -1);
    EXPECT_EQ(lines.back(), "Patching aborted.");
    EXPECT_TRUE(SameFiles(Build("40761"), m_install, {}));
    EXPECT_TRUE(TemporaryLeftovers().empty());
}

TEST_F(StandaloneConsoleTest, ApplierFailsInTheSecondStep)
{
    // One difference of the second step is damaged: the applier refuses it.
    const fs::path second =
        MakeStep(Build("41866"), Build("42010"), "41866_to_42010", [](const fs::path& folder) {
            const fs::path diff = folder / "data" / "bin" / "Zenthra.exe.diff";
            ASSERT_TRUE(fs::exists(diff));
            std::string bytes = ReadWholeFile(diff);
            ASSERT_GT(bytes.size(), 80u);
            for (size_t i = 60; i < bytes.size(); i += 7)
                bytes[i] = static_cast<char>(~bytes[i]);
            WriteWholeFile(diff, bytes);
        });
    const RunResult result =
        Run(MakePatcher({FirstStep(), {"41866", "42010", Build("41866") / "bin/Zenthra.exe", second}}));

    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    const auto lines = Lines(result.out);
    EXPECT_GE(Find(lines, "Patching from 41866 to 42010."), 0) << result.out;
    EXPECT_GE(Find(lines, "Failed to apply the patch: 41866_to_42010"), 0) << result.out;
    EXPECT_EQ(Find(lines, "Updating Zenthra asset database... (this may take several minutes)"), -1);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "The installation is at build 41866. The asset database was not rebuilt.");
    EXPECT_EQ(lines.back(), "Patching aborted.");
    // The first step stays, the second is rolled back, and the product can tell.
    EXPECT_TRUE(SameFiles(Build("41866"), m_install));
    EXPECT_TRUE(IsPatchingSet());
    EXPECT_TRUE(TemporaryLeftovers().empty());
}

class StandaloneCancelTest : public StandaloneConsoleTest
{
protected:
    bool Printed(const std::string& line)
    {
        return Find(Lines(ReadWholeFile(m_work / "stdout.txt")), line) >= 0;
    }
};

TEST_F(StandaloneCancelTest, CtrlCDuringApplicationRollsBackAndAborts)
{
    HoldApplier();
    const pid_t pid = Start(MakePatcher({FirstStep()}), {});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Eventually([&] { return ApplierStarted(); }));
    kill(pid, SIGINT);
    EXPECT_TRUE(Eventually([&] { return Printed("Cancelling patch process..."); }));
    ReleaseApplier();
    const RunResult result = Finish(pid);

    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    const auto lines = Lines(result.out);
    EXPECT_EQ(lines.back(), "Patching aborted.");
    EXPECT_GE(Find(lines, "The installation is at build 40761. The asset database was not rebuilt."), 0)
        << result.out;
    EXPECT_EQ(Find(lines, "Updating Zenthra asset database... (this may take several minutes)"), -1);
    EXPECT_TRUE(SameFiles(Build("40761"), m_install, {"unins000.dat", "bin/kpatchl-w32.exe"}));
    EXPECT_EQ(ReadWholeFile(m_install / "unins000.dat"), ReadWholeFile(Build("40761") / "unins000.dat"));
    // Developer trace lines are not for the user.
    EXPECT_EQ(result.out.find("Console Window event handler"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("Console Window event handler"), std::string::npos) << result.err;
}

// A second Ctrl-C in the middle of a step does not cut the step short: the program says it is rolling
// back, waits for the roll-back and then ends with 130.
TEST_F(StandaloneCancelTest, SecondCtrlCDuringTheStepWaitsForTheRollBack)
{
    HoldApplier();
    const pid_t pid = Start(MakePatcher({FirstStep()}), {}, {{"VEXA_TRACE", "1"}});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Eventually([&] { return ApplierStarted(); }));
    kill(pid, SIGINT);
    EXPECT_TRUE(Eventually([&] { return Printed("Cancelling patch process..."); }));
    kill(pid, SIGINT);
    EXPECT_TRUE(Eventually([&] { return Printed("Rolling back, please wait...") || Ended(pid); }));
    EXPECT_FALSE(Ended(pid)) << "ended while the applier was still running";
    ReleaseApplier();
    const RunResult result = Finish(pid);

    EXPECT_EQ(result.exitStatus, 130) << result.out << result.err;
    const auto lines = Lines(result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Patching aborted.");
    EXPECT_TRUE(SameFiles(Build("40761"), m_install, {"unins000.dat", "bin/kpatchl-w32.exe"}));
    EXPECT_EQ(Backups(), std::vector<std::string>());
    // With VEXA_TRACE the trace lines are on standard error, and still not on standard output.
    EXPECT_NE(result.err.find("Console Window event handler called for CtrlType=0\n"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out.find("Console Window event handler"), std::string::npos) << result.out;
}

// `moxen-patcher-cli | sed '/^Patching\.\.\./q'`: the reader of standard output goes away in the
// middle of the step. The rest of the output is lost, the job is not: the step is finished and the
// job completes.
TEST_F(StandaloneCancelTest, ReaderOfStandardOutputGoesAwayDuringTheStep)
{
    HoldApplier();
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    const pid_t pid = Start(MakePatcher({FirstStep()}), {}, {}, output[1]);
    close(output[1]);
    ASSERT_GT(pid, 0);
    std::string read;
    char buffer[4096];
    while (read.find("\nPatching...\n") == std::string::npos) {
        const ssize_t n = ::read(output[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        read.append(buffer, static_cast<size_t>(n));
    }
    close(output[0]);
    ASSERT_NE(read.find("\nPatching...\n"), std::string::npos) << read;
    ASSERT_TRUE(Eventually([&] { return ApplierStarted() || Ended(pid); }));
    ReleaseApplier();
    const RunResult result = Finish(pid);

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(SameFiles(Build("41866"), m_install, {"unins000.dat", "bin/kpatchl-w32.exe"}));
    EXPECT_EQ(Backups(), std::vector<std::string>());
    EXPECT_FALSE(IsPatchingSet());
}

// kill -9 (with the programs it started, as a power cut would) at several points of the step: the
// next run rolls the step back, says so, and then applies it.
TEST_F(StandaloneConsoleTest, KilledDuringTheStepTheNextRunRollsBackAndApplies)
{
    const fs::path patcher = MakePatcher({FirstStep()});
    const fs::path journal = m_install / "vexa-step.journal";
    int killed = 0;
    for (const size_t records : {3, 8, 20, 40}) {
        SCOPED_TRACE("killed after " + std::to_string(records) + " journal lines");
        fs::remove_all(m_install);
        fs::copy(Build("40761"), m_install, fs::copy_options::recursive);
        const pid_t pid = Start(patcher, {}, {}, -1, true);
        ASSERT_GT(pid, 0);
        bool hit = false;
        Eventually([&] {
            hit = Lines(ReadWholeFile(journal)).size() >= records;
            return hit || waitpid(pid, nullptr, WNOHANG) == pid;
        });
        if (!hit)
            continue; // the step had fewer records
        kill(-pid, SIGKILL);
        Finish(pid);
        ++killed;

        const RunResult result = Run(patcher);
        ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
        const auto lines = Lines(result.out);
        const int recovered = std::max(
            Find(lines, "The patch step 40761_to_41866 was interrupted; the installation was rolled back to "
                        "the state before it."),
            Find(lines, "The patch step 40761_to_41866 was interrupted after all its changes were made; it "
                        "has been completed."));
        EXPECT_GE(recovered, 0) << result.out;
        EXPECT_LT(recovered, Find(lines, "Ready to install from local patch file.")) << result.out;
        EXPECT_EQ(lines.back(), "Patching completed.");
        EXPECT_TRUE(SameFiles(Build("41866"), m_install));
        EXPECT_FALSE(fs::exists(journal));
        // The killed run's private folder (its unpacked step) is gone.
        const std::vector<std::string> leftovers = TemporaryLeftovers();
        EXPECT_TRUE(leftovers.empty()) << leftovers.front();
    }
    EXPECT_GE(killed, 3);
}

// Without a registered installation the console says where it looked and how to name the
// installation; named on the command line (relative to where the patcher was started, which is not
// the patcher's own folder), that installation is the one checked and patched.
TEST_F(StandaloneConsoleTest, NoRegisteredInstallationThenOneNamedOnTheCommandLine)
{
    fs::remove(m_work / "root" / "system.reg");
    const fs::path patcher = MakePatcher({FirstStep()});
    const RunResult refused = Run(patcher);
    EXPECT_EQ(refused.exitStatus, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("No Zenthra installation is registered in " +
                               (m_work / "root" / "system.reg").string() + " "),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("moxen-patcher-cli DIRECTORY"), std::string::npos) << refused.err;

    const fs::path relative = fs::relative(m_install, fs::current_path());
    ASSERT_TRUE(relative.is_relative());
    const RunResult result = Run(patcher, {relative.string()});
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_GE(Find(Lines(result.out), "Current version: 40761."), 0) << result.out;
    EXPECT_TRUE(SameFiles(Build("41866"), m_install));
}

TEST_F(StandaloneConsoleTest, ExitStatusWhenNoJobCanRun)
{
    struct Case
    {
        std::vector<std::string> arguments;
        int exitStatus;
        std::string lastLine;
    };
    const Case cases[] = {
        // No payload in the plain console patcher: nothing to do.
        {{}, 1, "No valid patch operation was specified. Patching aborted."},
        {{"--no-such-option"}, 2, ""},
        {{"--help"}, 0, ""},
    };
    for (const Case& c : cases) {
        const RunResult result = Run(BIN + "/moxen-patcher-cli", c.arguments);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.out << result.err;
        if (!c.lastLine.empty()) {
            const auto lines = Lines(result.out);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), c.lastLine);
        }
    }
}

// Root that cannot write where patching must is told which path and what to do, and is never
// relaunched through pkexec (a pkexec on PATH would leave a mark); nor is root told to log in with
// administrative access.
TEST_F(StandaloneConsoleTest, RootThatCannotWriteIsToldWhyAndNotRelaunched)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const fs::path bin = m_work / "fake-bin";
    fs::create_directories(bin);
    WriteWholeFile(bin / "pkexec", "#!/bin/sh\ntouch \"" + (m_work / "pkexec-ran").string() + "\"\nexit 0\n");
    fs::permissions(bin / "pkexec", fs::perms::owner_all);
    const std::string path = bin.string() + ":" + std::getenv("PATH");
    const fs::path patcher = MakePatcher({FirstStep()});

    // The main program runs while the test runs: a product stand-in in its place.
    const fs::path mainProgram = m_install / "bin/Zenthra.exe";
    fs::remove(mainProgram);
    fs::copy_file(TestSupport::ZenthraProgramPath(), mainProgram);
    TestSupport::ProductProgram running(mainProgram.string(), {});
    ASSERT_TRUE(running.Started());

    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        std::string root;
        std::string expected;
    };
    const std::string missingRoot = (m_work / "no-root").string();
    const Case cases[] = {
        {"platform root missing", {}, missingRoot, "The platform root " + missingRoot + " does not exist"},
        {"main program running", {}, (m_work / "root").string(),
         mainProgram.string() + " is in use: Zenthra is running."},
        {"main program running, elevated copy", {"--admin", "--final=", "", m_install.string() + "/"},
         (m_work / "root").string(), mainProgram.string() + " is in use: Zenthra is running."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = Finish(Start(patcher, c.arguments, {{"PATH", path}, {"VEXA_ROOT", c.root}}));
        EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("Administrative access"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("pkexec"), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(m_work / "pkexec-ran"));
        EXPECT_EQ(result.out.find("Patching from"), std::string::npos) << "no job ran: " << result.out;
    }
    EXPECT_FALSE(fs::exists(missingRoot)) << "nothing made in place of the platform root";
}

} // namespace
