// The patch engine against an unlucky or hostile installation: read-only files rolled back by an
// ordinary user, folders swapped for links while a step runs, one file under two spellings,
// names that try to split a command line, installation folders with non-ASCII names, and the
// modes that added and patched files end up with.
#include "kernel/ProcessRunner.h"
#include "kernel/StatusMessage.h"
#include "patch/PatchEngine.h"
#include "platform/SystemPath.h"

#include "support/ScratchDirectory.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace TestSupport;

namespace {

std::vector<std::pair<int32_t, std::wstring>> g_messages;
std::function<void()> g_beforeEachEntry;

void OnMessage(int32_t level, const wchar_t* text)
{
    g_messages.emplace_back(level, text);
}
bool OnContinue()
{
    if (g_beforeEachEntry)
        g_beforeEachEntry();
    return true;
}

std::string AllMessages()
{
    std::string all;
    for (const auto& [level, text] : g_messages)
        all += std::to_string(level) + ": " + OS::ToSystemText(text) + "\n";
    return all;
}

bool HasMessageStartingWith(int32_t level, const std::wstring& start)
{
    for (const auto& [l, text] : g_messages)
        if (l == level && text.rfind(start, 0) == 0)
            return true;
    return false;
}

int Mode(const fs::path& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Every entry below root: mode and a hash of the content (or the link's target).
std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> snapshot;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            snapshot[relative] = "link " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            snapshot[relative] = "dir " + std::to_string(Mode(it->path()));
        else
            snapshot[relative] = std::to_string(Mode(it->path())) + " " +
                                 std::to_string(std::hash<std::string>()(ReadWholeFile(it->path())));
    }
    return snapshot;
}

std::string RunPatchTool(const std::string& arguments)
{
    return VexaUtil::RunAndCapture(OS::FromSystemPath(VEXA_BIN_DIR "/vexa-patchtool"), arguments);
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

class ApplyPatchFileSafetyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_messages.clear();
        g_beforeEachEntry = nullptr;
        VexaPatch::SetPatchCallbacks(nullptr, OnContinue, OnMessage);
    }
    void TearDown() override
    {
        VexaPatch::SetPatchCallbacks(nullptr, nullptr, nullptr);
        g_beforeEachEntry = nullptr;
    }

    // old and new trees with one file in each list; the installation is a copy of old at
    // `install`, the patch folder is made by the patch tool.
    void MakeStep(const fs::path& install)
    {
        m_install = install;
        for (const fs::path& root : {m_dir / "old", m_dir / "new"}) {
            fs::create_directories(root / "bin");
            fs::copy_file(VEXA_BIN_DIR "/product/kpatchl-w32.exe", root / "bin" / "kpatchl-w32.exe");
        }
        WriteWholeFile(m_dir / "old/data/added.txt", "was there before");
        WriteWholeFile(m_dir / "new/data/added.txt", "added by the step");
        WriteWholeFile(m_dir / "new/data/fresh.txt", "new file");
        WriteWholeFile(m_dir / "old/data/gone.txt", "deleted by the step");
        WriteWholeFile(m_dir / "old/data/patched.txt", "line one\n");
        WriteWholeFile(m_dir / "new/data/patched.txt", "line one\nline two\n");
        const std::string output = RunPatchTool("diff " + Quoted(m_dir / "old") + " " + Quoted(m_dir / "new") +
                                                " " + Quoted(m_dir / "patch"));
        ASSERT_EQ(output.rfind("ERROR", 0), std::string::npos) << output;
        // "data/added.txt" exists in old, so the tool lists it as patched; make it an added file
        // that replaces one, as a patch from another tool may.
        WriteWholeFile(m_dir / "patch/addedFiles.txt", ReadWholeFile(m_dir / "patch/addedFiles.txt") +
                                                           "data\\added.txt\r\n0\r\n0\r\n");
        std::string patched = ReadWholeFile(m_dir / "patch/patchedFiles.txt");
        patched.erase(patched.find("data\\added.txt"), patched.find("data\\patched.txt") - patched.find("data\\added.txt"));
        WriteWholeFile(m_dir / "patch/patchedFiles.txt", patched);
        fs::copy_file(m_dir / "new/data/added.txt", m_dir / "patch/data/data/added.txt");
        fs::create_directories(install.parent_path());
        fs::copy(m_dir / "old", install, fs::copy_options::recursive);
    }

