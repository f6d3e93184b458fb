// The console patcher in repair mode (-r DIRECTORY), end to end against the scripted repair server
// serving a pristine copy of the installation (fixture in StandaloneFixture.h).
#include "StandaloneFixture.h"

#include "support/repair/RepairServerProcess.h"
#include "support/repair/ScriptedRepairServer.h"

namespace {

using namespace StandaloneTest;
using RepairConsoleTest = StandaloneFixture;

TEST_F(RepairConsoleTest, RepairsADamagedInstallation)
{
    // The pristine copy is taken before any damage. The scripted server serves it, and the final
    // SameFiles check compares against it.
    const fs::path pristine = m_work / "pristine";
    fs::copy(m_install, pristine, fs::copy_options::recursive);

    // Damage: flipped bytes in the largest file, a cut file, a deleted file, a file that grew, an
    // uninstaller that differs (never touched).
    fs::path largest;
    // This finds the largest regular file, skipping unins000.dat. Only a strictly larger size
    // replaces the current pick, so on a tie the first file seen is kept.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_install)) {
        if (entry.is_regular_file() && entry.path().filename() != "unins000.dat" &&
            (largest.empty() || entry.file_size() > fs::file_size(largest)))
            largest = entry.path();
    }
    ASSERT_FALSE(largest.empty());
    std::string bytes = ReadWholeFile(largest);
    // The file must have more than ten bytes, so the flipped middle byte lies well inside it.
    ASSERT_GT(bytes.size(), 10u);
    // This flips the byte at the midpoint. For example, a 100-byte file gets index 50 XORed with
    // 0x55.
    bytes[bytes.size() / 2] ^= 0x55;
    WriteWholeFile(largest, bytes);
    std::string exe = ReadWholeFile(m_install / "bin/Zenthra.exe");
    // Only the first half is written back, so the executable ends short.
    WriteWholeFile(m_install / "bin/Zenthra.exe", exe.substr(0, exe.size() / 2));
    fs::remove(m_install / "bin/ZenthraUtil.exe");
    WriteWholeFile(m_install / "unins000.exe", "this installation's own uninstaller");

    TestSupport::ScriptedRepairServer server(
        TestSupport::ReferenceScript(TestSupport::Wide(pristine.string())));
    // VEXA_REPAIR_SERVER points the patcher at the local scripted server.
    const RunResult result = Finish(Start(BIN + "/moxen-patcher-cli", {"-r", m_install.string()},
                                          {{"VEXA_REPAIR_SERVER", server.Address()}}));
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    const auto lines = Lines(result.out);
    // Each Find after this one starts at the previous match, so the EXPECT_GT checks below enforce
    // the order of the stage lines.
    const int scanning = Find(lines, "Scanning installed files. This may take a while.");
    const int connecting = Find(lines, "Connecting to patch servers.", scanning);
    const int preparing = Find(lines, "Preparing download list.", connecting);
    const int receiving = Find(lines, "Receiving updated files.", preparing);
    // Every record the server sent was written: "(N / N segments updated.)".
    int segments = -1;
    // This keeps the index of the last line shaped "(N / N segments updated.)" with both counts
    // equal, excluding the zero case. "(3 / 3 segments updated.)" matches, while "(2 / 3 segments
    // updated.)" does not.
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const size_t slash = line.find(" / ");
        if (line.rfind("(", 0) == 0 && slash != std::string::npos &&
            line.substr(slash + 3) == line.substr(1, slash - 1) + " segments updated.)" &&
            line != "(0 / 0 segments updated.)")
            segments = int(i);
    }
    EXPECT_GE(scanning, 0) << result.out;
    EXPECT_GT(connecting, scanning) << result.out;
    EXPECT_GT(preparing, connecting) << result.out;
    EXPECT_GT(receiving, preparing) << result.out;
    // The completed-segments line must come after the receiving stage.
    EXPECT_GT(segments, receiving) << result.out;
    EXPECT_EQ(lines.back(), "Patching completed.");
    // The client's developer lines (" Checksum ...", record diagnostics) stay off the user's output.
    EXPECT_EQ(result.out.find("Checksum"), std::string::npos) << result.out;

    // repair.cks and the deliberately differing uninstaller are removed, so the rest of the tree
    // can be compared with the pristine copy.
    fs::remove(m_install / "repair.cks");
    EXPECT_EQ(ReadWholeFile(m_install / "unins000.exe"), "this installation's own uninstaller");
    fs::remove(m_install / "unins000.exe");
    EXPECT_TRUE(SameFiles(pristine, m_install));
}

