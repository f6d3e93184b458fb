// The patch tool guards its own output: outputs are written beside their final name and renamed,
// an output that is one of its inputs is refused, a base that is a patcher already is refused, a
// folder that is no patch folder is not packed, and an archive is never packed into itself. diff
// warns about files whose mode the patcher will not reproduce.
#include "kernel/ProcessRunner.h"
#include "platform/SystemPath.h"

#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

// The exit code and everything the tool wrote while running.
struct ToolRun
{
    uint32_t exitCode;
    std::string output;
};

// Starts the built tool and appends each output chunk until the stream ends, and only then reads
// the exit code. If the tool cannot be started, the result is exit code 0xFFFFFFFF with a message,
// which no test expects.
ToolRun PatchTool(const std::string& arguments)
{
    auto child = VexaUtil::StartProcess(OS::FromSystemPath(VEXA_BIN_DIR "/vexa-patchtool"), arguments);
    if (!child)
        return {0xFFFFFFFF, "cannot start the patch tool"};
    ToolRun run{0, ""};
    VexaUtil::ReadUntilEnd(*child, [&](const std::string& chunk, bool) { run.output += chunk; });
    run.exitCode = VexaUtil::ProcessExitCode(*child);
    return run;
}

// Keeps a path with spaces together as one argument on the tool's command line.
std::string Quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

class PatchToolGuardTest : public ::testing::Test
{
protected:
    // Before each test, a minimal patch folder is packed into a.zip. The folder has the three list
    // files and one added file, next to a shell-script base program and a Zenthra.exe used as the
    // step's reference file. A failing pack ends the test.
    void SetUp() override
    {
        WriteWholeFile(m_dir / "patch/addedFiles.txt", "new.txt\r\n0\r\n0\r\n");
        WriteWholeFile(m_dir / "patch/deletedFiles.txt", "");
        WriteWholeFile(m_dir / "patch/patchedFiles.txt", "");
        WriteWholeFile(m_dir / "patch/data/new.txt", "new");
        WriteWholeFile(m_dir / "base", "#!/bin/sh\nexit 0\n");
        WriteWholeFile(m_dir / "Zenthra.exe", "build 40761");
        ASSERT_EQ(PatchTool("pack " + Quoted(m_dir / "patch") + " " + Quoted(m_dir / "a.zip")).exitCode, 0u);
    }

    // Arguments for one step from 40761 to 41866 for bin\Zenthra.exe, naming the reference file
    // and the archive.
    std::string Step() const
    {
        return " --step 40761 41866 bin\\Zenthra.exe " + Quoted(m_dir / "Zenthra.exe") + " " + Quoted(m_dir / "a.zip");
    }

    // The file names of the scratch folder (no temporary file may stay behind).
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir.Path()))
            names.insert(entry.path().filename().string());
        return names;
    }

    ScratchDirectory m_dir;
};

TEST_F(PatchToolGuardTest, PayloadRefusesToOverwriteItsInputsOrToStackPayloads)
{
    const std::string base = ReadWholeFile(m_dir / "base");
    const std::string archive = ReadWholeFile(m_dir / "a.zip");
    // base-link points to base, so the tool must follow the link to see that the output would
    // overwrite the base.
    fs::create_symlink(m_dir / "base", m_dir / "base-link");
    const auto before = Names();
    struct Case
    {
        std::string output;
        const char* reason;
    };
    for (const Case& c : {Case{"base", "is the base program itself"}, Case{"base-link", "is the base program itself"},
                          Case{"a.zip", "is the archive"}}) {
        const ToolRun run = PatchTool("payload " + Quoted(m_dir / "base") + " " + Quoted(m_dir / c.output) + Step());
        EXPECT_EQ(run.exitCode, 1u) << c.output;
        EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    }
    EXPECT_EQ(ReadWholeFile(m_dir / "base"), base);
    EXPECT_EQ(ReadWholeFile(m_dir / "a.zip"), archive);
    // No input changed, and no temporary file was left beside any refused output.
    EXPECT_EQ(Names(), before);

    // A patcher as the base of another one.
    ASSERT_EQ(PatchTool("payload " + Quoted(m_dir / "base") + " " + Quoted(m_dir / "patcher") + Step()).exitCode, 0u);
    const ToolRun stacked = PatchTool("payload " + Quoted(m_dir / "patcher") + " " + Quoted(m_dir / "twice") + Step());
    EXPECT_EQ(stacked.exitCode, 1u);
    EXPECT_NE(stacked.output.find("carries a patch payload already"), std::string::npos) << stacked.output;
    EXPECT_FALSE(fs::exists(m_dir / "twice"));

    // A failed write leaves the old output as it was and nothing beside it.
    WriteWholeFile(m_dir / "out", "previous patcher");
    // The missing archive makes this write fail, with out already present from before.
    const ToolRun failed = PatchTool("payload " + Quoted(m_dir / "base") + " " + Quoted(m_dir / "out") +
                                     " --step 40761 41866 bin\\Zenthra.exe " + Quoted(m_dir / "Zenthra.exe") + " " +
                                     Quoted(m_dir / "missing.zip"));
    EXPECT_EQ(failed.exitCode, 1u);
    EXPECT_EQ(ReadWholeFile(m_dir / "out"), "previous patcher");
    auto expected = before;
    // The only names added since before are patcher and out, so the failed write left nothing
    // behind.
    expected.insert({"patcher", "out"});
    EXPECT_EQ(Names(), expected);
}