    bool Apply()
    {
        return VexaPatch::ApplyPatch(OS::FromSystemPath(m_install.string()),
                                     OS::FromSystemPath((m_dir / "patch").string()), L"");
    }

    // The applier fails with `code` on every call.
    void BreakApplier(int code)
    {
        const fs::path program = m_install / "bin" / "kpatchl-w32.exe";
        fs::remove(program);
        WriteWholeFile(program, "#!/bin/sh\nexit " + std::to_string(code) + "\n");
        fs::permissions(program, fs::perms::all);
    }

    ScratchDirectory m_folder;
    fs::path m_dir = m_folder.Path();
    fs::path m_install;
};

TEST_F(ApplyPatchFileSafetyTest, RollBackAsAnOrdinaryUserRestoresReadOnlyFiles)
{
    MakeStep(m_dir / "install");
    BreakApplier(4);
    for (const char* file : {"data/added.txt", "data/gone.txt", "data/patched.txt"})
        fs::permissions(m_install / file, fs::perms::owner_read | fs::perms::group_read);
    GiveToUnprivilegedUser(m_dir);
    const auto before = Snapshot(m_install);

    EXPECT_TRUE(RunUnprivileged([&] {
        // The test's own checks run in the parent; the child only reports the step's result.
        return !Apply() && !HasMessageStartingWith(VexaPatch::StatusError, L"Failed to restore backup file");
    })) << "the step must fail and restore every backup";
    EXPECT_EQ(Snapshot(m_install), before);
}

TEST_F(ApplyPatchFileSafetyTest, FolderSwappedForALinkDuringTheStepLeavesTheOutsideAlone)
{
    MakeStep(m_dir / "install");
    WriteWholeFile(m_dir / "outside/gone.txt", "not the installation's");
    WriteWholeFile(m_dir / "outside/patched.txt", "line one\n");
    WriteWholeFile(m_dir / "outside/added.txt", "not the installation's either");
    const auto outside = Snapshot(m_dir / "outside");
    // Prepared with a real folder; before the first file is touched, it becomes a link.
    int calls = 0;
    g_beforeEachEntry = [&] {
        if (calls++ != 0)
            return;
        fs::rename(m_install / "data", m_dir / "data-moved");
        fs::create_directory_symlink(m_dir / "outside", m_install / "data");
    };

    EXPECT_FALSE(Apply()) << AllMessages();
    EXPECT_EQ(Snapshot(m_dir / "outside"), outside);
    EXPECT_TRUE(fs::is_symlink(m_install / "data"));
}

TEST_F(ApplyPatchFileSafetyTest, OneFileUnderTwoSpellingsIsRefused)
{
    MakeStep(m_dir / "install");
    for (const char* spelling : {".\\data\\gone.txt", "data\\.\\gone.txt", "data\\\\gone.txt", "./data/gone.txt"}) {
        SCOPED_TRACE(spelling);
        g_messages.clear();
        WriteWholeFile(m_dir / "patch/deletedFiles.txt",
                       std::string("data\\gone.txt\r\n0\r\n0\r\n") + spelling + "\r\n0\r\n0\r\n");
        const auto before = Snapshot(m_install);
        EXPECT_FALSE(Apply());
        EXPECT_TRUE(HasMessageStartingWith(VexaPatch::StatusError, L"The patch lists a file more than once"))
            << AllMessages();
        EXPECT_EQ(Snapshot(m_install), before);
    }
}

