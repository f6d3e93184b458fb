// The fixture of the standalone patcher's end-to-end tests: generated installations at the builds
// 40761, 41866 and 42010 (vexa-demo-install), patch steps made with vexa-patchtool diff and pack, a
// patcher made with vexa-patchtool payload, run in a platform root of its own with the installation
// registered.
#pragma once

#include "support/ScratchDirectory.h"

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

namespace StandaloneTest {

namespace fs = std::filesystem;

inline const std::string BIN = VEXA_BIN_DIR;

using TestSupport::ReadWholeFile;
using TestSupport::WriteWholeFile;

// Runs a tool to its end; true when it exited with 0. Its output goes to the test's log on failure.
inline bool RunTool(const std::vector<std::string>& argv)
{
    std::string command;
    for (const std::string& argument : argv)
        command += "'" + argument + "' ";
    command += ">/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Relative path -> bytes of every regular file below root, except the names in `skip`.
inline std::map<std::string, std::string> Tree(const fs::path& root,
                                               const std::vector<std::string>& skip = {})
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        if (std::find(skip.begin(), skip.end(), relative) == skip.end())
            files[relative] = ReadWholeFile(entry.path());
    }
    return files;
}

inline ::testing::AssertionResult SameFiles(const fs::path& expected, const fs::path& actual,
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

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Index of the first line equal to `line` at or after `from`; -1 when there is none.
inline int Find(const std::vector<std::string>& lines, const std::string& line, int from = 0)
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
    TestSupport::ScratchDirectory m_dir; // first: made before the builds are written into it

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
            if (!RunTool({BIN + "/vexa-demo-install", "--product", BIN + "/product", "--files", "40",
                          "--size-divisor", "64", build, Build(build).string()}))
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

class StandaloneFixture : public ::testing::Test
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
        WriteWholeFile(m_work / "root" / "system32" / "D3dx9_42.dll", "");
        WriteWholeFile(m_work / "root" / "system.reg",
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
    // `base` is the front end: moxen-patcher-cli or moxen-patcher.
    fs::path MakePatcher(const std::vector<Step>& steps, const std::string& base = "moxen-patcher-cli")
    {
        const fs::path patcher = m_work / "ZenthraPatch";
        std::vector<std::string> argv = {BIN + "/vexa-patchtool", "payload", BIN + "/" + base,
                                         patcher.string()};
        for (const Step& step : steps) {
            argv.insert(argv.end(), {"--step", step.source, step.target, "bin\\Zenthra.exe",
                                     step.checkFile.string(), step.archive.string()});
        }
        EXPECT_TRUE(RunTool(argv));
        return patcher;
    }

    Step FirstStep()
    {
        return {"40761", "41866", Build("40761") / "bin/Zenthra.exe", ArchiveOf("40761", "41866")};
    }
    Step SecondStep()
    {
        return {"41866", "42010", Build("41866") / "bin/Zenthra.exe", ArchiveOf("41866", "42010")};
    }

    fs::path ArchiveOf(const std::string& from, const std::string& to)
    {
        return MakeStep(Build(from), Build(to), from + "_to_" + to);
    }

    static fs::path Build(const std::string& build) { return Builds::Get().Build(build); }

    // Starts the program with the test's platform root and temporary folder, without a display
    // unless `extra` (variables added to the environment) names one. Its standard output goes to
    // `stdoutFd` when given, otherwise into a file that Finish reads. With `ownGroup` the program
    // leads a process group of its own, so that kill(-pid) ends it with the programs it started.
    pid_t Start(const fs::path& program, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& extra = {}, int stdoutFd = -1,
                bool ownGroup = false)
    {
        std::map<std::string, std::string> variables = {{"VEXA_ROOT", (m_work / "root").string()},
                                                        {"TEMP", (m_work / "tmp").string()},
                                                        {"ZENTHRAUTIL_STEP_MS", "0"}};
        for (const auto& [name, value] : extra)
            variables[name] = value;
        std::vector<std::string> environment;
        for (const auto& [name, value] : variables)
            environment.push_back(name + "=" + value);
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string text = *variable;
            const std::string name = text.substr(0, text.find('='));
            if (variables.count(name) == 0 && name != "DISPLAY" && name != "XAUTHORITY")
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
        if (stdoutFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (ownGroup) {
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attributes, 0);
        }
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, argp.data(), envp.data()) != 0)
            pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    RunResult Finish(pid_t pid)
    {
        RunResult result;
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid)
            result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = ReadWholeFile(m_work / "stdout.txt");
        result.err = ReadWholeFile(m_work / "stderr.txt");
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

    // True once the process has ended; it stays a zombie for Finish to reap.
    static bool Ended(pid_t pid)
    {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
    }

    // The installation's applier waits, once started, until the test lets it go on.
    void HoldApplier()
    {
        const fs::path applier = m_install / "bin" / "kpatchl-w32.exe";
        fs::rename(applier, m_work / "kpatchl-w32.exe");
        WriteWholeFile(applier, "#!/bin/sh\ntouch '" + (m_work / "applier-started").string() + "'\n" +
                                    "while [ ! -e '" + (m_work / "go").string() +
                                    "' ]; do sleep 0.05; done\n" + "exec '" +
                                    (m_work / "kpatchl-w32.exe").string() + "' \"$@\"\n");
        fs::permissions(applier, fs::perms::owner_all);
    }
    void ReleaseApplier() { WriteWholeFile(m_work / "go", ""); }
    bool ApplierStarted() { return fs::exists(m_work / "applier-started"); }

    // Backups the engine left in the installation.
    std::vector<std::string> Backups()
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_install)) {
            if (entry.path().extension() == ".pbk")
                names.push_back(fs::relative(entry.path(), m_install).string());
        }
        return names;
    }

    // The environment of a window patcher on the display, with its test hook listening in
    // `control` and a home of its own.
    std::map<std::string, std::string> WindowEnvironment(std::map<std::string, std::string> environment,
                                                         const fs::path& control)
    {
        const fs::path home = m_work / "home";
        fs::create_directories(control);
        fs::create_directories(home);
        environment["VEXA_WINDOW_TEST_DIR"] = control.string();
        environment["HOME"] = home.string();
        environment["XDG_CACHE_HOME"] = (home / "cache").string();
        environment["XDG_CONFIG_HOME"] = (home / "config").string();
        environment["XDG_DATA_HOME"] = (home / "data").string();
        environment["NO_AT_BRIDGE"] = "1";
        environment["GDK_BACKEND"] = "x11";
        return environment;
    }

    std::string Registry() { return ReadWholeFile(m_work / "root" / "system.reg"); }
    bool IsPatchingSet() { return Registry().find("\"IsPatching\"=dword:00000001") != std::string::npos; }

    // The private folders of runs in the temporary folder ("vexa-run-<pid>-XXXXXX").
    std::vector<fs::path> RunFolders()
    {
        std::vector<fs::path> folders;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_work / "tmp")) {
            if (entry.is_directory() && entry.path().filename().string().rfind("vexa-run-", 0) == 0)
                folders.push_back(entry.path());
        }
        return folders;
    }

    // What the jobs left in the temporary folder besides the archives in one run's private folder.
    std::vector<std::string> TemporaryLeftovers()
    {
        std::vector<std::string> names;
        const std::vector<fs::path> runs = RunFolders();
        if (runs.size() > 1)
            names.push_back(std::to_string(runs.size()) + " run folders");
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_work / "tmp")) {
            const bool runFolder = std::find(runs.begin(), runs.end(), entry.path()) != runs.end();
            if (!runFolder && entry.path().extension() != ".zip")
                names.push_back(fs::relative(entry.path(), m_work / "tmp").string());
        }
        return names;
    }

    // The archive the job kept under `name` in its private folder.
    bool TemporaryArchiveExists(const std::string& name)
    {
        for (const fs::path& folder : RunFolders()) {
            if (fs::exists(folder / name))
                return true;
        }
        return false;
    }

    TestSupport::ScratchDirectory m_dir;
    fs::path m_work;
    fs::path m_install;
};

// The window patcher's state through its test hook (VEXA_WINDOW_TEST_DIR = control).
using State = std::map<std::string, std::string>;

// The window's state, one "key=value" a line, as the hook's "dump" answers it.
inline State Dump(const fs::path& control)
{
    fs::remove(control / "reply");
    WriteWholeFile(control / "command.tmp", "dump\n");
    fs::rename(control / "command.tmp", control / "command");
    State state;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(control / "reply")) {
        if (std::chrono::steady_clock::now() > deadline)
            return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const std::string& line : Lines(ReadWholeFile(control / "reply"))) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            state[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return state;
}

// The text area's lines (colour stripped).
inline std::vector<std::string> LogLines(State& state)
{
    std::vector<std::string> lines;
    const int count = std::atoi(state["log.lines"].c_str());
    for (int i = 0; i < count; ++i) {
        const std::string line = state["log.line." + std::to_string(i)];
        lines.push_back(line.substr(line.find('|') + 1));
    }
    return lines;
}

} // namespace StandaloneTest
