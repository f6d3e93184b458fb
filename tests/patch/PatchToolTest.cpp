// The pack, unpack, payload, inspect and catalogue verbs of vexa-patchtool, run as a release engineer runs
// them.
#include "kernel/ProcessRunner.h"
#include "kernel/SHA256Digest.h"
#include "kernel/TextConversion.h"
#include "patch/FileMD5.h"
#include "kernel/VexaDataBufferFile.h"
#include "net/PatchCatalogue.h"
#include "patch/PatchPayload.h"

#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

using namespace TestSupport;

namespace {

// The exit code and collected output of one tool run.
struct ToolRun
{
    uint32_t exitCode;
    std::string output;
};

// The tool's whole output is collected, then its exit code is read. If the tool cannot be started,
// the exit code is 0xFFFFFFFF and the output names the tool's path.
ToolRun PatchTool(const std::string& arguments)
{
    const std::string tool = std::string(VEXA_BIN_DIR) + "/vexa-patchtool";
    auto child = VexaUtil::StartProcess(Wide(tool), arguments);
    if (!child)
        return {0xFFFFFFFF, "cannot start " + tool};
    ToolRun run{0, ""};
    VexaUtil::ReadUntilEnd(*child, [&](const std::string& chunk, bool) { run.output += chunk; });
    run.exitCode = VexaUtil::ProcessExitCode(*child);
    return run;
}

std::string Quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

class PatchToolTest : public ::testing::Test
{
protected:
    // Skips rather than fails when the tool has not been built. addedFiles.txt names one file with
    // a CRLF line end; its 20000 bytes sit under data/Builtin next to route-diff.ka, which no list
    // names.
    void SetUp() override
    {
        if (!std::filesystem::exists(std::string(VEXA_BIN_DIR) + "/vexa-patchtool"))
            GTEST_SKIP() << "build vexa-patchtool first";
        WriteWholeFile(m_folder / "patch/addedFiles.txt", "Builtin\\new.ka\r\n");
        WriteWholeFile(m_folder / "patch/deletedFiles.txt", "");
        WriteWholeFile(m_folder / "patch/patchedFiles.txt", "");
        WriteWholeFile(m_folder / "patch/data/Builtin/new.ka", std::string(20000, 'n'));
        WriteWholeFile(m_folder / "patch/data/Builtin/route-diff.ka", "diff");
    }

    ScratchDirectory m_folder;
};

} // namespace

// The folder is packed and then unpacked elsewhere, and each compared file must come back byte for
// byte.
TEST_F(PatchToolTest, PackAndUnpackRoundTrip)
{
    const ToolRun pack = PatchTool("pack " + Quoted(m_folder / "patch") + " " + Quoted(m_folder / "a.zip"));
    ASSERT_EQ(pack.exitCode, 0u) << pack.output;
    const ToolRun unpack =
        PatchTool("unpack " + Quoted(m_folder / "a.zip") + " " + Quoted(m_folder / "out/new"));
    ASSERT_EQ(unpack.exitCode, 0u) << unpack.output;
    for (const char* file :
         {"addedFiles.txt", "deletedFiles.txt", "data/Builtin/new.ka", "data/Builtin/route-diff.ka"})
        EXPECT_EQ(ReadWholeFile(m_folder / ("out/new/" + std::string(file))),
                  ReadWholeFile(m_folder / ("patch/" + std::string(file))))
            << file;
}

