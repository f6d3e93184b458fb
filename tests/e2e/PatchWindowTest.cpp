// The window patcher on a virtual display, driven the way a user drives it: xdotool moves the
// pointer and clicks, answers dialogs with the keyboard. The program's test hook
// (VEXA_WINDOW_TEST_DIR) reports the window's state, including each line of the status text area
// with its colour, and injects status messages and worker events. Each state is saved as a
// screenshot in build/screenshots/.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "patch/FileMD5.h"
#include "patch/PatchPayloadWriter.h"
#include "support/ScratchDirectory.h"
#include "support/VirtualDisplay.h"

namespace {

namespace fs = std::filesystem;
using VexaTest::VirtualDisplay;
using State = std::map<std::string, std::string>;

constexpr char BLACK[] = "0,0,0";
constexpr char GREY[] = "128,128,128";
constexpr char RED[] = "255,0,0";

const fs::path SCREENSHOTS = fs::path(VEXA_BIN_DIR).parent_path() / "screenshots";

// Polls until `ready` says yes or `seconds` pass; for things that happen in another process.
bool Eventually(const std::function<bool()>& ready, double seconds = 30)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

// One run of moxen-patcher on the virtual display, with its test hook switched on.
class Patcher
{
public:
    Patcher(const VirtualDisplay& display, const fs::path& work, const std::vector<std::string>& arguments,
            bool scriptedJob, const std::string& program,
            const std::map<std::string, std::string>& extra = {})
        : m_display(display), m_control(work / "control")
    {
        fs::create_directories(m_control);
        fs::create_directories(work / "root");
        fs::create_directories(work / "home");
        auto environment = display.Environment();
        environment["VEXA_WINDOW_TEST_DIR"] = m_control.string();
        environment["VEXA_ROOT"] = (work / "root").string();
        environment["HOME"] = (work / "home").string();
        environment["XDG_CACHE_HOME"] = (work / "home" / "cache").string();
        environment["XDG_DATA_HOME"] = (work / "home" / "data").string();
        environment["XDG_CONFIG_HOME"] = (work / "home" / "config").string();
        environment["NO_AT_BRIDGE"] = "1";
        environment["GDK_BACKEND"] = "x11";
        environment["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
        if (scriptedJob)
            environment["VEXA_WINDOW_TEST_JOB"] = "scripted";
        for (const auto& [name, value] : extra)
            environment[name] = value;
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        m_log = (work / "patcher.log").string();
        m_pid = VexaTest::Spawn(argv, environment, m_log);
    }

    ~Patcher()
    {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }

    bool WaitReady()
    {
        return m_pid > 0 && Eventually([this] { return fs::exists(m_control / "ready"); }, 90);
    }

    std::string Log() const { return TestSupport::ReadWholeFile(m_log); }

    // Sends one command to the hook and returns its answer.
    std::string Command(const std::string& line)
    {
        fs::remove(m_control / "reply");
        {
            std::ofstream out(m_control / "command.tmp");
            out << line << "\n";
        }
        fs::rename(m_control / "command.tmp", m_control / "command");
        if (!Eventually([this] { return fs::exists(m_control / "reply"); }))
            return "no reply";
        std::string reply = TestSupport::ReadWholeFile(m_control / "reply");
        fs::remove(m_control / "reply");
        return reply;
    }

    State Dump()
    {
        State state;
        std::istringstream lines(Command("dump"));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t equals = line.find('=');
            if (equals != std::string::npos)
                state[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return state;
    }

    // Waits until the window's state satisfies `ready`; returns the last state seen.
    State WaitFor(const std::function<bool(State&)>& ready, double seconds = 30)
    {
        State state;
        Eventually(
            [&] {
                state = Dump();
                return ready(state);
            },
            seconds);
        return state;
    }

    // Clicks the middle of a control named in the dump ("start", "cancel", "browse").
    void Click(const std::string& control)
    {
        std::istringstream rect(Dump()[control + ".rect"]);
        int x = 0, y = 0, width = 0, height = 0;
        rect >> x >> y >> width >> height;
        ASSERT_GT(width, 0) << control;
        m_display.Run({"xdotool", "mousemove", std::to_string(x + width / 2), std::to_string(y + height / 2),
                       "click", "1"});
    }

    // Waits until the question dialog (captioned with the window's title) is on the screen and has
    // drawn itself.
    bool WaitForDialog()
    {
        const bool shown = Eventually([this] {
            std::string windows;
            m_display.Run({"xdotool", "search", "--onlyvisible", "--name", "^Moxen Patcher $"}, &windows);
            return std::count(windows.begin(), windows.end(), '\n') >= 2;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return shown;
    }

    void Key(const std::string& keys) { m_display.Run({"xdotool", "key", "--clearmodifiers", keys}); }

    // The window, or the whole screen when a dialog is up, into build/screenshots/<name>.png.
    void Screenshot(const std::string& name, bool wholeScreen = false)
    {
        fs::create_directories(SCREENSHOTS);
        std::istringstream rect(Dump()["frame.rect"]);
        int x = 0, y = 0, width = 1280, height = 1024;
        if (!wholeScreen)
            rect >> x >> y >> width >> height;
        EXPECT_TRUE(m_display.Screenshot((SCREENSHOTS / (name + ".png")).string(), x, y, width, height))
            << name;
    }

    std::vector<std::string> Questions() const
    {
        std::vector<std::string> questions;
        std::istringstream lines(TestSupport::ReadWholeFile(m_control / "questions.log"));
        std::string line;
        while (std::getline(lines, line))
            questions.push_back(line);
        return questions;
    }

    bool WaitForExit(int& exitStatus)
    {
        int status = 0;
        if (!VexaTest::WaitForExit(m_pid, 30, status))
            return false;
        m_exited = true;
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    bool Running()
    {
        int status = 0;
        return !m_exited && waitpid(m_pid, &status, WNOHANG) == 0;
    }

private:
    const VirtualDisplay& m_display;
    fs::path m_control;
    std::string m_log;
    pid_t m_pid = -1;
    bool m_exited = false;
};

// The status text area line by line: colour and text of line i.
std::pair<std::string, std::string> LogLine(State& state, int i)
{
    const std::string value = state["log.line." + std::to_string(i)];
    const size_t bar = value.find('|');
    return {value.substr(0, bar), bar == std::string::npos ? std::string() : value.substr(bar + 1)};
}

std::string LastLogLine(State& state)
{
    return LogLine(state, std::stoi(state["log.lines"]) - 1).second;
}

bool LogContains(State& state, const std::string& text)
{
    for (int i = 0; i < std::stoi(state["log.lines"]); ++i) {
        if (LogLine(state, i).second == text)
            return true;
    }
    return false;
}

class PatchWindowTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { s_display = new VirtualDisplay(); }
    static void TearDownTestSuite()
    {
        delete s_display;
        s_display = nullptr;
    }

    void SetUp() override
    {
        if (!s_display->Available())
            GTEST_SKIP() << "no virtual display: " << s_display->Problem();
        ASSERT_TRUE(VirtualDisplay::HaveProgram("xdotool")) << "xdotool is needed to drive the window";
        char pattern[] = "/tmp/vexa-window-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_work = pattern;
    }

    void TearDown() override
    {
        if (!m_work.empty() && !HasFailure())
            fs::remove_all(m_work);
    }

    std::unique_ptr<Patcher> Start(const std::vector<std::string>& arguments, bool scriptedJob = false,
                                   const std::string& program = std::string(VEXA_BIN_DIR) + "/moxen-patcher",
                                   bool waitReady = true)
    {
        auto patcher = std::make_unique<Patcher>(*s_display, m_work, arguments, scriptedJob, program);
        if (waitReady) {
            EXPECT_TRUE(patcher->WaitReady()) << patcher->Log();
        }
        return patcher;
    }

    // A standalone patcher: moxen-patcher with a payload of one step 40761 -> 41866 whose check
    // file is the installation's "bin/Zenthra.exe". Returns its path.
    std::string MakeStandalonePatcher()
    {
        const fs::path reference = m_work / "reference";
        fs::create_directories(reference / "bin");
        std::ofstream(reference / "bin" / "Zenthra.exe") << "Zenthra build 40761\n";
        std::wstring md5;
        EXPECT_TRUE(VexaPatch::ComputeFileMD5((reference / "bin" / "Zenthra.exe").wstring(), md5));
        std::ofstream(m_work / "40761_to_41866.zip") << "archive bytes the window never reads";
        VexaPatch::PayloadStep step;
        step.m_sourceBuild = "40761";
        step.m_targetBuild = "41866";
        step.m_checkPath = "bin\\Zenthra.exe";
        step.m_checkChecksum = std::string(md5.begin(), md5.end());
        step.m_archivePath = (m_work / "40761_to_41866.zip").wstring();
        const fs::path program = m_work / "moxen-patcher-standalone";
        std::wstring error;
        EXPECT_TRUE(
            VexaPatch::WritePatchPayload(fs::path(std::string(VEXA_BIN_DIR) + "/moxen-patcher").wstring(),
                                         program.wstring(), {step}, error))
            << std::string(error.begin(), error.end());
        fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
        return program.string();
    }

    // An installation at build 40761 ("bin/Launcher.exe" and the check file), registered in the
    // test's registry file when `registered`.
    fs::path MakeInstallation(bool registered, const std::string& folder = "Zenthra")
    {
        const fs::path install = m_work / folder;
        fs::create_directories(install / "bin");
        std::ofstream(install / "bin" / "Zenthra.exe") << "Zenthra build 40761\n";
        std::ofstream(install / "bin" / "Launcher.exe") << "launcher";
        if (registered) {
            fs::create_directories(m_work / "root");
            std::ofstream(m_work / "root" / "system.reg")
                << "WINE REGISTRY Version 2\n\n"
                << "[SOFTWARE\\\\Moxen\\\\Products\\\\ZenthraSimulator\\\\Zenthra] 1700000000\n"
                << "\"ProductClass\"=\"Zenthra\"\n"
                << "\"ProductInstallPath\"=\"" << install.string() << "/\"\n";
        }
        return install;
    }

    static VirtualDisplay* s_display;
    fs::path m_work;
};

VirtualDisplay* PatchWindowTest::s_display = nullptr;

// Without a payload in the program and without arguments there is nothing to do: the window opens
// with all its controls, the start button disabled and the reason in red. The news host cannot be
// reached here, so the page area stays hidden.
TEST_F(PatchWindowTest, OpensWithTitleAndControlsAndNothingToDo)
{
    auto patcher = Start({});
    State state = patcher->WaitFor([](State& s) { return s["log.lines"] == "1"; });

    EXPECT_EQ(state["title"], "Moxen Patcher ");
    EXPECT_EQ(state["installLabel.label"], "Patching install:");
    EXPECT_EQ(state["start.label"], "Apply Update");
    EXPECT_EQ(state["start.enabled"], "0");
    EXPECT_EQ(state["cancel.label"], "Cancel");
    EXPECT_EQ(state["cancel.enabled"], "1");
    EXPECT_EQ(state["browse.enabled"], "0");
    EXPECT_EQ(state["gauge.value"], "0/100");
    EXPECT_EQ(state["news.shown"], "0");
    EXPECT_EQ(LogLine(state, 0),
              std::make_pair(std::string(RED),
                             std::string("No valid patch operation was specified. Patching aborted.")));

    std::string windows;
    s_display->Run({"xdotool", "search", "--name", "^Moxen Patcher $"}, &windows);
    EXPECT_FALSE(windows.empty()) << "no window with the title on the display";
    patcher->Screenshot("window-nothing-to-do");
}

// Levels 0, 1 and 2 are black, grey and red; any other level keeps the colour before it. Every
// message after the first starts a new line; one that begins with a line break leaves an empty
// line. Messages come from another thread, as a worker sends them.
TEST_F(PatchWindowTest, StatusMessagesInTheColoursOfTheirLevels)
{
    auto patcher = Start({});
    patcher->WaitFor([](State& s) { return s["log.lines"] == "1"; });
    const std::vector<std::pair<int, std::string>> messages = {
        {0, "Checking for available disk space for patching."},
        {1, "Warning from the database utility"},
        {2, "Unable to patch - files in use."},
        {5, "A level the window does not know"},
        {0, "\\nUpdating Zenthra asset database... (this may take several minutes)"},
        {1, ""},
    };
    for (const auto& [level, text] : messages)
        ASSERT_EQ(patcher->Command("status " + std::to_string(level) + " " + text), "ok\n");

    State state = patcher->Dump();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {RED, "No valid patch operation was specified. Patching aborted."},
        {BLACK, "Checking for available disk space for patching."},
        {GREY, "Warning from the database utility"},
        {RED, "Unable to patch - files in use."},
        {RED, "A level the window does not know"},
        {"none", ""},
        {BLACK, "Updating Zenthra asset database... (this may take several minutes)"},
        {"none", ""},
    };
    ASSERT_EQ(state["log.lines"], std::to_string(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(LogLine(state, static_cast<int>(i)), expected[i]) << "line " << i;
    patcher->Screenshot("window-status-colours");
}

// "Cancel" before any job closes the window at once, without a question.
TEST_F(PatchWindowTest, CancelWithoutJobClosesAtOnce)
{
    auto patcher = Start({});
    patcher->WaitFor([](State& s) { return s["log.lines"] == "1"; });
    patcher->Click("cancel");
    int status = -1;
    ASSERT_TRUE(patcher->WaitForExit(status)) << "the window did not close";
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(patcher->Questions().empty());
}

// A repair run starts its job at once. While it runs the start button ("Repair") is disabled and
// "Cancel" asks first: 193 while nothing is installed (No leaves everything as it was), 243 after
// a step was installed. Yes shows "Cancelling patch process..." in red and disables the button;
// when the job has ended the button reads "Exit" and closes the window.
TEST_F(PatchWindowTest, CancelDuringJobAsksThenStopsTheJob)
{
    const fs::path install = m_work / "install";
    fs::create_directories(install);
    auto patcher = Start({"--repair", install.string() + "/"}, true);

    State state = patcher->WaitFor([](State& s) { return s["jobRunning"] == "1" && s["log.lines"] == "1"; });
    EXPECT_EQ(state["installLabel.label"], "Repairing install:");
    EXPECT_EQ(state["start.label"], "Repair");
    EXPECT_EQ(state["start.enabled"], "0");
    EXPECT_EQ(state["browse.enabled"], "0");
    EXPECT_EQ(state["cancel.label"], "Cancel");
    EXPECT_EQ(state["cancel.enabled"], "1");
    EXPECT_EQ(state["path.value"], install.string() + "/");
    EXPECT_EQ(LogLine(state, 0).second, "Scripted job running.");
    patcher->Screenshot("window-running");

    // First question, answered No.
    patcher->Click("cancel");
    ASSERT_TRUE(Eventually([&] { return patcher->Questions().size() == 1; }));
    EXPECT_EQ(patcher->Questions()[0], "Do you really want to cancel?");
    EXPECT_TRUE(patcher->WaitForDialog());
    patcher->Screenshot("window-question-193", true);
    patcher->Key("Escape");
    state = patcher->WaitFor([](State& s) { return s["cancel.enabled"] == "1" && s["jobRunning"] == "1"; });
    EXPECT_EQ(state["cancelRequested"], "0");
    EXPECT_EQ(state["log.lines"], "1");

    // One step installed: the second question warns, and Yes cancels.
    ASSERT_EQ(patcher->Command("installed"), "ok\n");
    EXPECT_EQ(patcher->Dump()["installedCount"], "1");
    patcher->Click("cancel");
    ASSERT_TRUE(Eventually([&] { return patcher->Questions().size() == 2; }));
    EXPECT_EQ(
        patcher->Questions()[1],
        "Warning: One or more patches have been successfully installed cancelling now will not revert "
        "these changes.\\nFurthermore the asset database will still need to be updated before Zenthra can "
        "be played.\\nAre you sure you want to cancel?");
    EXPECT_TRUE(patcher->WaitForDialog());
    patcher->Screenshot("window-question-243", true);
    patcher->Key("alt+y");

    state = patcher->WaitFor([](State& s) { return s["cancel.label"] == "Exit"; });
    EXPECT_TRUE(LogContains(state, "Cancelling patch process..."));
    for (int i = 0; i < std::stoi(state["log.lines"]); ++i) {
        if (LogLine(state, i).second == "Cancelling patch process...") {
            EXPECT_EQ(LogLine(state, i).first, RED);
        }
    }
    EXPECT_EQ(LastLogLine(state), "Patching aborted.");
    EXPECT_EQ(state["cancel.enabled"], "1");
    EXPECT_EQ(state["start.enabled"], "0");
    EXPECT_EQ(state["jobRunning"], "0");
    patcher->Screenshot("window-cancelled");

    patcher->Click("cancel");
    int status = -1;
    ASSERT_TRUE(patcher->WaitForExit(status)) << "Exit did not close the window";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(patcher->Questions().size(), 2u);
}

// The cancel question is moot once the job has ended: it closes itself, nothing is cancelled, and
// the button reads "Exit".
TEST_F(PatchWindowTest, CancelQuestionClosesItselfWhenTheJobEnds)
{
    const fs::path install = m_work / "install";
    fs::create_directories(install);
    auto patcher = Start({"--repair", install.string()}, true);
    patcher->WaitFor([](State& s) { return s["jobRunning"] == "1"; });
    patcher->Click("cancel");
    ASSERT_TRUE(Eventually([&] { return patcher->Questions().size() == 1; }));
    EXPECT_TRUE(patcher->WaitForDialog());
    ASSERT_EQ(patcher->Command("finish"), "ok\n");
    State state = patcher->WaitFor([](State& s) { return s["cancel.label"] == "Exit"; });
    EXPECT_EQ(LastLogLine(state), "Patching completed.");
    EXPECT_EQ(state["cancelRequested"], "0");
    EXPECT_TRUE(Eventually([&] {
        std::string windows;
        s_display->Run({"xdotool", "search", "--onlyvisible", "--name", "^Moxen Patcher $"}, &windows);
        return std::count(windows.begin(), windows.end(), '\n') == 1;
    })) << "the question is still open";
    patcher->Screenshot("window-question-closed");
}

// A desktop user never sees standard error: usage and command-line errors are shown in a box, and
// the window opens once it is closed.
TEST_F(PatchWindowTest, CommandLineErrorsAndHelpAreShownInADialog)
{
    for (const std::string argument : {"--no-such-option", "--help"}) {
        SCOPED_TRACE(argument);
        const fs::path work = m_work / argument.substr(2);
        fs::create_directories(work);
        auto patcher = std::make_unique<Patcher>(*s_display, work, std::vector<std::string>{argument}, false,
                                                 std::string(VEXA_BIN_DIR) + "/moxen-patcher");
        // xdotool's search gives up at once when a window it is looking at goes away (the previous
        // round's dialog closing), so search again until the deadline.
        std::string dialog;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (dialog.empty() && std::chrono::steady_clock::now() < deadline) {
            s_display->Run(
                {"timeout", "10", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Moxen Patcher$"},
                &dialog);
            if (dialog.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_FALSE(dialog.empty()) << "no dialog\n" << patcher->Log();
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // let the dialog draw itself
        fs::create_directories(SCREENSHOTS);
        EXPECT_TRUE(s_display->Screenshot(
            (SCREENSHOTS / ("window-usage" + argument.substr(1) + ".png")).string(), 0, 0, 1280, 1024));
        dialog = dialog.substr(0, dialog.find('\n'));
        s_display->Run({"xdotool", "windowfocus", "--sync", dialog});
        patcher->Key("Return");
        EXPECT_TRUE(patcher->WaitReady()) << patcher->Log();
        EXPECT_EQ(patcher->Log().find("Usage"), std::string::npos) << patcher->Log();
    }
}

// A job that ends by itself turns "Cancel" into "Exit"; the start button stays disabled.
TEST_F(PatchWindowTest, JobEndTurnsCancelIntoExit)
{
    const fs::path install = m_work / "install";
    fs::create_directories(install);
    auto patcher = Start({"--repair", install.string()}, true);
    patcher->WaitFor([](State& s) { return s["jobRunning"] == "1"; });
    ASSERT_EQ(patcher->Command("finish"), "ok\n");
    State state = patcher->WaitFor([](State& s) { return s["cancel.label"] == "Exit"; });
    EXPECT_EQ(LastLogLine(state), "Patching completed.");
    EXPECT_EQ(state["start.enabled"], "0");
    EXPECT_EQ(state["cancel.enabled"], "1");
    patcher->Screenshot("window-completed");
    patcher->Click("cancel");
    int status = -1;
    ASSERT_TRUE(patcher->WaitForExit(status));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(patcher->Questions().empty());
}

// A standalone patcher finds the registered installation, offers its step and waits for the user:
// "Apply Update" and the browse button are enabled until the job starts, then both are disabled.
TEST_F(PatchWindowTest, StandalonePatcherWaitsForApplyUpdate)
{
    const fs::path install = MakeInstallation(true);
    auto patcher = Start({}, true, MakeStandalonePatcher());
    State state = patcher->WaitFor([](State& s) { return s["log.lines"] == "3"; });
    EXPECT_EQ(LogLine(state, 0),
              std::make_pair(std::string(BLACK), std::string("Ready to install from local patch file.")));
    EXPECT_EQ(LogLine(state, 1), std::make_pair(std::string(BLACK), std::string("Current version: 40761.")));
    EXPECT_EQ(LogLine(state, 2).second, "");
    EXPECT_EQ(state["path.value"], install.string() + "/");
    EXPECT_EQ(state["start.label"], "Apply Update");
    EXPECT_EQ(state["start.enabled"], "1");
    EXPECT_EQ(state["browse.enabled"], "1");
    EXPECT_EQ(state["jobRunning"], "0");
    patcher->Screenshot("window-ready");

    patcher->Click("start");
    state = patcher->WaitFor([](State& s) { return s["jobRunning"] == "1" && s["log.lines"] == "4"; });
    EXPECT_EQ(state["start.enabled"], "0");
    EXPECT_EQ(state["browse.enabled"], "0");
    EXPECT_EQ(LastLogLine(state), "Scripted job running.");
    patcher->Screenshot("window-standalone-running");

    ASSERT_EQ(patcher->Command("finish"), "ok\n");
    state = patcher->WaitFor([](State& s) { return s["cancel.label"] == "Exit"; });
    EXPECT_EQ(LastLogLine(state), "Patching completed.");
    EXPECT_EQ(state["start.enabled"], "0");
}

// A long installation path with letters beyond ASCII, in English and in Russian: the path field shows
// its end (the part that tells installations apart) and holds the whole path.
TEST_F(PatchWindowTest, LongNonAsciiPathInEnglishAndRussian)
{
    const std::string folder = "Spiele/Moxen Software/Zenthra \xc3\x89"
                               "dition \xe2\x80\x93 "
                               "\xd0\x9a\xd0\xbe\xd0\xbb\xd0\xbb\xd0\xb5\xd0\xba\xd1\x86\xd0\xb8\xd1\x8f "
                               "Deluxe/Zenthra \xc3\x89"
                               "dition";
    const fs::path install = MakeInstallation(true, folder);
    const std::string program = MakeStandalonePatcher();
    struct Case
    {
        const char* language;
        const char* label;
        const char* screenshot;
    };
    const Case cases[] = {
        {"en_GB.UTF-8", "Patching install:", "window-long-path-en"},
        {"ru_RU.UTF-8",
         "\xd0\x9e\xd0\xb1\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xbb\xd1\x8f\xd0\xb5\xd0\xbc\xd0\xb0\xd1\x8f "
         "\xd1\x83\xd1\x81\xd1\x82\xd0\xb0\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xba\xd0\xb0:",
         "window-long-path-ru"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        const fs::path work = m_work / c.language;
        fs::create_directories(work);
        fs::copy(m_work / "root", work / "root", fs::copy_options::recursive);
        auto patcher = std::make_unique<Patcher>(*s_display, work, std::vector<std::string>{}, true, program,
                                                 std::map<std::string, std::string>{{"LC_ALL", c.language}});
        ASSERT_TRUE(patcher->WaitReady()) << patcher->Log();
        State state = patcher->WaitFor([](State& s) { return s["log.lines"] == "3"; });
        EXPECT_EQ(state["path.value"], install.string() + "/");
        EXPECT_EQ(state["path.tooltip"], install.string() + "/") << "the whole path";
        EXPECT_EQ(state["browse.tooltip"], "Choose the Zenthra installation to patch");
        EXPECT_EQ(state["installLabel.label"], c.label);
        EXPECT_EQ(state["start.enabled"], "1");
        patcher->Screenshot(c.screenshot);
    }
}

// The command line is read as UTF-8 whatever the locale: under LANG=C a directory with "\u00e9" and
// "\u2013" given to the window arrives intact (the toolkit's locale conversion dropped it).
// A name whose bytes are no UTF-8 at all (Latin-1 "\xe9") shows the replacement character in the
// field, and GTK gets no invalid text.
TEST_F(PatchWindowTest, NonAsciiDirectoryOnTheCommandLineUnderTheCLocale)
{
    struct Case
    {
        const char* folder;
        const char* shown;
    };
    const Case cases[] = {
        {"Zenthra \xc3\x89" "dition \xe2\x80\x93 Deluxe", "Zenthra \xc3\x89" "dition \xe2\x80\x93 Deluxe"},
        {"Zenthra \xe9" "dition", "Zenthra \xef\xbf\xbd" "dition"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const fs::path work = m_work / std::to_string(&c - cases);
        fs::create_directories(work);
        const fs::path install = work / c.folder;
        fs::create_directories(install / "bin");
        auto patcher = std::make_unique<Patcher>(
            *s_display, work, std::vector<std::string>{install.string() + "/"}, true,
            std::string(VEXA_BIN_DIR) + "/moxen-patcher",
            std::map<std::string, std::string>{{"LC_ALL", "C"}, {"LANG", "C"}, {"LANGUAGE", ""}});
        ASSERT_TRUE(patcher->WaitReady()) << patcher->Log();
        State state = patcher->WaitFor([](State& s) { return s["log.lines"] == "1"; });
        EXPECT_EQ(state["path.value"], (work / c.shown).string() + "/");
        EXPECT_EQ(LogLine(state, 0).second, "No valid patch operation was specified. Patching aborted.");
        EXPECT_EQ(patcher->Log().find("Invalid UTF-8"), std::string::npos) << patcher->Log();
    }
}

// The gauge is drawn at its designed height: half-way, its filled part covers the gauge from top to
// bottom (at least four fifths of its 25 pixels), not the theme's thin line across the middle.
TEST_F(PatchWindowTest, GaugeIsVisibleAtItsDesignedHeight)
{
    auto patcher = Start({});
    patcher->WaitFor([](State& s) { return s["log.lines"] == "1"; });
    ASSERT_EQ(patcher->Command("gauge 50"), "ok\n");
    State state = patcher->WaitFor([](State& s) { return s["gauge.value"] == "50/100"; });
    EXPECT_EQ(state["gauge.value"], "50/100");
    std::istringstream rect(state["gauge.rect"]);
    int x = 0, y = 0, width = 0, height = 0;
    rect >> x >> y >> width >> height;
    ASSERT_GE(height, 25);
    ASSERT_GE(width, 100);
    // Rows in which the filled quarter and the empty three quarters look different.
    int filledRows = 0;
    Eventually([&] {
        const std::vector<unsigned char> pixels = s_display->Pixels(x, y, width, height);
        if (pixels.empty())
            return false;
        filledRows = 0;
        for (int row = 0; row < height; ++row) {
            const unsigned char* filled = &pixels[static_cast<size_t>(row * width + width / 4) * 3];
            const unsigned char* empty = &pixels[static_cast<size_t>(row * width + width * 3 / 4) * 3];
            int distance = 0;
            for (int c = 0; c < 3; ++c)
                distance += std::abs(int(filled[c]) - int(empty[c]));
            if (distance > 60)
                ++filledRows;
        }
        return filledRows >= height * 4 / 5;
    });
    EXPECT_GE(filledRows, height * 4 / 5) << "the gauge is " << height << " pixels high";
    patcher->Screenshot("window-gauge-half");
}

// Without a registered installation the standalone patcher asks for the product's main program;
// cancelling the dialog leaves nothing to do, the start button disabled.
TEST_F(PatchWindowTest, StandalonePatcherAsksForTheInstallationWhenNoneIsRegistered)
{
    MakeInstallation(false);
    auto patcher = Start({}, true, MakeStandalonePatcher(), false);
    std::string dialog;
    s_display->Run({"timeout", "60", "xdotool", "search", "--sync", "--name", "^Locate Zenthra.exe...$"},
                   &dialog);
    ASSERT_FALSE(dialog.empty()) << "no open-file dialog\n" << patcher->Log();
    dialog = dialog.substr(0, dialog.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // let the dialog draw itself
    fs::create_directories(SCREENSHOTS);
    EXPECT_TRUE(s_display->Screenshot((SCREENSHOTS / "window-locate-dialog.png").string(), 0, 0, 1280, 1024));
    s_display->Run({"xdotool", "windowfocus", "--sync", dialog});
    patcher->Key("Escape");
    ASSERT_TRUE(patcher->WaitReady()) << patcher->Log();

    State state = patcher->WaitFor([](State& s) { return s["log.lines"] == "4"; });
    EXPECT_EQ(
        LogLine(state, 0).second,
        "Unable to determine Zenthra installation path. Requesting user to specify installation location.");
    EXPECT_EQ(LogLine(state, 1).second, "");
    EXPECT_EQ(
        LogLine(state, 2),
        std::make_pair(
            std::string(RED),
            std::string("Unable to determine installation location. Aborted patching at user's request.")));
    EXPECT_EQ(LogLine(state, 3).second, "No valid patch operation was specified. Patching aborted.");
    EXPECT_EQ(state["start.enabled"], "0");
    EXPECT_EQ(state["browse.enabled"], "1");
    patcher->Screenshot("window-no-installation");
}

// Serves one news page over HTTP on loopback until destroyed.
class NewsServer
{
public:
    NewsServer()
    {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(m_socket, 8) != 0 ||
            getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~NewsServer()
    {
        shutdown(m_socket, SHUT_RDWR);
        close(m_socket);
        if (m_thread.joinable())
            m_thread.join();
    }
    int Port() const { return m_port; }

private:
    void Serve()
    {
        const std::string page =
            "<html><body style='margin:0;background:#1c4a8c;color:white;font-family:sans-serif'>"
            "<h3 style='margin:8px'>Zenthra 41866 is here</h3><p style='margin:8px'>New aircraft, new "
            "airports, and a faster asset database.</p>" +
            std::string(40, '\n') + "<p>More below the fold</p></body></html>";
        const std::string reply =
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
            "\r\nConnection: close\r\n\r\n" + page;
        while (true) {
            const int client = accept(m_socket, nullptr, nullptr);
            if (client < 0)
                return;
            char request[4096];
            (void)recv(client, request, sizeof(request), 0);
            (void)send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(client);
        }
    }

    int m_socket = -1;
    int m_port = 0;
    std::thread m_thread;
};

// The news page area stays hidden while its page cannot be loaded and appears once a page has
// loaded (both served on loopback in place of the news host).
TEST_F(PatchWindowTest, NewsPageAppearsOnlyOnceLoaded)
{
    auto patcher = Start({});
    State state = patcher->WaitFor([](State& s) { return s["log.lines"] == "1"; });
    if (state["news.exists"] != "1")
        GTEST_SKIP() << "this toolkit has no web view backend";

    // A port that is bound but never listened on: connections are refused, and no other test's
    // server can take the port while the page tries it.
    const int closedSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in closedAddress{};
    closedAddress.sin_family = AF_INET;
    closedAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t closedLength = sizeof(closedAddress);
    ASSERT_EQ(bind(closedSocket, reinterpret_cast<sockaddr*>(&closedAddress), closedLength), 0);
    ASSERT_EQ(getsockname(closedSocket, reinterpret_cast<sockaddr*>(&closedAddress), &closedLength), 0);
    const int closedPort = ntohs(closedAddress.sin_port);
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort) + "/patcher/patcher.html";
    ASSERT_EQ(patcher->Command("news " + refused), "ok\n");
    state = patcher->WaitFor([&](State& s) { return s["news.busy"] == "0" && s["news.url"] == refused; });
    EXPECT_EQ(state["news.shown"], "0");

    NewsServer server;
    ASSERT_GT(server.Port(), 0);
    ASSERT_EQ(
        patcher->Command("news http://127.0.0.1:" + std::to_string(server.Port()) + "/patcher/patcher.html"),
        "ok\n");
    // The web view's own processes start slowly on a loaded machine.
    state = patcher->WaitFor([](State& s) { return s["news.shown"] == "1"; }, 90);
    close(closedSocket);
    EXPECT_EQ(state["news.shown"], "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // let the page draw itself
    patcher->Screenshot("window-news");
}

} // namespace