TEST_F(PatchToolGuardTest, PackTakesOnlyPatchFoldersAndNeverPacksIntoThem)
{
    // notes has none of the list files that SetUp writes into patch.
    WriteWholeFile(m_dir / "notes/readme.txt", "not a patch");
    const ToolRun notPatch = PatchTool("pack " + Quoted(m_dir / "notes") + " " + Quoted(m_dir / "b.zip"));
    EXPECT_EQ(notPatch.exitCode, 1u);
    EXPECT_NE(notPatch.output.find("is not a patch folder"), std::string::npos) << notPatch.output;
    EXPECT_FALSE(fs::exists(m_dir / "b.zip"));

    // The third path leaves patch through .. and comes back in, and the tool still sees it as
    // inside.
    for (const std::string inside : {"patch/self.zip", "patch/data/self.zip", "patch/../patch/data/x.zip"}) {
        const ToolRun run = PatchTool("pack " + Quoted(m_dir / "patch") + " " + Quoted(m_dir / inside));
        EXPECT_EQ(run.exitCode, 1u) << inside;
        EXPECT_NE(run.output.find("inside the folder it packs"), std::string::npos) << run.output;
    }
    EXPECT_FALSE(fs::exists(m_dir / "patch/self.zip"));
    EXPECT_FALSE(fs::exists(m_dir / "patch/data/x.zip"));
}

TEST_F(PatchToolGuardTest, DiffWarnsAboutModesThePatcherWillNotGive)
{
    WriteWholeFile(m_dir / "old/keep.txt", "same");
    WriteWholeFile(m_dir / "new/keep.txt", "same");
    WriteWholeFile(m_dir / "new/bin/tool.sh", "#!/bin/sh\n");
    WriteWholeFile(m_dir / "new/bin/data.bin", "data");
    WriteWholeFile(m_dir / "new/bin/secret.txt", "data");
    WriteWholeFile(m_dir / "new/bin/plain.txt", "data");
    // tool.sh and data.bin share mode 0755, but only data.bin, which has no #! line, draws a
    // warning. secret.txt is warned for 0600, and plain.txt already has the 0644 the warnings
    // name.
    fs::permissions(m_dir / "new/bin/tool.sh", fs::perms(0755));
    fs::permissions(m_dir / "new/bin/data.bin", fs::perms(0755));
    fs::permissions(m_dir / "new/bin/secret.txt", fs::perms(0600));
    fs::permissions(m_dir / "new/bin/plain.txt", fs::perms(0644));
    const ToolRun run = PatchTool("diff " + Quoted(m_dir / "old") + " " + Quoted(m_dir / "new") + " " +
                                  Quoted(m_dir / "step"));
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find("bin/data.bin has mode 0755, but the patcher gives a new file 0644"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("bin/secret.txt has mode 0600, but the patcher gives a new file 0644"),
              std::string::npos)
        << run.output;
    // The files that draw no warning must not be mentioned anywhere in the output.
    EXPECT_EQ(run.output.find("tool.sh"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("plain.txt"), std::string::npos) << run.output;
}

} // namespace