TEST_F(PatchToolTest, PayloadAndInspect)
{
    ASSERT_EQ(PatchTool("pack " + Quoted(m_folder / "patch") + " " + Quoted(m_folder / "a.zip")).exitCode,
              0u);
    // The base is a shell script with owner read, write and execute, so the output's execute bit
    // can be checked.
    WriteWholeFile(m_folder / "base", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(m_folder / "base", std::filesystem::perms::owner_all);
    WriteWholeFile(m_folder / "install/bin/Zenthra.exe", "build 40761");
    WriteWholeFile(m_folder / "Zenthra-41866.exe", "build 41866");
    // Two steps, 40761 to 41866 and 41866 to 42000, both carrying a.zip. Each names
    // bin\Zenthra.exe and a reference file for its build.
    const ToolRun payload =
        PatchTool("payload " + Quoted(m_folder / "base") + " " + Quoted(m_folder / "patcher") +
                  " --step 40761 41866 bin\\Zenthra.exe " + Quoted(m_folder / "install/bin/Zenthra.exe") +
                  " " + Quoted(m_folder / "a.zip") + " --step 41866 42000 bin\\Zenthra.exe " +
                  Quoted(m_folder / "Zenthra-41866.exe") + " " + Quoted(m_folder / "a.zip"));
    ASSERT_EQ(payload.exitCode, 0u) << payload.output;
    // The written patcher must be executable by its owner.
    EXPECT_EQ(std::filesystem::status(m_folder / "patcher").permissions() &
                  std::filesystem::perms::owner_exec,
              std::filesystem::perms::owner_exec);

    VexaPatch::PatchPayload reader;
    ASSERT_EQ(reader.Open(m_folder.WidePath("patcher")), VEXARESULT_OK);
    // Only source 40761 applies. The installed Zenthra.exe is the first step's own reference file,
    // while the second step was given Zenthra-41866.exe, whose content differs.
    EXPECT_EQ(reader.FindApplicableSources(m_folder.WidePath("install")), std::vector<std::string>{"40761"});
    ASSERT_EQ(reader.ExtractPatch("41866", m_folder.WidePath("extracted.zip")), VEXARESULT_OK);
    // Both steps carry a.zip, so the extracted archive must equal it byte for byte.
    EXPECT_EQ(ReadWholeFile(m_folder / "extracted.zip"), ReadWholeFile(m_folder / "a.zip"));

    std::wstring md5;
    // inspect must print the same MD5 that the library computes for the installed file.
    ASSERT_TRUE(VexaPatch::ComputeFileMD5(m_folder.WidePath("install/bin/Zenthra.exe"), md5));
    const ToolRun inspect =
        PatchTool("inspect " + Quoted(m_folder / "patcher") + " --install " + Quoted(m_folder / "install"));
    ASSERT_EQ(inspect.exitCode, 0u) << inspect.output;
    // With --install, inspect reports two entries, the archive's size and 40761 as the applicable
    // source.
    EXPECT_NE(inspect.output.find("2 entries"), std::string::npos) << inspect.output;
    EXPECT_NE(inspect.output.find(VexaUtil::ToNarrow(md5)), std::string::npos) << inspect.output;
    EXPECT_NE(inspect.output.find(std::to_string(std::filesystem::file_size(m_folder / "a.zip"))),
              std::string::npos);
    EXPECT_NE(inspect.output.find(": 40761\n"), std::string::npos) << inspect.output;
}

TEST_F(PatchToolTest, KeygenSignedPayloadAndVerify)
{
    ASSERT_EQ(PatchTool("pack " + Quoted(m_folder / "patch") + " " + Quoted(m_folder / "a.zip")).exitCode,
              0u);
    WriteWholeFile(m_folder / "base", "program");
    WriteWholeFile(m_folder / "Zenthra.exe", "build 40761");
    // keygen writes a private and a public key and prints the fingerprint on its first line.
    const ToolRun keygen = PatchTool("keygen " + Quoted(m_folder / "key.pem") + " " + Quoted(m_folder / "key.pub"));
    ASSERT_EQ(keygen.exitCode, 0u) << keygen.output;
    const std::string fingerprint = keygen.output.substr(0, keygen.output.find('\n'));
    EXPECT_EQ(fingerprint.rfind("SHA256:", 0), 0u) << keygen.output;
    const std::string step =
        " --step 40761 41866 bin\\Zenthra.exe " + Quoted(m_folder / "Zenthra.exe") + " " + Quoted(m_folder / "a.zip");
    // The same base and step are written twice, once signed with the private key and once plain.
    const ToolRun payload = PatchTool("payload " + Quoted(m_folder / "base") + " " + Quoted(m_folder / "signed") +
                                      step + " --sign " + Quoted(m_folder / "key.pem"));
    ASSERT_EQ(payload.exitCode, 0u) << payload.output;
    ASSERT_EQ(PatchTool("payload " + Quoted(m_folder / "base") + " " + Quoted(m_folder / "plain") + step).exitCode,
              0u);

    // Which key signed it, and whether this machine trusts it.
    setenv("VEXA_ROOT", (m_folder / "root").c_str(), 1);
    // VEXA_ROOT is set in this process before the tool starts, pointing at a root that has no
    // trusted-keys folder yet. The signer is named but not trusted, and verify still exits 0 and
    // checks the archive.
    ToolRun verify = PatchTool("verify " + Quoted(m_folder / "signed"));
    EXPECT_EQ(verify.exitCode, 0u) << verify.output;
    EXPECT_NE(verify.output.find("signed by " + fingerprint + " (not trusted here"), std::string::npos)
        << verify.output;
    EXPECT_NE(verify.output.find("40761 -> 41866: archive intact"), std::string::npos) << verify.output;
    std::filesystem::create_directories(m_folder / "root/trusted-keys");
    // Once the public key sits in root/trusted-keys, verify names the key file that makes it
    // trusted.
    std::filesystem::copy_file(m_folder / "key.pub", m_folder / "root/trusted-keys/publisher.pub");
    verify = PatchTool("verify " + Quoted(m_folder / "signed"));
    EXPECT_NE(verify.output.find("signed by " + fingerprint + " (trusted: " + (m_folder / "root/trusted-keys") +
                                 "/publisher.pub)"),
              std::string::npos)
        << verify.output;
    // Unset so later tool runs from this process do not see the scratch root.
    unsetenv("VEXA_ROOT");

    // Unsigned, and an archive altered after signing.
    verify = PatchTool("verify " + Quoted(m_folder / "plain"));
    // An unsigned payload fails verification with exit code 1.
    EXPECT_EQ(verify.exitCode, 1u) << verify.output;
    EXPECT_NE(verify.output.find("is not signed"), std::string::npos) << verify.output;
    std::string bytes = ReadWholeFile(m_folder / "signed");
    // Flips one bit at a fixed offset; verify must then report the first step's archive as
    // altered.
    bytes[4096 + 28 + 10] ^= 1;
    WriteWholeFile(m_folder / "signed", bytes);
    verify = PatchTool("verify " + Quoted(m_folder / "signed"));
    EXPECT_EQ(verify.exitCode, 1u) << verify.output;
    EXPECT_NE(verify.output.find("40761 -> 41866: ARCHIVE ALTERED"), std::string::npos) << verify.output;
}

TEST_F(PatchToolTest, FailuresGiveOneLineAndNonZeroExit)
{
    // A data file without a dot in its name makes the first case, pack, fail.
    WriteWholeFile(m_folder / "patch/data/README", "no dot");
    // The cases cover missing inputs, files of the wrong kind, too few or unknown arguments, a
    // build named with ../ and a step whose archive is missing.
    const std::string cases[] = {
        "pack " + Quoted(m_folder / "patch") + " " + Quoted(m_folder / "a.zip"),
        "unpack " + Quoted(m_folder / "missing.zip") + " " + Quoted(m_folder / "out"),
        "inspect " + Quoted(m_folder / "patch/addedFiles.txt"),
        "payload " + Quoted(m_folder / "missing") + " " + Quoted(m_folder / "x") + " --step 1 2 a.txt " +
            Quoted(m_folder / "patch/addedFiles.txt") + " " + Quoted(m_folder / "a.zip"),
        "pack onlyone",
        "payload a b --step 1 2",
        "inspect a --bogus b",
        "catalogue out --step 1 2",
        "catalogue " + Quoted(m_folder / "out") + " --step 1 ../2 " + Quoted(m_folder / "patch/addedFiles.txt"),
        "catalogue " + Quoted(m_folder / "out") + " --step 1 2 " + Quoted(m_folder / "missing.zip"),
        "keygen onlyone",
        "keygen " + Quoted(m_folder / "patch/addedFiles.txt") + " " + Quoted(m_folder / "new.pub"),
        "verify " + Quoted(m_folder / "patch/addedFiles.txt"),
        "payload " + Quoted(m_folder / "patch/addedFiles.txt") + " " + Quoted(m_folder / "x") + " --step 1 2 a.txt " +
            Quoted(m_folder / "patch/addedFiles.txt") + " " + Quoted(m_folder / "a.zip") + " --sign " +
            Quoted(m_folder / "patch/addedFiles.txt"),
    };
    for (const std::string& arguments : cases) {
        const ToolRun run = PatchTool(arguments);
        EXPECT_NE(run.exitCode, 0u) << arguments;
        // A failure prints exactly one line, so the output holds a single newline.
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << arguments << "\n"
                                                                             << run.output;
    }
    // --help on each verb succeeds and begins with that verb's usage line.
    for (const char* verb : {"pack", "unpack", "payload", "inspect", "catalogue", "keygen", "verify"}) {
        const ToolRun help = PatchTool(std::string(verb) + " --help");
        EXPECT_EQ(help.exitCode, 0u) << verb;
        EXPECT_EQ(help.output.rfind(std::string("usage: vexa-patchtool ") + verb, 0), 0u) << help.output;
    }
}

TEST_F(PatchToolTest, CatalogueFolderIsWhatAPatcherReads)
{
    WriteWholeFile(m_folder / "a.zip", "first step");
    WriteWholeFile(m_folder / "b.zip", "second step");
    // The folder name contains a space, so the quoting of every path is exercised.
    const std::string out = m_folder / "server folder";
    const ToolRun run = PatchTool("catalogue " + Quoted(out) + " --program-url http://m/ZenthraPatch --step 40761 41866 " +
                                  Quoted(m_folder / "a.zip") + " --step 41866 42010 " + Quoted(m_folder / "b.zip"));
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    // Each archive is copied into the folder as <from>_to_<to>.zip.
    EXPECT_EQ(ReadWholeFile(out + "/40761_to_41866.zip"), "first step");
    EXPECT_EQ(ReadWholeFile(out + "/41866_to_42010.zip"), "second step");

    VexaDataBufferFile file(Wide(out + "/patches.txt"), ACCESS_MODE_READ);
    VexaPatch::PatchCatalogue catalogue;
    // Parse is given a base URL, and each record's archive URL becomes that base, a slash and the
    // archive name. The program URL comes from --program-url.
    ASSERT_TRUE(catalogue.Parse(file, L"ftp://mirror/zenthra"));
    const std::map<std::string, VexaPatch::PatchRecord> expected = {
        {"40761", {"41866", L"http://m/ZenthraPatch", L"ftp://mirror/zenthra/40761_to_41866.zip"}},
        {"41866", {"42010", L"http://m/ZenthraPatch", L"ftp://mirror/zenthra/41866_to_42010.zip"}},
    };
    // Records are keyed by source build and hold the target build, the program URL and the archive
    // URL.
    EXPECT_EQ(catalogue.Records(), expected);

    // Two steps from one build would leave the patcher only the later one.
    const ToolRun twice = PatchTool("catalogue " + Quoted(out) + " --step 40761 41866 " + Quoted(m_folder / "a.zip") +
                                    " --step 40761 42010 " + Quoted(m_folder / "b.zip"));
    // The tool exits non-zero and names the build that has two steps.
    EXPECT_NE(twice.exitCode, 0u);
    EXPECT_NE(twice.output.find("two steps from build 40761"), std::string::npos) << twice.output;
}

TEST_F(PatchToolTest, SignedCatalogueFolderAndVerify)
{
    WriteWholeFile(m_folder / "a.zip", "first step");
    WriteWholeFile(m_folder / "b.zip", "second step");
    const ToolRun keygen = PatchTool("keygen " + Quoted(m_folder / "key.pem") + " " + Quoted(m_folder / "key.pub"));
    ASSERT_EQ(keygen.exitCode, 0u) << keygen.output;
    const std::string fingerprint = keygen.output.substr(0, keygen.output.find('\n'));
    const std::string out = m_folder / "server";
    const std::string steps =
        " --step 40761 41866 " + Quoted(m_folder / "a.zip") + " --step 41866 42010 " + Quoted(m_folder / "b.zip");
    // Signing writes per-archive SHA-256 digests into patches.txt and a patches.txt.sig beside it.
    ToolRun run = PatchTool("catalogue " + Quoted(out) + " --sign " + Quoted(m_folder / "key.pem") + steps);
    ASSERT_EQ(run.exitCode, 0u) << run.output;

    VexaDataBufferFile file(Wide(out + "/patches.txt"), ACCESS_MODE_READ);
    VexaPatch::PatchCatalogue catalogue;
    // An empty base URL is enough here, since only a record's digest is checked.
    ASSERT_TRUE(catalogue.Parse(file, L""));
    ASSERT_NE(catalogue.Find("41866"), nullptr);
    // The recorded digest is the hex SHA-256 of the archive's bytes, here the bytes of "second
    // step".
    EXPECT_EQ(catalogue.Find("41866")->patchDataSHA256,
              VexaUtil::SHA256Digest::ToHex(VexaUtil::SHA256Digest::OfBytes("second step")));

    ToolRun verify = PatchTool("verify " + Quoted(out));
    EXPECT_EQ(verify.exitCode, 0u) << verify.output;
    EXPECT_NE(verify.output.find("catalogue signed by " + fingerprint), std::string::npos) << verify.output;
    EXPECT_NE(verify.output.find("41866 -> 42010 (41866_to_42010.zip): archive intact"), std::string::npos)
        << verify.output;

    // An archive replaced by one of the same size, then a changed catalogue byte.
    WriteWholeFile(out + "/41866_to_42010.zip", "second stee");
    verify = PatchTool("verify " + Quoted(out));
    EXPECT_EQ(verify.exitCode, 1u) << verify.output;
    EXPECT_NE(verify.output.find("41866 -> 42010 (41866_to_42010.zip): ARCHIVE ALTERED"), std::string::npos)
        << verify.output;
    std::string text = ReadWholeFile(out + "/patches.txt");
    // Changes the first character of the first "42010" in patches.txt, so the text no longer
    // matches its signature.
    text[text.find("42010")] = '5';
    WriteWholeFile(out + "/patches.txt", text);
    verify = PatchTool("verify " + Quoted(out));
    EXPECT_EQ(verify.exitCode, 1u) << verify.output;
    EXPECT_NE(verify.output.find("does not match"), std::string::npos) << verify.output;

    // Written again without --sign: no digests, and no signature left over to contradict it.
    run = PatchTool("catalogue " + Quoted(out) + steps);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_FALSE(std::filesystem::exists(out + "/patches.txt.sig"));
    EXPECT_EQ(ReadWholeFile(out + "/patches.txt").find("patch-data-sha256"), std::string::npos);
    verify = PatchTool("verify " + Quoted(out));
    EXPECT_EQ(verify.exitCode, 1u) << verify.output;
    EXPECT_NE(verify.output.find("is not signed"), std::string::npos) << verify.output;
}

// The tool guards its own output: outputs are written beside their final name and renamed, an
// output that is one of its inputs is refused, a base that is a patcher already is refused, a
// folder that is no patch folder is not packed, and an archive is never packed into itself. diff
// warns about files whose mode the patcher will not reproduce.
namespace {

namespace fs = std::filesystem;

// PatchTool and Quoted come from the unnamed namespace above, reopened here. Before each test the
// fixture packs a.zip from a minimal patch folder, and a failing pack ends the test.
class PatchToolGuardTest : public ::testing::Test
{
protected:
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

    std::string Step() const
    {
        // Step arguments from 40761 to 41866 for bin\Zenthra.exe, with the reference file and the
        // archive.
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
    // A symlink to base must be refused just like base itself.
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
        // Each refused output gives exit code 1 and a message naming the reason.
        EXPECT_EQ(run.exitCode, 1u) << c.output;
        EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    }
    EXPECT_EQ(ReadWholeFile(m_dir / "base"), base);
    EXPECT_EQ(ReadWholeFile(m_dir / "a.zip"), archive);
    // The inputs are unchanged, and no file was added to the folder.
    EXPECT_EQ(Names(), before);

    // A patcher as the base of another one.
    ASSERT_EQ(PatchTool("payload " + Quoted(m_dir / "base") + " " + Quoted(m_dir / "patcher") + Step()).exitCode, 0u);
    // patcher, the output of a successful payload, is refused as a base, and twice is never
    // created.
    const ToolRun stacked = PatchTool("payload " + Quoted(m_dir / "patcher") + " " + Quoted(m_dir / "twice") + Step());
    EXPECT_EQ(stacked.exitCode, 1u);
    EXPECT_NE(stacked.output.find("carries a patch payload already"), std::string::npos) << stacked.output;
    EXPECT_FALSE(fs::exists(m_dir / "twice"));

    // A failed write leaves the old output as it was and nothing beside it.
    WriteWholeFile(m_dir / "out", "previous patcher");
    // Writing over the existing out fails on the missing archive, and out keeps its old content.
    const ToolRun failed = PatchTool("payload " + Quoted(m_dir / "base") + " " + Quoted(m_dir / "out") +
                                     " --step 40761 41866 bin\\Zenthra.exe " + Quoted(m_dir / "Zenthra.exe") + " " +
                                     Quoted(m_dir / "missing.zip"));
    EXPECT_EQ(failed.exitCode, 1u);
    EXPECT_EQ(ReadWholeFile(m_dir / "out"), "previous patcher");
    auto expected = before;
    // patcher and out are the only names added since before.
    expected.insert({"patcher", "out"});
    EXPECT_EQ(Names(), expected);
}

TEST_F(PatchToolGuardTest, PackTakesOnlyPatchFoldersAndNeverPacksIntoThem)
{
    // A folder without the patch lists is not packed, and no b.zip appears.
    WriteWholeFile(m_dir / "notes/readme.txt", "not a patch");
    const ToolRun notPatch = PatchTool("pack " + Quoted(m_dir / "notes") + " " + Quoted(m_dir / "b.zip"));
    EXPECT_EQ(notPatch.exitCode, 1u);
    EXPECT_NE(notPatch.output.find("is not a patch folder"), std::string::npos) << notPatch.output;
    EXPECT_FALSE(fs::exists(m_dir / "b.zip"));

    // All three outputs resolve into patch, the last one through patch/.., and each is refused.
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
    // data.bin and secret.txt differ from the 0644 named in the warnings. tool.sh shares
    // data.bin's 0755 and still draws no warning.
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
    // The files that draw no warning must not be mentioned at all.
    EXPECT_EQ(run.output.find("tool.sh"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("plain.txt"), std::string::npos) << run.output;
}

} // namespace
