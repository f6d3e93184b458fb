// The console patcher as a standalone patcher, end to end: generated installations at the builds
// 40761, 41866 and 42010 (vexa-demo-install), patch steps made with vexa-patchtool diff and pack, a
// patcher made with vexa-patchtool payload, run in a platform root of its own with the installation
// registered. What the test looks at: the lines on standard output, the exit status, the
// installation's files, the registry's "IsPatching" and the temporary folder.
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string BIN = VEXA_BIN_DIR;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs a tool to its end; true when it exited with 0. Its output goes to the test's log on failure.
bool RunTool(const std::vector<std::string>& argv)
{
    std::string command;
    for (const std::string& argument : argv)
        command += "'" + argument + "' ";
    command += ">/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Relative path -> bytes of every regular file below root, except the names in `skip`.
std::map<std::string, std::string> Tree(const fs::path& root, const std::vector<std::string>& skip = {})
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        if (std::find(skip.begin(), skip.end(), relative) == skip.end())
            files[relative] = ReadFile(entry.path());
    }
    return files;
}

::testing::AssertionResult SameFiles(const fs::path& expected, const fs::path& actual,
                                     const std::vector<std::string>& skip = {"unins000.dat"})
{
    const auto want = Tree(expected, skip);
    const auto have = Tree(actual, skip);
    for (const auto& [path, bytes] : want) {
        auto it = have.find(path);
        if (it == have.end())
            return ::testing::AssertionFailure() << "missing " << path;
        if (it->second != bytes)
            return ::testing::AssertionFailure() << "differs " << path;
    }
    for (const auto& [path, bytes] : have) {
        if (want.count(path) == 0)
            return ::testing::AssertionFailure() << "extra " << path;
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Index of the first line equal to `line` at or after `from`; -1 when there is none.
int Find(const std::vector<std::string>& lines, const std::string& line, int from = 0)
{
    for (int i = from; i < static_cast<int>(lines.size()); ++i) {
        if (lines[static_cast<size_t>(i)] == line)
            return i;
    }
    return -1;
}

// The reference builds and their patch folders, made once for all tests.
class Builds
{
    TempDirectory m_dir; // first: made before the builds are written into it

public:
    static Builds& Get()
    {
        static Builds builds;
        return builds;
    }
    fs::path Build(const std::string& build) const { return fs::path(m_dir.Path()) / "builds" / build; }
    const bool ok;

private:
    Builds() : ok(Make()) {}
    bool Make()
    {
        for (const char* build : {"40761", "41866", "42010"}) {
            if (!RunTool({BIN + "/vexa-demo-install", "--product", BIN + "/product", "--files", "40", "--size-divisor",
                          "64", build, Build(build).string()}))
                return false;
        }
        return true;
    }
};

struct RunResult
{
    int exitStatus = -1;
    std::string out;
    std::string err;
};

class StandaloneConsoleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Builds::Get().ok) << "vexa-demo-install failed";
        m_work = m_dir.Path();
        m_install = m_work / "Zenthra";
        fs::copy(Builds::Get().Build("40761"), m_install, fs::copy_options::recursive);
        fs::create_directories(m_work / "root" / "system32");
        fs::create_directories(m_work / "tmp");
        WriteFile(m_work / "root" / "system32" / "D3dx9_42.dll", "");
        WriteFile(m_work / "root" / "system.reg",
                  "WINE REGISTRY Version 2\n\n"
                  "[Software\\\\Moxen\\\\Products\\\\ZenthraSimulator] 1700000000\n\n"
                  "[Software\\\\Moxen\\\\Products\\\\ZenthraSimulator\\\\Zenthra] 1700000000\n"
                  "\"ProductClass\"=\"Zenthra\"\n"
                  "\"ProductInstallPath\"=\"" +
                      m_install.string() + "/\"\n");
    }

    // Diffs two trees and packs the folder; returns the archive. `edit` may change the patch folder
    // before it is packed.
    fs::path MakeStep(const fs::path& from, const fs::path& to, const std::string& name,
                      const std::function<void(const fs::path&)>& edit = nullptr)
    {
        const fs::path folder = m_work / "steps" / name;
        const fs::path archive = m_work / "steps" / (name + ".zip");
        fs::create_directories(folder.parent_path());
        EXPECT_TRUE(RunTool({BIN + "/vexa-patchtool", "diff", from.string(), to.string(), folder.string()}));
        if (edit)
            edit(folder);
        EXPECT_TRUE(RunTool({BIN + "/vexa-patchtool", "pack", folder.string(), archive.string()}));
        return archive;
    }

    struct Step
    {
        std::string source, target;
        fs::path checkFile; // bin/Zenthra.exe of a source installation
        fs::path archive;
    };

    // A standalone console patcher carrying the steps.
    fs::path MakePatcher(const std::vector<Step>& steps)
    {
        const fs::path patcher = m_work / "ZenthraPatch";
        std::vector<std::string> argv = {BIN + "/vexa-patchtool", "payload", BIN + "/moxen-patcher-cli",
                                         patcher.string()};
        for (const Step& step : steps) {
            argv.insert(argv.end(), {"--step", step.source, step.target, "bin\\Zenthra.exe", step.checkFile.string(),
                                     step.archive.string()});
        }
        EXPECT_TRUE(RunTool(argv));
        return patcher;
    }

    Step FirstStep() { return {"40761", "41866", Build("40761") / "bin/Zenthra.exe", ArchiveOf("40761", "41866")}; }
    Step SecondStep() { return {"41866", "42010", Build("41866") / "bin/Zenthra.exe", ArchiveOf("41866", "42010")}; }

    fs::path ArchiveOf(const std::string& from, const std::string& to)
    {
        return MakeStep(Build(from), Build(to), from + "_to_" + to);
    }

    static fs::path Build(const std::string& build) { return Builds::Get().Build(build); }

    // Starts the program with the test's platform root and temporary folder.
    pid_t Start(const fs::path& program, const std::vector<std::string>& arguments)
    {
        std::vector<std::string> environment = {"VEXA_ROOT=" + (m_work / "root").string(),
                                                "TEMP=" + (m_work / "tmp").string(), "ZENTHRAUTIL_STEP_MS=0"};
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string text = *variable;
            if (text.rfind("VEXA_ROOT=", 0) != 0 && text.rfind("TEMP=", 0) != 0 && text.rfind("DISPLAY=", 0) != 0)
                environment.push_back(text);
        }
        std::vector<std::string> argv = {program.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> argp, envp;
        for (std::string& a : argv)
            argp.push_back(a.data());
        argp.push_back(nullptr);
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = (m_work / "stdout.txt").string();
        const std::string err = (m_work / "stderr.txt").string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    RunResult Finish(pid_t pid)
    {
        RunResult result;
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid)
            result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = ReadFile(m_work / "stdout.txt");
        result.err = ReadFile(m_work / "stderr.txt");
        return result;
    }

    RunResult Run(const fs::path& program, const std::vector<std::string>& arguments = {})
    {
        return Finish(Start(program, arguments));
    }

    // Polls until `ready` or 60 seconds; for what another process does.
    static bool Eventually(const std::function<bool()>& ready)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ready()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    std::string Registry() { return ReadFile(m_work / "root" / "system.reg"); }
    bool IsPatchingSet() { return Registry().find("\"IsPatching\"=dword:00000001") != std::string::npos; }

    // What the job left in the temporary folder besides the archives.
    std::vector<std::string> TemporaryLeftovers()
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_work / "tmp")) {
            if (entry.path().extension() != ".zip")
                names.push_back(entry.path().filename().string());
        }
        return names;
    }

    TempDirectory m_dir;
    fs::path m_work;
    fs::path m_install;
};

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
    const int rebuild = Find(lines, "Updating Zenthra asset database... (this may take several minutes)", noMore);
    const int utility = Find(lines, "Writing asset database... done.", rebuild);
    EXPECT_GE(ready, 0) << result.out;
    EXPECT_EQ(Find(lines, "Current version: 40761."), ready + 1) << result.out;
    EXPECT_GT(from, ready) << result.out;
    EXPECT_GT(unpacking, from);
    EXPECT_GT(patching, unpacking);
    EXPECT_GT(noMore, patching);
    EXPECT_GT(rebuild, noMore);
    EXPECT_GT(utility, rebuild);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Patching completed.");

    EXPECT_TRUE(SameFiles(Build("41866"), m_install));
    EXPECT_NE(ReadFile(m_install / "unins000.dat"), ReadFile(Build("41866") / "unins000.dat"))
        << "the uninstall log should name the added files";
    EXPECT_FALSE(IsPatchingSet());
    EXPECT_TRUE(fs::exists(m_work / "tmp" / "40761_to_41866.zip"));
    EXPECT_TRUE(TemporaryLeftovers().empty());
}