TEST_F(ApplyPatchFileSafetyTest, NamesThatCouldSplitACommandLineAreRefused)
{
    MakeStep(m_dir / "install");
    for (const std::string name : {"a\" \"b.txt", "a<b.txt", "a>b.txt", "a|b.txt", "a?.txt", "*.txt", "a\tb.txt"}) {
        SCOPED_TRACE(name);
        g_messages.clear();
        WriteWholeFile(m_dir / "patch/data/data" / name, "hostile");
        WriteWholeFile(m_dir / "patch/addedFiles.txt", "data\\" + name + "\r\n0\r\n0\r\n");
        const auto before = Snapshot(m_install);
        EXPECT_FALSE(Apply());
        EXPECT_EQ(Snapshot(m_install), before);
    }
}

// An installation folder with non-ASCII letters, a dash, blanks and a quote: every path reaches the
// right file, and the applier gets each path as one argument.
TEST_F(ApplyPatchFileSafetyTest, InstallationWithAnyNameIsPatched)
{
    for (const char* name : {"Zenthra \xc3\x89" "dition", "Zenthra \xe2\x80\x93 Deluxe", "Zenthra \"Gold\" 2"}) {
        SCOPED_TRACE(name);
        const fs::path install = m_dir / "installs" / name;
        MakeStep(install);
        ASSERT_TRUE(Apply()) << AllMessages();
        EXPECT_EQ(ReadWholeFile(install / "data/patched.txt"), "line one\nline two\n");
        EXPECT_EQ(ReadWholeFile(install / "data/fresh.txt"), "new file");
        EXPECT_FALSE(fs::exists(install / "data/gone.txt"));
        fs::remove_all(m_dir / "old");
        fs::remove_all(m_dir / "new");
        fs::remove_all(m_dir / "patch");
    }
}

TEST_F(ApplyPatchFileSafetyTest, AddedAndPatchedFilesGetTheRightModes)
{
    MakeStep(m_dir / "install");
    // Added programs and data where nothing was; a replaced file and a patched one with modes
    // of their own.
    WriteWholeFile(m_dir / "patch/data/bin/tool.sh", "#!/bin/sh\nexit 0\n");
    fs::copy_file(VEXA_BIN_DIR "/product/kpatchl-w32.exe", m_dir / "patch/data/bin/tool.exe");
    WriteWholeFile(m_dir / "patch/data/bin/readme.txt", "#not a script");
    for (const char* file : {"bin/tool.sh", "bin/tool.exe", "bin/readme.txt"})
        fs::permissions(m_dir / "patch/data" / file, fs::perms::owner_read | fs::perms::owner_write);
    WriteWholeFile(m_dir / "patch/addedFiles.txt", ReadWholeFile(m_dir / "patch/addedFiles.txt") +
                                                       "bin\\tool.sh\r\n0\r\n0\r\nbin\\tool.exe\r\n0\r\n0\r\n"
                                                       "bin\\readme.txt\r\n0\r\n0\r\n");
    fs::permissions(m_install / "data/added.txt", fs::perms(0604));
    fs::permissions(m_install / "data/patched.txt", fs::perms(0750));

    ASSERT_TRUE(Apply()) << AllMessages();
    EXPECT_EQ(Mode(m_install / "bin/tool.sh"), 0755);
    EXPECT_EQ(Mode(m_install / "bin/tool.exe"), 0755);
    EXPECT_EQ(Mode(m_install / "bin/readme.txt"), 0644);
    EXPECT_EQ(Mode(m_install / "data/fresh.txt"), 0644);
    EXPECT_EQ(Mode(m_install / "data/added.txt"), 0604);
    EXPECT_EQ(Mode(m_install / "data/patched.txt"), 0750);
    EXPECT_EQ(ReadWholeFile(m_install / "data/added.txt"), "added by the step");
}

} // namespace
