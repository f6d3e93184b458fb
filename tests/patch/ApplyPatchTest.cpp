// The patch engine end to end on generated installations: patch folders are made with
// `vexa-patchtool diff`, applied with ApplyPatch, and the product stand-ins (or scripted fakes
// of them) do the binary patching from the installation's "bin" folder.
#include "kernel/ProcessRunner.h"
#include "kernel/StatusMessage.h"
#include "kernel/TextConversion.h"
#include "patch/PatchEngine.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace VexaPatch;

namespace {

// ---- status messages and callbacks

std::vector<std::pair<int32_t, std::wstring>> g_messages;
std::vector<int32_t> g_progress;
int g_continueCalls = 0;
int g_continueLimit = -1; // calls that answer "go on"; -1 for no limit

void OnMessage(int32_t level, const wchar_t* text)
{
    g_messages.emplace_back(level, text);
}
void OnProgress(int32_t value)
{
    g_progress.push_back(value);
}
bool OnContinue()
{
    return g_continueLimit < 0 || g_continueCalls++ < g_continueLimit;
}

bool HasMessage(int32_t level, const std::wstring& text)
{
    for (const auto& [l, t] : g_messages) {
        if (l == level && t == text)
            return true;
    }
    return false;
}

std::string AllMessages()
{
    std::string all;
    for (const auto& [level, text] : g_messages)
        all += std::to_string(level) + ": " + VexaUtil::ToNarrow(text) + "\n";
    return all;
}

// ---- files

void WriteFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Every file (permission bits, size and a hash of the content), link and, unless told otherwise,
// directory below root.
using Snapshot = std::map<std::string, std::string>;

Snapshot TakeSnapshot(const fs::path& root, bool directories = true)
{
    Snapshot snapshot;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string relative = fs::relative(it->path(), root).generic_string();
        if (it->is_symlink()) {
            snapshot[relative] = "link " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            if (directories)
                snapshot[relative] = "dir";
        } else {
            std::string content = ReadFile(it->path());
            snapshot[relative] = std::to_string(static_cast<int>(it->status().permissions())) + " " +
                                 std::to_string(content.size()) + " " +
                                 std::to_string(std::hash<std::string>()(content));
        }
    }
    return snapshot;
}

std::vector<std::string> Backups(const fs::path& root)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().extension() == ".pbk")
            found.push_back(entry.path().string());
    }
    return found;
}

std::string RunPatchTool(const std::string& arguments)
{
    return VexaUtil::RunAndCapture(VexaUtil::ToWide(VEXA_BIN_DIR "/vexa-patchtool"), arguments);
}

// A valid uninstall log holding only its 28-byte closing record.
std::string MinimalUninstallLog()
{
    std::string header(448, '\0');
    header.replace(0, 20, "Inno Setup Uninstall");
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(header.data()), 444));
    for (int i = 0; i < 4; ++i)
        header[444 + i] = static_cast<char>(crc >> (8 * i));
    std::string closing(28, '\x11');
    uint32_t blockCrc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(closing.data()), 28));
    std::string block;
    for (uint32_t value : {28u, ~28u, blockCrc}) {
        for (int i = 0; i < 4; ++i)
            block.push_back(static_cast<char>(value >> (8 * i)));
    }
    return header + block + closing;
}

class ApplyPatchTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vexa-engine-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_old = m_root / "old";
        m_new = m_root / "new";
        m_install = m_root / "install";
        m_patch = m_root / "patch";
        m_outside = m_root / "outside";
        WriteFile(m_outside / "secret.txt", "outside the installation");
        g_messages.clear();
        g_progress.clear();
        g_continueCalls = 0;
        g_continueLimit = -1;
        SetPatchCallbacks(OnProgress, OnContinue, OnMessage);
    }

    void TearDown() override
    {
        SetPatchCallbacks(nullptr, nullptr, nullptr);
        std::error_code error;
        fs::remove_all(m_root, error);
    }

    // The stand-ins into dir/bin (with the converter unless told otherwise).
    static void InstallStandIns(const fs::path& dir, bool converter = true)
    {
        fs::create_directories(dir / "bin");
        fs::copy_file(VEXA_BIN_DIR "/product/kpatchl-w32.exe", dir / "bin" / "kpatchl-w32.exe");
        if (converter)
            fs::copy_file(VEXA_BIN_DIR "/product/KAConverter.exe", dir / "bin" / "KAConverter.exe");
    }

    // A fake of the stand-in bin/<name>: logs its output path, and for an output path ending in
    // `failOn` writes junk there and exits with `code`; any other call runs the real stand-in.
    void InstallFakeProgram(const std::string& name, int code, const std::string& failOn)
    {
        fs::path program = m_install / "bin" / name;
        fs::remove(program);
        WriteFile(program, "#!/bin/sh\nfor last; do :; done\necho \"$last\" >> \"" +
                               (m_root / "calls.log").string() + "\"\ncase \"$last\" in *" + failOn +
                               ") printf junk > \"$last\"; exit " + std::to_string(code) +
                               ";; esac\nexec \"" VEXA_BIN_DIR "/product/" + name + "\" \"$@\"\n");
        fs::permissions(program, fs::perms::owner_all);
    }

    // OLD and NEW with every kind of change: nested folders, empty files, added, deleted, patched
    // (applier and converter route), unchanged; installation = copy of OLD.
    void MakeStep()
    {
        InstallStandIns(m_old);
        InstallStandIns(m_new);
        std::string big = RandomBytes(300000, 1);
        WriteFile(m_old / "keep.txt", "unchanged");
        WriteFile(m_old / "data" / "big.bin", big);
        WriteFile(m_new / "keep.txt", "unchanged");
        WriteFile(m_new / "data" / "big.bin", big.substr(0, 100000) + "inserted" + big.substr(150000));
        WriteFile(m_old / "Builtin" / "route.ka", "route version one");
        WriteFile(m_new / "Builtin" / "route.ka", "route version two, longer");
        WriteFile(m_old / "Builtin" / "deep" / "er" / "text.txt", "line one\n");
        WriteFile(m_new / "Builtin" / "deep" / "er" / "text.txt", "line one\nline two\n");
        WriteFile(m_old / "empty-to-full.txt", "");
        WriteFile(m_new / "empty-to-full.txt", "now full");
        WriteFile(m_old / "full-to-empty.txt", "soon empty");
        WriteFile(m_new / "full-to-empty.txt", "");
        WriteFile(m_old / "gone.txt", "deleted by the step");
        WriteFile(m_old / "old" / "folder" / "gone.dat", "deleted too");
        WriteFile(m_new / "fresh" / "nested" / "deeper" / "added.txt", "added by the step");
        WriteFile(m_new / "fresh" / "empty.txt", "");
        WriteFile(m_new / "added.ka", "an added archive");
        fs::copy(m_old, m_install, fs::copy_options::recursive);
    }

    void Diff()
    {
        std::string output =
            RunPatchTool("diff " + m_old.string() + " " + m_new.string() + " " + m_patch.string());
        ASSERT_EQ(output.rfind("ERROR", 0), std::string::npos) << output;
    }

    bool Apply(const std::wstring& deferred = L"")
    {
        return ApplyPatch(VexaUtil::ToWide(m_install.string()), VexaUtil::ToWide(m_patch.string()), deferred);
    }

    // Writes one list file of the patch folder (records of path, after, before).
    void WriteList(const std::string& name, const std::vector<std::string>& paths)
    {
        std::string text;
        for (const std::string& path : paths)
            text += path + "\r\n00000000000000000000000000000000\r\n00000000000000000000000000000000\r\n";
        WriteFile(m_patch / name, text);
    }

    fs::path m_root, m_old, m_new, m_install, m_patch, m_outside;
};

