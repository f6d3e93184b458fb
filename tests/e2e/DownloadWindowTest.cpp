// The window patcher in download mode on a virtual display: while an archive downloads, the update
// timer shows its progress in the gauge and the status line. The server stalls in the middle of
// the archive, so the test sees a fixed state; SIGTERM then cancels the job and closes the window.
#include "StandaloneFixture.h"
#include "support/LoopbackServer.h"
#include "support/VirtualDisplay.h"

#include <signal.h>

namespace {

using namespace StandaloneTest;
using TestSupport::LoopbackServer;
using DownloadWindowTest = StandaloneFixture;

TEST_F(DownloadWindowTest, GaugeAndStatusLineFollowTheDownload)
{
    VexaTest::VirtualDisplay display;
    if (!display.Available())
        GTEST_SKIP() << "no virtual display: " << display.Problem();

    const fs::path archive = ArchiveOf("40761", "41866");
    const uint64_t size = fs::file_size(archive);
    const uint64_t stall = 3000;
    ASSERT_GT(size, stall + 1024);
    ASSERT_TRUE(RunTool({BIN + "/vexa-patchtool", "catalogue", (m_work / "server").string(), "--step", "40761",
                         "41866", archive.string()}));
    LoopbackServer server(LoopbackServer::HTTP, (m_work / "server").string(),
                          {"--stall-after", std::to_string(stall)});

    const fs::path control = m_work / "control";
    const pid_t pid = Start(BIN + "/moxen-patcher", {"-s", server.URL(""), "-f", "41866", "40761", m_install.string()},
                            WindowEnvironment(display.Environment(), control));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Eventually([&] { return fs::exists(control / "ready"); })) << ReadWholeFile(m_work / "stderr.txt");

    // Little time passes for a few kB, so the estimate is the least one.
    const std::string expected = "Download Progress " + std::to_string(stall / 1024) + " kB of " +
                                 std::to_string(size / 1024) + " kB, 1 min remaining";
    State state;
    EXPECT_TRUE(Eventually([&] {
        state = Dump(control);
        return state["statusText.label"] == expected;
    })) << state["statusText.label"];
    EXPECT_EQ(state["gauge.value"], std::to_string(stall * 100 / size) + "/100");
    EXPECT_GE(Find(LogLines(state), "Downloading patch file..."), 0);

    // SIGTERM is the confirmed cancel: the download stops, the job aborts and the window closes.
    kill(pid, SIGTERM);
    int status = 0;
    if (!VexaTest::WaitForExit(pid, 30, status)) {
        ADD_FAILURE() << "the window stayed open after the cancelled download";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(SameFiles(Build("40761"), m_install));
    EXPECT_FALSE(TemporaryArchiveExists("40761_to_41866.zip")) << "the partial archive stays";
}

} // namespace
