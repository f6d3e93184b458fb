// The console patcher in download mode, end to end: steps published with vexa-patchtool catalogue
// on loopback HTTP and FTP servers, the patcher run with -s URL (fixture in StandaloneFixture.h).
#include "StandaloneFixture.h"
#include "support/LoopbackServer.h"

#include <signal.h>

namespace {

using namespace StandaloneTest;
using TestSupport::LoopbackServer;

// This line is printed after the final build is reached. It never appears when a step fails.
const char REBUILD[] = "Updating Zenthra asset database... (this may take several minutes)";

class DownloadConsoleTest : public StandaloneFixture
{
protected:
    // Publishes steps (source, target, archive) into the server folder, signed by a publisher
    // whose key the installation's platform root trusts.
    fs::path Publish(const std::vector<std::tuple<std::string, std::string, fs::path>>& steps)
    {
        // The key pair is made once per work directory: the private key in publisher.pem, and the
        // public half in the trusted-keys folder under root. Each step then adds "--step from to
        // archive" to the catalogue call, which signs with that key.
        const fs::path folder = m_work / "server";
        const fs::path key = m_work / "publisher.pem";
        if (!fs::exists(key)) {
            fs::create_directories(m_work / "root" / "trusted-keys");
            EXPECT_TRUE(RunTool({BIN + "/vexa-patchtool", "keygen", key.string(),
                                 (m_work / "root" / "trusted-keys" / "publisher.pub").string()}));
        }
        std::vector<std::string> argv = {BIN + "/vexa-patchtool", "catalogue", folder.string(), "--sign", key.string()};
        for (const auto& [from, to, archive] : steps)
            argv.insert(argv.end(), {"--step", from, to, archive.string()});
        EXPECT_TRUE(RunTool(argv));
        return folder;
    }
    fs::path PublishBothSteps()
    {
        return Publish({{"40761", "41866", ArchiveOf("40761", "41866")}, {"41866", "42010", ArchiveOf("41866", "42010")}});
    }

    std::vector<std::string> Arguments(const std::string& server)
    {
        // 40761 is the build the installation starts at, and 42010 is the build the run is
        // expected to end at.
        return {"-s", server, "-f", "42010", "40761", m_install.string()};
    }