TEST_F(ApplyPatchTest, RoundTripTurnsOldIntoNewByteForByte)
{
    MakeStep();
    Diff();
    ASSERT_TRUE(fs::exists(m_patch / "data" / "Builtin" / "route-diff.ka"));
    ASSERT_TRUE(fs::exists(m_patch / "data" / "data" / "big.bin.diff"));

    ASSERT_TRUE(Apply(PATCH_DEFERRED_LAUNCHER)) << AllMessages();
    // Lists carry files only: the emptied folder of a deleted file stays.
    EXPECT_EQ(TakeSnapshot(m_install, false), TakeSnapshot(m_new, false));
    EXPECT_TRUE(Backups(m_install).empty());
    // 3 added, 2 deleted, 5 patched.
    EXPECT_EQ(g_progress, std::vector<int32_t>{10});
    EXPECT_EQ(TakeSnapshot(m_outside).size(), 1u);

    // Once more on the patched installation: every patched file, applier or converter route, is
    // at its new content already and skipped with a warning.
    g_messages.clear();
    const Snapshot patched = TakeSnapshot(m_install);
    EXPECT_TRUE(Apply()) << AllMessages();
    for (const char* file : {"Builtin/deep/er/text.txt", "Builtin/route.ka"}) {
        const std::wstring path = VexaUtil::ToWide((m_install / file).string());
        EXPECT_TRUE(HasMessage(StatusWarning, L"Existing file appears to have been patched already: " + path))
            << AllMessages();
    }
    EXPECT_EQ(TakeSnapshot(m_install), patched);
    EXPECT_TRUE(Backups(m_install).empty());
}

// A backup left by an interrupted run may be the only copy of a file's old content: it is deleted
// only when the target is shown to hold that content; otherwise the step stops and keeps it.
TEST_F(ApplyPatchTest, StaleBackupIsKeptUnlessTheTargetHoldsItsOldContent)
{
    enum Target { GONE, OLD, OTHER }; // what the interrupted run left at the target
    struct Case
    {
        const char* name;
        fs::path file; // relative to the installation
        Target target;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"converter route, target gone", "Builtin/route.ka", GONE, true},
        {"applier route, target gone", "data/big.bin", GONE, true},
        {"converter route, target neither old nor new", "Builtin/route.ka", OTHER, true},
        {"converter route, target old", "Builtin/route.ka", OLD, false},
        {"applier route, target old", "data/big.bin", OLD, false},
        {"added file, backup differs", "added.ka", OLD, true},
        {"deleted file, backup differs", "gone.txt", OLD, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        MakeStep();
        Diff();
        WriteFile(m_install / "added.ka", "was here before the step");
        const fs::path target = m_install / c.file;
        const fs::path backup = target.string() + ".pbk";
        if (c.target == GONE) {
            fs::rename(target, backup);
        } else {
            WriteFile(backup, "the only copy of something");
            if (c.target == OTHER)
                WriteFile(target, "neither old nor new");
        }
        const std::string backupBytes = ReadFile(backup);
        const Snapshot before = TakeSnapshot(m_install);

        EXPECT_EQ(Apply(), !c.refused) << AllMessages();
        if (c.refused) {
            EXPECT_EQ(TakeSnapshot(m_install), before);
            EXPECT_EQ(ReadFile(backup), backupBytes);
        } else {
            EXPECT_EQ(TakeSnapshot(m_install, false), TakeSnapshot(m_new, false));
        }
    }
}

TEST_F(ApplyPatchTest, WithoutConverterKaFilesTakeTheApplierRoute)
{
    MakeStep();
    fs::remove(m_old / "bin" / "KAConverter.exe");
    fs::remove(m_new / "bin" / "KAConverter.exe");
    fs::remove(m_install / "bin" / "KAConverter.exe");
    Diff();
    ASSERT_TRUE(fs::exists(m_patch / "data" / "Builtin" / "route.ka.diff"));
    ASSERT_TRUE(Apply()) << AllMessages();
    EXPECT_EQ(TakeSnapshot(m_install, false), TakeSnapshot(m_new, false));
}

TEST_F(ApplyPatchTest, DamagedFileIsRefusedAndAlreadyPatchedFileIsSkipped)
{
    MakeStep();
    Diff();
    // One file is at its new content already, one is neither old nor new.
    fs::copy_file(m_new / "empty-to-full.txt", m_install / "empty-to-full.txt",
                  fs::copy_options::overwrite_existing);
    WriteFile(m_install / "full-to-empty.txt", "damaged");
    const Snapshot before = TakeSnapshot(m_install);

    EXPECT_FALSE(Apply());
    const std::wstring damaged = VexaUtil::ToWide((m_install / "full-to-empty.txt").string());
    const std::wstring skipped = VexaUtil::ToWide((m_install / "empty-to-full.txt").string());
    EXPECT_TRUE(HasMessage(StatusError, L"Existing file is damaged and cannot be patched: " + damaged))
        << AllMessages();
    EXPECT_TRUE(HasMessage(StatusWarning, L"Existing file appears to have been patched already: " + skipped));
    EXPECT_EQ(TakeSnapshot(m_install), before);
    EXPECT_TRUE(Backups(m_install).empty());
}