TEST_F(StandaloneConsoleTest, TwoChainedStepsInOneRun)
{
    const RunResult result = Run(MakePatcher({FirstStep(), SecondStep()}));
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    const auto lines = Lines(result.out);
    const int first = Find(lines, "Patching from 40761 to 41866.");
    const int second = Find(lines, "Patching from 41866 to 42010.");
    EXPECT_GE(first, 0) << result.out;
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
    std::string bytes = ReadFile(archive);
    bytes[0] = 2; // an archive version this patcher does not know
    WriteFile(archive, bytes);
    const RunResult result = Run(MakePatcher({{"40761", "41866", Build("40761") / "bin/Zenthra.exe", archive}}));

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
    const fs::path second = MakeStep(Build("41866"), Build("42010"), "41866_to_42010", [](const fs::path& folder) {
        const fs::path diff = folder / "data" / "bin" / "Zenthra.exe.diff";
        ASSERT_TRUE(fs::exists(diff));
        std::string bytes = ReadFile(diff);
        ASSERT_GT(bytes.size(), 80u);
        for (size_t i = 60; i < bytes.size(); i += 7)
            bytes[i] = static_cast<char>(~bytes[i]);
        WriteFile(diff, bytes);
    });
    const RunResult result = Run(MakePatcher(
        {FirstStep(), {"41866", "42010", Build("41866") / "bin/Zenthra.exe", second}}));

    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    const auto lines = Lines(result.out);
    EXPECT_GE(Find(lines, "Patching from 41866 to 42010."), 0) << result.out;
    EXPECT_GE(Find(lines, "Failed to apply the patch: 41866_to_42010"), 0) << result.out;
    EXPECT_EQ(Find(lines, "Updating Zenthra asset database... (this may take several minutes)"), -1);
    EXPECT_EQ(lines.back(), "Patching aborted.");
    // The first step stays, the second is rolled back, and the product can tell.
    EXPECT_TRUE(SameFiles(Build("41866"), m_install));
    EXPECT_TRUE(IsPatchingSet());
    EXPECT_TRUE(TemporaryLeftovers().empty());
}