// Against vexa-repair-server itself: everything the server knows is set right, the player's own file
// stays, and the server logs one conversation without failure.
TEST_F(RepairConsoleTest, RepairsADamagedInstallationAgainstTheRepairServer)
{
    const fs::path pristine = m_work / "pristine";
    fs::copy(m_install, pristine, fs::copy_options::recursive);

    fs::path largest;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_install)) {
        if (entry.is_regular_file() && entry.path().filename() != "unins000.dat" &&
            (largest.empty() || entry.file_size() > fs::file_size(largest)))
            largest = entry.path();
    }
    ASSERT_FALSE(largest.empty());
    std::string bytes = ReadWholeFile(largest);
    // Two bytes are flipped, at one third and at one half of the largest file.
    bytes[bytes.size() / 3] ^= 0x55; // flipped bytes
    bytes[bytes.size() / 2] ^= 0x55;
    WriteWholeFile(largest, bytes);
    const std::string exe = ReadWholeFile(m_install / "bin/Zenthra.exe");
    WriteWholeFile(m_install / "bin/Zenthra.exe", exe.substr(0, exe.size() / 2)); // cut short
    fs::remove(m_install / "bin/ZenthraUtil.exe");                                // gone
    const std::string launcher = ReadWholeFile(m_install / "bin/Launcher.exe");
    // 9 << 20 appends 9,437,184 'L' bytes to the launcher.
    WriteWholeFile(m_install / "bin/Launcher.exe", launcher + std::string(9 << 20, 'L')); // three segments too many
    // This file is absent from the pristine copy. It must still hold this content after the
    // repair.
    WriteWholeFile(m_install / "screenshots/shot0001.png", "the player's own");

    // This runs the real server process over the pristine tree, with its cache kept in the work
    // directory.
    TestSupport::RepairServerProcess server(pristine.string(), {"--cache-dir", m_work.string()}, m_work.string());
    ASSERT_TRUE(server.Started()) << server.Errors();
    const RunResult result = Finish(Start(BIN + "/moxen-patcher-cli", {"-r", m_install.string()},
                                          {{"VEXA_REPAIR_SERVER", server.Address()}}));
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(Lines(result.out).back(), "Patching completed.");
    // The test waits for the server's conversation log line before reading the conversation lines.
    ASSERT_TRUE(server.WaitForOutput(" records sent, ")) << server.Output();
    const auto lines = server.ConversationLines();
    ASSERT_EQ(lines.size(), 1u) << server.Output();
    // This test takes the absence of ';' in the conversation line to mean the conversation ended
    // without failure.
    EXPECT_EQ(lines[0].find(';'), std::string::npos) << lines[0];
    EXPECT_EQ(server.Stop(SIGTERM), 0);

    EXPECT_EQ(ReadWholeFile(m_install / "screenshots/shot0001.png"), "the player's own");
    // The screenshots directory is removed only after its file has been checked, since the
    // pristine tree has no such directory.
    fs::remove_all(m_install / "screenshots");
    fs::remove(m_install / "repair.cks");
    EXPECT_TRUE(SameFiles(pristine, m_install));
}

TEST_F(RepairConsoleTest, UnreachableServerAborts)
{
    // Creating and then destroying a server yields an address where nothing should be listening.
    TestSupport::ScriptedRepairServer* gone =
        new TestSupport::ScriptedRepairServer([](TestSupport::Conversation&) {});
    const std::string address = gone->Address();
    delete gone;
    const RunResult result = Finish(
        Start(BIN + "/moxen-patcher-cli", {"-r", m_install.string()}, {{"VEXA_REPAIR_SERVER", address}}));
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    const auto lines = Lines(result.out);
    const int failure = Find(lines, "Unable to connect to patch servers.");
    EXPECT_GE(failure, 0) << result.out;
    // The error code line must directly follow the connection failure line.
    EXPECT_EQ(Find(lines, "(Error 12 in stage 3)"), failure + 1) << result.out;
    // The last line of output must be "Patching aborted.".
    EXPECT_EQ(lines.back(), "Patching aborted.");
}

} // namespace