// Every way a step can fail after it began changing files: the installation is as before.
TEST_F(ApplyPatchTest, FailedStepLeavesTheInstallationByteIdentical)
{
    struct Case
    {
        const char* name;
        std::string program; // fake patch program, or empty
        int exitCode;
        std::wstring message; // expected error, or empty
    };
    const std::vector<Case> cases = {
        {"applier 1", "kpatchl-w32.exe", 1, L"Not enough Argument Specified to patch the file"},
        {"applier 2", "kpatchl-w32.exe", 2, L"Could not open data file full-to-empty.txt for reading."},
        {"applier 3", "kpatchl-w32.exe", 3, L"Could not open patch file full-to-empty.txt for reading."},
        {"applier 4", "kpatchl-w32.exe", 4, L"Could not open output file for writing."},
        {"applier 7", "kpatchl-w32.exe", 7,
         L"An unknown error (7) occurred while patching file full-to-empty.txt"},
        {"applier 255", "kpatchl-w32.exe", 255,
         L"An unknown error (255) occurred while patching file full-to-empty.txt"},
        {"converter 1", "KAConverter.exe", 1,
         L"Failed to patch Builtin\\route.ka, file contents do not match"},
        {"converter 3", "KAConverter.exe", 3, L"Could not open patch file Builtin\\route.ka for reading."},
        {"cancel", "", 0, L""},
        {"added path blocked by a file", "", 0, L""},
        {"uninstaller log unwritable", "", 0, L""},
        {"applier missing", "", 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        MakeStep();
        Diff();
        // An added file that replaces one the installation has, and a stale backup of a deleted one.
        WriteFile(m_install / "added.ka", "was here before the step");
        WriteFile(m_install / "fresh" / "empty.txt.keep", "a neighbour");
        WriteFile(m_install / "unins000.dat", MinimalUninstallLog());
        const std::string name = c.name;
        // The applier fails on the last patched file, the converter on the only ".ka" one; the
        // files patched before them must get their old content back.
        if (!c.program.empty())
            InstallFakeProgram(c.program, c.exitCode,
                               c.program == "KAConverter.exe" ? "route.ka" : "full-to-empty.txt");
        if (name == "cancel")
            g_continueLimit = 9; // 3 adds, 2 deletes, 4 of 5 patched files, then cancelled
        if (name == "added path blocked by a file")
            WriteFile(m_install / "fresh" / "nested", "a file where the step needs a folder");
        if (name == "uninstaller log unwritable")
            fs::create_directories(m_install / "unins000_temp.dat");
        if (name == "applier missing")
            fs::remove(m_install / "bin" / "kpatchl-w32.exe");
        const Snapshot before = TakeSnapshot(m_install);

        EXPECT_FALSE(Apply());
        if (!c.message.empty()) {
            EXPECT_TRUE(HasMessage(StatusError, c.message)) << AllMessages();
        }
        if (name == "cancel") {
            EXPECT_TRUE(g_messages.empty() || g_messages.back().first != StatusError) << AllMessages();
        }
        if (name == "added path blocked by a file") {
            EXPECT_TRUE(HasMessage(StatusInfo, L"Failed adding: fresh\\nested\\deeper\\added.txt..."))
                << AllMessages();
        }
        if (name == "applier missing") {
            EXPECT_FALSE(g_messages.empty() ||
                         g_messages.back().second.rfind(L"Failed patch command: \"", 0) != 0)
                << AllMessages();
        }
        EXPECT_EQ(TakeSnapshot(m_install), before);
        EXPECT_TRUE(Backups(m_install).empty());
        EXPECT_FALSE(
            HasMessage(StatusError, L"Failed to restore backup file " +
                                        VexaUtil::ToWide((m_install / "full-to-empty.txt").string())));
    }
}

TEST_F(ApplyPatchTest, SuccessfulStepUpdatesTheUninstallLog)
{
    MakeStep();
    Diff();
    WriteFile(m_install / "unins000.dat", MinimalUninstallLog());
    ASSERT_TRUE(Apply()) << AllMessages();
    std::string log = ReadFile(m_install / "unins000.dat");
    EXPECT_NE(log.find(m_install.string() + "/fresh\\nested\\deeper\\added.txt"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_install / "unins000_temp.dat"));
}

TEST_F(ApplyPatchTest, PathsOutsideTheInstallationAreRefusedBeforeAnyChange)
{
    struct Case
    {
        const char* list;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"addedFiles.txt", "/etc/evil.txt"},
        {"addedFiles.txt", "\\secret.txt"},
        {"addedFiles.txt", "..\\outside\\secret.txt"},
        {"deletedFiles.txt", "Builtin\\..\\..\\outside\\secret.txt"},
        {"patchedFiles.txt", "C:\\outside\\secret.txt"},
        {"patchedFiles.txt", "C:secret.txt"},
        {"deletedFiles.txt", "."},
        {"addedFiles.txt", "link\\secret.txt"},  // through a link to a folder outside
        {"deletedFiles.txt", "secret-link.txt"}, // a link to a file outside
        {"patchedFiles.txt", "secret-link.txt"},
        {"addedFiles.txt", "keep.txt"}, // listed twice
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " " + c.path);
        TearDown();
        SetUp();
        MakeStep();
        fs::create_directory_symlink(m_outside, m_install / "link");
        fs::create_symlink(m_outside / "secret.txt", m_install / "secret-link.txt");
        WriteFile(m_patch / "data" / "keep.txt", "new");
        WriteFile(m_patch / "data" / "link" / "secret.txt", "overwritten");
        WriteList("addedFiles.txt", {"keep.txt"});
        WriteList("deletedFiles.txt", {});
        WriteList("patchedFiles.txt", {});
        std::ofstream(m_patch / c.list, std::ios::binary | std::ios::app)
            << c.path << "\r\n00000000000000000000000000000000\r\n00000000000000000000000000000000\r\n";
        const Snapshot before = TakeSnapshot(m_install);
        const Snapshot outside = TakeSnapshot(m_outside);

        EXPECT_FALSE(Apply());
        EXPECT_FALSE(g_messages.empty());
        if (!g_messages.empty()) {
            EXPECT_EQ(g_messages.back().first, StatusError) << AllMessages();
        }
        EXPECT_TRUE(g_progress.empty());
        EXPECT_EQ(TakeSnapshot(m_install), before);
        EXPECT_EQ(TakeSnapshot(m_outside), outside);
    }
}

