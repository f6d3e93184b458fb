// The window patcher as a standalone patcher on a virtual display, driven as a user drives it:
// started without arguments, it finds the registered installation and the step that fits; xdotool
// presses "Apply Update"; the job runs to "Patching completed." and the cancel button becomes
// "Exit". The window's state comes from its test hook (VEXA_WINDOW_TEST_DIR); the final state is
// saved as build/screenshots/standalone-completed.png.
#include "StandaloneFixture.h"
#include "support/VirtualDisplay.h"

namespace {

using namespace StandaloneTest;
using StandaloneWindowTest = StandaloneFixture;
using State = std::map<std::string, std::string>;

// The window's state, one "key=value" a line, as the hook's "dump" answers it.
State Dump(const fs::path& control)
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
std::vector<std::string> LogLines(State& state)
{
    std::vector<std::string> lines;
    const int count = std::atoi(state["log.lines"].c_str());
    for (int i = 0; i < count; ++i) {
        const std::string line = state["log.line." + std::to_string(i)];
        lines.push_back(line.substr(line.find('|') + 1));
    }
    return lines;
}

TEST_F(StandaloneWindowTest, ApplyUpdateRunsTheStepsToCompletion)
{
    VexaTest::VirtualDisplay display;
    if (!display.Available() || !VexaTest::VirtualDisplay::HaveProgram("xdotool"))
        GTEST_SKIP() << "no virtual display: " << display.Problem();

    const fs::path patcher = MakePatcher({FirstStep(), SecondStep()}, "moxen-patcher");
    const fs::path control = m_work / "control";
    const fs::path home = m_work / "home";
    fs::create_directories(control);
    fs::create_directories(home);
    std::map<std::string, std::string> environment = display.Environment();
    environment["VEXA_WINDOW_TEST_DIR"] = control.string();
    environment["HOME"] = home.string();
    environment["XDG_CACHE_HOME"] = (home / "cache").string();
    environment["XDG_CONFIG_HOME"] = (home / "config").string();
    environment["XDG_DATA_HOME"] = (home / "data").string();
    environment["NO_AT_BRIDGE"] = "1";
    environment["GDK_BACKEND"] = "x11";
    const pid_t pid = Start(patcher, {}, environment);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Eventually([&] { return fs::exists(control / "ready"); }))
        << ReadWholeFile(m_work / "stderr.txt");

    // Locate's messages reach the text area as queued events.
    State state;
    std::vector<std::string> lines;
    Eventually([&] {
        state = Dump(control);
        lines = LogLines(state);
        return Find(lines, "Current version: 40761.") >= 0;
    });
    EXPECT_GE(Find(lines, "Ready to install from local patch file."), 0) << state["log.lines"];
    EXPECT_GE(Find(lines, "Current version: 40761."), 0);
    EXPECT_EQ(state["start.label"], "Apply Update");
    ASSERT_EQ(state["start.enabled"], "1");

    // The user presses "Apply Update".
    std::istringstream rect(state["start.rect"]);
    int x = 0, y = 0, width = 0, height = 0;
    rect >> x >> y >> width >> height;
    ASSERT_GT(width, 0);
    display.Run({"xdotool", "mousemove", std::to_string(x + width / 2), std::to_string(y + height / 2),
                 "click", "1"});

    EXPECT_TRUE(Eventually([&] {
        state = Dump(control);
        lines = LogLines(state);
        return !lines.empty() &&
               (lines.back() == "Patching completed." || lines.back() == "Patching aborted.") &&
               state["cancel.label"] == "Exit";
    })) << state["log.lines"];
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Patching completed.");
    EXPECT_EQ(state["cancel.label"], "Exit");
    EXPECT_EQ(state["installedCount"], "2");
    EXPECT_TRUE(SameFiles(Build("42010"), m_install));

    const fs::path screenshots = fs::path(BIN).parent_path() / "screenshots";
    fs::create_directories(screenshots);
    std::istringstream frame(state["frame.rect"]);
    frame >> x >> y >> width >> height;
    EXPECT_TRUE(display.Screenshot((screenshots / "standalone-completed.png").string(), x, y, width, height));

    // "Exit" closes the window and ends the program.
    std::istringstream cancel(state["cancel.rect"]);
    cancel >> x >> y >> width >> height;
    display.Run({"xdotool", "mousemove", std::to_string(x + width / 2), std::to_string(y + height / 2),
                 "click", "1"});
    int status = 0;
    if (!VexaTest::WaitForExit(pid, 30, status)) {
        ADD_FAILURE() << "the window stayed open after Exit";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

} // namespace