class StandaloneCancelTest : public StandaloneConsoleTest
{
protected:
    // The installation's applier waits, once started, until the test lets it go on.
    void HoldApplier()
    {
        const fs::path applier = m_install / "bin" / "kpatchl-w32.exe";
        fs::rename(applier, m_work / "kpatchl-w32.exe");
        WriteFile(applier, "#!/bin/sh\ntouch '" + (m_work / "applier-started").string() + "'\n" +
                               "while [ ! -e '" + (m_work / "go").string() + "' ]; do sleep 0.05; done\n" +
                               "exec '" + (m_work / "kpatchl-w32.exe").string() + "' \"$@\"\n");
        fs::permissions(applier, fs::perms::owner_all);
    }
    void ReleaseApplier() { WriteFile(m_work / "go", ""); }
    bool Printed(const std::string& line) { return Find(Lines(ReadFile(m_work / "stdout.txt")), line) >= 0; }
};

TEST_F(StandaloneCancelTest, CtrlCDuringApplicationRollsBackAndAborts)
{
    HoldApplier();
    const pid_t pid = Start(MakePatcher({FirstStep()}), {});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Eventually([&] { return fs::exists(m_work / "applier-started"); }));
    kill(pid, SIGINT);
    EXPECT_TRUE(Eventually([&] { return Printed("Cancelling patch process..."); }));
    ReleaseApplier();
    const RunResult result = Finish(pid);

    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    const auto lines = Lines(result.out);
    EXPECT_EQ(lines.back(), "Patching aborted.");
    EXPECT_EQ(Find(lines, "Updating Zenthra asset database... (this may take several minutes)"), -1);
    EXPECT_TRUE(SameFiles(Build("40761"), m_install, {"unins000.dat", "bin/kpatchl-w32.exe"}));
    EXPECT_EQ(ReadFile(m_install / "unins000.dat"), ReadFile(Build("40761") / "unins000.dat"));
}

TEST_F(StandaloneCancelTest, SecondCtrlCEndsAtOnce)
{
    HoldApplier();
    const pid_t pid = Start(MakePatcher({FirstStep()}), {});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Eventually([&] { return fs::exists(m_work / "applier-started"); }));
    kill(pid, SIGINT);
    EXPECT_TRUE(Eventually([&] { return Printed("Cancelling patch process..."); }));
    kill(pid, SIGINT);
    const RunResult result = Finish(pid); // the applier is still held
    ReleaseApplier();
    EXPECT_EQ(result.exitStatus, 130) << result.out << result.err;
    EXPECT_FALSE(Printed("Patching aborted."));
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

} // namespace