TEST_F(ApplyPatchTest, DeferredEntryIsPatchedLast)
{
    MakeStep();
    WriteFile(m_old / "bin" / "VexaLauncher.exe", "launcher one");
    WriteFile(m_new / "bin" / "VexaLauncher.exe", "launcher two");
    fs::copy_file(m_old / "bin" / "VexaLauncher.exe", m_install / "bin" / "VexaLauncher.exe");
    Diff();
    // The tool lists bin\VexaLauncher.exe before other files (sorted); the engine moves it to the end.
    const std::string list = ReadFile(m_patch / "patchedFiles.txt");
    ASSERT_LT(list.find("bin\\VexaLauncher.exe"), list.find("full-to-empty.txt"));
    InstallFakeProgram("kpatchl-w32.exe", 0, "no-such-file");
    InstallFakeProgram("KAConverter.exe", 0, "no-such-file");
    ASSERT_TRUE(Apply(PATCH_DEFERRED_LAUNCHER)) << AllMessages();
    std::string calls = ReadFile(m_root / "calls.log");
    ASSERT_FALSE(calls.empty());
    calls.pop_back();
    EXPECT_EQ(calls.substr(calls.rfind('\n') + 1), (m_install / "bin" / "VexaLauncher.exe").string())
        << calls;
}

TEST_F(ApplyPatchTest, EmptyListsChangeNothing)
{
    MakeStep();
    WriteList("addedFiles.txt", {});
    WriteList("deletedFiles.txt", {});
    WriteList("patchedFiles.txt", {});
    const Snapshot before = TakeSnapshot(m_install);
    EXPECT_TRUE(Apply());
    EXPECT_EQ(g_progress, std::vector<int32_t>{0});
    EXPECT_EQ(TakeSnapshot(m_install), before);

    // A missing list ends the call before anything else.
    fs::remove(m_patch / "deletedFiles.txt");
    g_progress.clear();
    EXPECT_FALSE(Apply());
    EXPECT_TRUE(g_progress.empty());
}