    // Reads stdout.txt under the work directory, so a test can poll a started patcher before it
    // exits.
    bool Printed(const std::string& line) { return Find(Lines(ReadWholeFile(m_work / "stdout.txt")), line) >= 0; }
};

TEST_F(DownloadConsoleTest, FollowsTheCatalogueToTheFinalBuildOverHttpAndFtp)
{
    const fs::path folder = PublishBothSteps();
    const fs::path pristine = m_work / "pristine";
    fs::copy(m_install, pristine, fs::copy_options::recursive);
    // Each server kind starts again from the pristine copy, because the previous run left the
    // installation at 42010.
    for (const auto kind : {LoopbackServer::HTTP, LoopbackServer::FTP}) {
        SCOPED_TRACE(kind == LoopbackServer::HTTP ? "http" : "ftp");
        fs::remove_all(m_install);
        fs::copy(pristine, m_install, fs::copy_options::recursive);
        LoopbackServer server(kind, folder.string());
        const RunResult result = Run(BIN + "/moxen-patcher-cli", Arguments(server.URL("")));
        EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
        const auto lines = Lines(result.out);
        // Each Find starts at the previous match, which enforces the order: search, two downloads,
        // final build, then the rebuild.
        const int searching = Find(lines, "Searching for patches...");
        const int first = Find(lines, "Downloading patch file...", searching);
        const int second = Find(lines, "Downloading patch file...", first + 1);
        const int final = Find(lines, "Client is at the final version: 42010", second);
        EXPECT_GE(searching, 0) << result.out;
        EXPECT_GT(first, searching) << result.out;
        EXPECT_GT(second, first) << result.out;
        EXPECT_GT(final, second) << result.out;
        EXPECT_GT(Find(lines, REBUILD, final), final) << result.out;
        // Signed by the trusted publisher: verified, so no warning.
        EXPECT_LT(Find(lines, "Patches are not verified: no trusted publisher key is installed."), 0) << result.out;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Patching completed.");
        EXPECT_TRUE(SameFiles(Build("42010"), m_install));
        // The patched installation matches build 42010 file for file, and the patching flag is
        // cleared again.
        EXPECT_FALSE(IsPatchingSet());
    }
}

TEST_F(DownloadConsoleTest, FailingSecondStepKeepsTheFirstApplied)
{
    // One difference of the second step is damaged: the applier refuses it.
    const fs::path damaged = MakeStep(Build("41866"), Build("42010"), "damaged", [](const fs::path& folder) {
        const fs::path diff = folder / "data" / "bin" / "Zenthra.exe.diff";
        ASSERT_TRUE(fs::exists(diff));
        std::string bytes = ReadWholeFile(diff);
        ASSERT_GT(bytes.size(), 80u);
        for (size_t i = 60; i < bytes.size(); i += 7)
            bytes[i] = static_cast<char>(~bytes[i]);
        WriteWholeFile(diff, bytes);
    });
    const fs::path folder =
        Publish({{"40761", "41866", ArchiveOf("40761", "41866")}, {"41866", "42010", damaged}});
    LoopbackServer server(LoopbackServer::HTTP, folder.string());
    const RunResult result = Run(BIN + "/moxen-patcher-cli", Arguments(server.URL("")));
    // The run fails but keeps the first step: the installation matches 41866, no rebuild runs, and
    // the downloaded archive of the failed step is removed.
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    const auto lines = Lines(result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Patching aborted.");
    EXPECT_GE(Find(lines, "Failed to apply the patch: 41866_to_42010"), 0) << result.out;
    EXPECT_EQ(Find(lines, REBUILD), -1) << result.out;
    EXPECT_TRUE(SameFiles(Build("41866"), m_install));
    EXPECT_FALSE(TemporaryArchiveExists("41866_to_42010.zip"));
}

TEST_F(DownloadConsoleTest, CtrlCDuringADownloadAborts)
{
    const fs::path folder = PublishBothSteps();
    // The server stalls partway through the download, which leaves the patcher waiting there until
    // SIGINT arrives.
    LoopbackServer server(LoopbackServer::HTTP, folder.string(), {"--stall-after", "1000"});
    const pid_t pid = Start(BIN + "/moxen-patcher-cli", Arguments(server.URL("")));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Eventually([&] { return Printed("Downloading patch file..."); }));
    kill(pid, SIGINT);
    const RunResult result = Finish(pid);
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    const auto lines = Lines(result.out);
    const int failed = Find(lines, "Patch download failed.");
    // The download failure must come after the cancel message, and the installation must still be
    // at 40761.
    EXPECT_GT(failed, Find(lines, "Cancelling patch process...")) << result.out;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Patching aborted.");
    EXPECT_TRUE(SameFiles(Build("40761"), m_install));
}

TEST_F(DownloadConsoleTest, CatalogueThatIsNotFoundAborts)
{
    const fs::path folder = PublishBothSteps();
    // Every request gets a 404. The patcher asks for patches.txt under the given zenthra path and
    // prints that full URL, and the "no patch servers" line follows directly after.
    LoopbackServer server(LoopbackServer::HTTP, folder.string(), {"--status", "404"});
    const RunResult result = Run(BIN + "/moxen-patcher-cli", Arguments(server.URL("zenthra")));
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    const auto lines = Lines(result.out);
    const int failed = Find(lines, "Unable to download patch file: " + server.URL("zenthra/patches.txt"));
    EXPECT_GE(failed, 0) << result.out;
    EXPECT_EQ(Find(lines, "Unable to connect to any patch servers."), failed + 1) << result.out;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Patching aborted.");
    EXPECT_TRUE(SameFiles(Build("40761"), m_install));
}

} // namespace
