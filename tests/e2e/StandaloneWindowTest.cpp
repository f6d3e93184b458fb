// The window patcher as a standalone patcher on a virtual display, driven as a user drives it:
// started without arguments, it finds the registered installation and the step that fits; xdotool
// presses "Apply Update"; the job runs to "Patching completed." and the cancel button becomes
// "Exit". The window's state comes from its test hook (VEXA_WINDOW_TEST_DIR); the final state is
// saved as build/screenshots/standalone-completed.png.
#include "StandaloneFixture.h"
#include "support/VirtualDisplay.h"

namespace {

using namespace StandaloneTest;
class StandaloneWindowTest : public StandaloneFixture
{
protected:
    // Starts the window patcher on the display with its test hook and waits until locate has found
    // the step; -1 when that did not happen.
    pid_t StartWindow(const VexaTest::VirtualDisplay& display, const fs::path& patcher)
    {
        const pid_t pid = Start(patcher, {}, WindowEnvironment(display.Environment(), Control()));
        EXPECT_GT(pid, 0);
        if (pid <= 0)
            return -1;
        if (!Eventually([&] { return fs::exists(Control() / "ready"); })) {
            ADD_FAILURE() << ReadWholeFile(m_work / "stderr.txt");
            return pid;
        }
        // Locate's messages reach the text area as queued events.
        State state;
        std::vector<std::string> lines;
        Eventually([&] {
            state = Dump(Control());
            lines = LogLines(state);
            return Find(lines, "Current version: 40761.") >= 0;
        });
        EXPECT_GE(Find(lines, "Ready to install from local patch file."), 0) << state["log.lines"];
        EXPECT_GE(Find(lines, "Current version: 40761."), 0);
        EXPECT_EQ(state["start.label"], "Apply Update");
        EXPECT_EQ(state["start.enabled"], "1");
        return pid;
    }

    // Clicks the middle of a control named in the hook's dump ("start", "cancel").
    void Click(const VexaTest::VirtualDisplay& display, const std::string& control)
    {
        std::istringstream rect(Dump(Control())[control + ".rect"]);
        int x = 0, y = 0, width = 0, height = 0;
        rect >> x >> y >> width >> height;
        ASSERT_GT(width, 0) << control;
        display.Run({"xdotool", "mousemove", std::to_string(x + width / 2), std::to_string(y + height / 2),
                     "click", "1"});
    }

    fs::path Control() const { return m_work / "control"; }
};

TEST_F(StandaloneWindowTest, ApplyUpdateRunsTheStepsToCompletion)
{
    VexaTest::VirtualDisplay display;
    if (!display.Available() || !VexaTest::VirtualDisplay::HaveProgram("xdotool"))
        GTEST_SKIP() << "no virtual display: " << display.Problem();

    const pid_t pid = StartWindow(display, MakePatcher({FirstStep(), SecondStep()}, "moxen-patcher"));
    ASSERT_GT(pid, 0);
    Click(display, "start");
    State state;
    std::vector<std::string> lines;
    EXPECT_TRUE(Eventually([&] {
        state = Dump(Control());
        lines = LogLines(state);
        return !lines.empty() &&
               (lines.back() == "Patching completed." || lines.back() == "Patching aborted.") &&
               state["cancel.label"] == "Exit";
    })) << state["log.lines"] << (Ended(pid) ? "\nthe window has ended" : "\nthe window still runs")
      << "\nstandard error of the window:\n" << ReadWholeFile(m_work / "stderr.txt");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Patching completed.");
    EXPECT_EQ(state["cancel.label"], "Exit");
    EXPECT_EQ(state["installedCount"], "2");
    EXPECT_TRUE(SameFiles(Build("42010"), m_install));

    const fs::path screenshots = fs::path(BIN).parent_path() / "screenshots";
    fs::create_directories(screenshots);
    std::istringstream frame(state["frame.rect"]);
    int x = 0, y = 0, width = 0, height = 0;
    frame >> x >> y >> width >> height;
    EXPECT_TRUE(display.Screenshot((screenshots / "standalone-completed.png").string(), x, y, width, height));

    // "Exit" closes the window and ends the program.
    Click(display, "cancel");
    int status = 0;
    if (!VexaTest::WaitForExit(pid, 30, status)) {
        ADD_FAILURE() << "the window stayed open after Exit";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// SIGTERM or SIGHUP to the window in the middle of a step is the confirmed cancel: the step is rolled
// back, the job ends with "Patching aborted." and then the program exits by itself.
TEST_F(StandaloneWindowTest, TermOrHangUpDuringTheStepRollsBackThenExits)
{
    VexaTest::VirtualDisplay display;
    if (!display.Available() || !VexaTest::VirtualDisplay::HaveProgram("xdotool"))
        GTEST_SKIP() << "no virtual display: " << display.Problem();
    const fs::path patcher = MakePatcher({FirstStep()}, "moxen-patcher");

    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        fs::remove_all(m_install);
        fs::copy(Build("40761"), m_install, fs::copy_options::recursive);
        fs::remove_all(Control());
        fs::remove(m_work / "go");
        fs::remove(m_work / "applier-started");
        HoldApplier();

        const pid_t pid = StartWindow(display, patcher);
        ASSERT_GT(pid, 0);
        Click(display, "start");
        ASSERT_TRUE(Eventually([&] { return ApplierStarted() || Ended(pid); }));
        kill(pid, signal);
        State state;
        const bool cancelling = Eventually([&] {
            state = Dump(Control());
            return Find(LogLines(state), "Cancelling patch process...") >= 0 || Ended(pid);
        });
        EXPECT_TRUE(cancelling);
        EXPECT_FALSE(Ended(pid)) << "ended in the middle of the step";
        ReleaseApplier();

        int status = 0;
        if (!VexaTest::WaitForExit(pid, 60, status)) {
            ADD_FAILURE() << "the window stayed open after the job ended";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_TRUE(SameFiles(Build("40761"), m_install, {"unins000.dat", "bin/kpatchl-w32.exe"}));
        EXPECT_EQ(Backups(), std::vector<std::string>());
    }
}

} // namespace