TEST_F(ApplyPatchTest, MissingDeletedFileWarnsAndStaleBackupIsReplaced)
{
    MakeStep();
    Diff();
    fs::remove(m_install / "gone.txt");
    WriteFile(m_install / "data" / "big.bin.pbk", "stale backup of an earlier run");
    ASSERT_TRUE(Apply()) << AllMessages();
    EXPECT_TRUE(HasMessage(StatusWarning, L"File seems to have been removed already: " +
                                              VexaUtil::ToWide((m_install / "gone.txt").string())));
    EXPECT_EQ(TakeSnapshot(m_install, false), TakeSnapshot(m_new, false));
}

} // namespace

namespace {

// Two applies of one step at once: the second waits for the installation's lock, then finds the
// step applied and only confirms it. Both succeed, and the installation is the new build.
TEST_F(ApplyPatchTest, PatchToolRunsOneApplyAtATime)
{
    MakeStep();
    Diff();
    const std::string archive = (m_root / "step.zip").string();
    ASSERT_EQ(RunPatchTool("pack " + m_patch.string() + " " + archive).rfind("ERROR", 0), std::string::npos);
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        fs::remove_all(m_install);
        fs::copy(m_old, m_install, fs::copy_options::recursive);
        auto first = std::async(std::launch::async,
                                [&] { return RunPatchTool("apply " + m_install.string() + " " + archive); });
        auto second = std::async(std::launch::async,
                                 [&] { return RunPatchTool("apply " + m_install.string() + " " + archive); });
        const std::string outputs[] = {first.get(), second.get()};
        for (const std::string& output : outputs)
            EXPECT_EQ(output.rfind("ERROR", 0), std::string::npos) << output;
        EXPECT_EQ(TakeSnapshot(m_install, false), TakeSnapshot(m_new, false));
        EXPECT_TRUE(Backups(m_install).empty());
    }
}

// The tool's apply verb on an archive: unpacked into a temporary folder, applied, every status
// message printed on a line of its own, exit code 0; a refused step exits non-zero.
TEST_F(ApplyPatchTest, PatchToolAppliesAnArchive)
{
    MakeStep();
    fs::remove(m_install / "gone.txt"); // gives one warning line
    Diff();
    const std::string archive = (m_root / "step.zip").string();
    std::string output = RunPatchTool("pack " + m_patch.string() + " " + archive);
    ASSERT_EQ(output.rfind("ERROR", 0), std::string::npos) << output;

    output = RunPatchTool("apply " + m_install.string() + " " + archive);
    ASSERT_EQ(output.rfind("ERROR", 0), std::string::npos) << output;
    EXPECT_EQ(output, "File seems to have been removed already: " + (m_install / "gone.txt").string() + "\n");
    EXPECT_EQ(TakeSnapshot(m_install, false), TakeSnapshot(m_new, false));

    // A step that fails after touching files says whether the roll-back gave every file back.
    const Snapshot patched = TakeSnapshot(m_install);
    WriteFile(m_install / "Builtin" / "route.ka", "neither old nor new");
    output = RunPatchTool("apply " + m_install.string() + " " + archive);
    EXPECT_EQ(output.rfind("ERROR 1\n", 0), 0u) << output;
    EXPECT_NE(output.find("\nFailed to patch Builtin\\route.ka, file contents do not match\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("the installation was rolled back"), std::string::npos) << output;
    WriteFile(m_install / "Builtin" / "route.ka", ReadFile(m_new / "Builtin" / "route.ka"));
    EXPECT_EQ(TakeSnapshot(m_install), patched);

    // A converter that loses the backup: the roll-back cannot be complete, and the tool says so.
    WriteFile(m_install / "Builtin" / "route.ka", "neither old nor new");
    WriteFile(m_install / "bin" / "KAConverter.exe", "#!/bin/sh\nrm -f \"$2\"\nexit 1\n");
    fs::permissions(m_install / "bin" / "KAConverter.exe", fs::perms::owner_all);
    output = RunPatchTool("apply " + m_install.string() + " " + archive);
    EXPECT_EQ(output.rfind("ERROR 1\n", 0), 0u) << output;
    EXPECT_EQ(output.find("the installation was rolled back"), std::string::npos) << output;
    EXPECT_NE(output.find("could not be rolled back completely"), std::string::npos) << output;
}

} // namespace
