// The step journal and the recovery of interrupted steps: the journal's reader on good and bad
// input, the lock that keeps recovery away from a running step, and the engine killed (SIGKILL) at
// every point of a step, after which recovery must give back the old installation byte for byte
// and the step must then apply.
#include "patch/StepJournal.h"

#include "kernel/ProcessRunner.h"
#include "kernel/StatusMessage.h"
#include "kernel/TextConversion.h"
#include "patch/PatchEngine.h"
#include "support/ScratchDirectory.h"
#include "support/StatusRecorder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace VexaPatch;
using namespace TestSupport;

namespace {

const std::string HEADER = "VEXA STEP JOURNAL 1\nstep 40761_to_41866\n";

TEST(StepJournal, ReadsWhatTheEngineWrites)
{
    const std::string text = HEADER +
                             "unpacked vexa-run-42-abcdef\nfolder fresh\nadded fresh\\a.txt\n"
                             "backup data\\b.bin\nbacked-up data\\b.bin\ncommit\n";
    StepJournalContents contents;
    std::wstring fault;
    ASSERT_TRUE(ParseStepJournal(text, contents, fault)) << VexaUtil::ToNarrow(fault);
    EXPECT_EQ(contents.m_step, L"40761_to_41866");
    EXPECT_TRUE(contents.m_committed);
    ASSERT_EQ(contents.m_records.size(), 5u);
    EXPECT_EQ(contents.m_records[0].m_kind, StepJournalRecord::Unpacked);
    EXPECT_EQ(contents.m_records[2].m_path, L"fresh\\a.txt");
    EXPECT_EQ(contents.m_records[4].m_kind, StepJournalRecord::BackedUp);

    // A last line cut off while it was written announced a change that had not begun.
    ASSERT_TRUE(ParseStepJournal(HEADER + "added a.txt\nbacked-up b.t", contents, fault));
    EXPECT_EQ(contents.m_records.size(), 1u);
    EXPECT_FALSE(contents.m_committed);
}

TEST(StepJournal, RefusesWhatTheEngineNeverWrites)
{
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"no header", "step x\nadded a.txt\n"},
        {"header only", "VEXA STEP JOURNAL 1\n"},
        {"unknown record", HEADER + "rename a.txt\n"},
        {"record without path", HEADER + "added\n"},
        {"parent component", HEADER + "added ..\\outside.txt\n"},
        {"absolute", HEADER + "backed-up /etc/passwd\n"},
        {"drive", HEADER + "added C:\\x.txt\n"},
        {"installation itself", HEADER + "folder .\n"},
        {"unpacked not a run folder", HEADER + "unpacked data\n"},
        {"unpacked with a path", HEADER + "unpacked vexa-run-1-abcdef\\..\\data\n"},
        {"record after commit", HEADER + "commit\nadded a.txt\n"},
        {"good records, then a bad one", HEADER + "added a.txt\nbacked-up b.txt\nadded ..\\c.txt\n"},
        {"not UTF-8", HEADER + "added caf\xE9.txt\n"},
        {"too large", HEADER + std::string(STEP_JOURNAL_MAX_SIZE, 'a')},
    };
    for (const auto& [what, text] : cases) {
        StepJournalContents contents;
        std::wstring fault;
        EXPECT_FALSE(ParseStepJournal(text, contents, fault)) << what;
        EXPECT_FALSE(fault.empty()) << what;
        EXPECT_TRUE(contents.m_records.empty()) << what;
    }
}

TEST(StepJournal, RunningStepIsLeftAloneAndADamagedJournalStopsEverything)
{
    ScratchDirectory install;
    install.WriteFile("a.txt", "new content");
    install.WriteFile("a.txt.pbk", "old content");
    StatusRecorder status;
    {
        StepJournal journal;
        ASSERT_TRUE(journal.Begin(install.WidePath(), L"step"));
        ASSERT_TRUE(journal.Record(StepJournalRecord::Backup, L"a.txt"));
        ASSERT_TRUE(journal.Record(StepJournalRecord::BackedUp, L"a.txt"));
        // Held by a running step (this process): recovery must not roll it back under its feet,
        // and a second step cannot begin.
        EXPECT_EQ(RecoverInterruptedStep(install.WidePath()), RecoveryResult::InUse);
        StepJournal second;
        EXPECT_FALSE(second.Begin(install.WidePath(), L"another"));
        EXPECT_EQ(ReadWholeFile(install / "a.txt"), "new content");
    } // closed without End: the process "died"

    EXPECT_EQ(RecoverInterruptedStep(install.WidePath()), RecoveryResult::RolledBack);
    EXPECT_TRUE(status.Has(StatusWarning, L"The patch step step was interrupted; the installation was "
                                          L"rolled back"));
    EXPECT_EQ(ReadWholeFile(install / "a.txt"), "old content");
    EXPECT_FALSE(fs::exists(install / "a.txt.pbk"));
    EXPECT_FALSE(fs::exists(install / "vexa-step.journal"));
    EXPECT_EQ(RecoverInterruptedStep(install.WidePath()), RecoveryResult::NothingToDo);

    install.WriteFile("vexa-step.journal", "garbage\n");
    EXPECT_EQ(RecoverInterruptedStep(install.WidePath()), RecoveryResult::Failed);
    EXPECT_TRUE(status.Has(StatusError, L"is damaged"));
    EXPECT_TRUE(fs::exists(install / "vexa-step.journal"));
    // A link in the journal's place is never read through.
    fs::remove(install / "vexa-step.journal");
    fs::create_symlink(install / "a.txt", install / "vexa-step.journal");
    EXPECT_EQ(RecoverInterruptedStep(install.WidePath()), RecoveryResult::Failed);
}

// ---- killed at every point

int g_killAt = 0;
int g_pointsPassed = 0;

void KillAtPoint(int point)
{
    g_pointsPassed = point;
    if (point == g_killAt)
        raise(SIGKILL);
}

std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        files[relative] = entry.is_directory() ? std::string("<dir>") : ReadWholeFile(entry.path().string());
    }
    return files;
}

std::string RunTool(const std::string& arguments)
{
    return VexaUtil::RunAndCapture(VexaUtil::ToWide(VEXA_BIN_DIR "/vexa-patchtool"), arguments);
}

class StepKillTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string bin = VEXA_BIN_DIR;
        ASSERT_EQ(RunTool("--help").rfind("ERROR", 0), std::string::npos);
        const std::string made = VexaUtil::RunAndCapture(
            VexaUtil::ToWide(bin + "/vexa-demo-install"),
            "--product " + bin + "/product --files 12 --size-divisor 64 40761 " + Old().string());
        ASSERT_EQ(made.rfind("ERROR", 0), std::string::npos) << made;
        // Every kind of change: converter and applier routes, nested new folders, deletions.
        WriteWholeFile((Old() / "Builtin/route.ka").string(), "route version one");
        WriteWholeFile((Old() / "gone/folder/gone.dat").string(), "deleted by the step");
        WriteWholeFile((Old() / "text.txt").string(), "line one\n");
        fs::copy(Old(), New(), fs::copy_options::recursive);
        WriteWholeFile((New() / "Builtin/route.ka").string(), "route version two, longer");
        WriteWholeFile((New() / "text.txt").string(), "line one\nline two\n");
        WriteWholeFile((New() / "fresh/nested/deeper/added.txt").string(), "added by the step");
        WriteWholeFile((New() / "fresh/empty.txt").string(), "");
        WriteWholeFile((New() / "added.ka").string(), "an added archive");
        fs::remove_all(New() / "gone");
        const std::string diffed = RunTool("diff " + Old().string() + " " + New().string() + " " + Patch().string());
        ASSERT_EQ(diffed.rfind("ERROR", 0), std::string::npos) << diffed;
    }

    fs::path Old() const { return fs::path(m_dir.Path()) / "old"; }
    fs::path New() const { return fs::path(m_dir.Path()) / "new"; }
    fs::path Patch() const { return fs::path(m_dir.Path()) / "patch"; }
    fs::path Install() const { return fs::path(m_dir.Path()) / "install"; }

    void FreshInstall()
    {
        fs::remove_all(Install());
        fs::copy(Old(), Install(), fs::copy_options::recursive);
    }

    bool Apply()
    {
        return ApplyPatch(VexaUtil::ToWide(Install().string()), VexaUtil::ToWide(Patch().string()), L"");
    }

    // Runs the step in a child that the hook kills at `point`; true when it was killed there.
    bool ApplyKilledAt(int point)
    {
        const pid_t child = fork();
        if (child == 0) {
            g_killAt = point;
            SetStepPointHookForTesting(KillAtPoint);
            Apply();
            _exit(0);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
               WTERMSIG(status) == SIGKILL;
    }

    // Points of a whole step in this set-up, counted in a child so that nothing stays hooked.
    int CountPoints()
    {
        FreshInstall();
        int pipe_[2];
        if (pipe(pipe_) != 0)
            return 0;
        const pid_t child = fork();
        if (child == 0) {
            close(pipe_[0]);
            SetStepPointHookForTesting(KillAtPoint);
            Apply();
            const int passed = g_pointsPassed;
            (void)!write(pipe_[1], &passed, sizeof passed);
            _exit(0);
        }
        close(pipe_[1]);
        int points = 0;
        if (read(pipe_[0], &points, sizeof points) != sizeof points)
            points = 0;
        close(pipe_[0]);
        waitpid(child, nullptr, 0);
        return points;
    }

    // Kills the step at every point and recovers. Returns the points at which the installation
    // did not come back whole; `tried` and `recovered` count the rest.
    std::vector<int> KillEverywhere(const std::map<std::string, std::string>& applied, int& tried,
                                    int& recovered)
    {
        std::vector<int> lost;
        const auto old = Tree(Old());
        const int points = CountPoints();
        EXPECT_GT(points, 20);
        for (int point = 1; point <= points; ++point) {
            SCOPED_TRACE("killed at point " + std::to_string(point));
            FreshInstall();
            ++tried;
            if (!ApplyKilledAt(point)) {
                ADD_FAILURE() << "the step did not stop at its point";
                lost.push_back(point);
                continue;
            }
            StatusRecorder status;
            const RecoveryResult result = RecoverInterruptedStep(VexaUtil::ToWide(Install().string()));
            bool whole = false;
            if (result == RecoveryResult::RolledBack) {
                // The old build, byte for byte, and then the step applies.
                whole = Tree(Install()) == old && Apply() && Tree(Install()) == applied;
            } else if (result == RecoveryResult::Completed) {
                whole = Tree(Install()) == applied;
            }
            if (whole) {
                ++recovered;
            } else {
                ADD_FAILURE() << "recovery result " << static_cast<int>(result);
                lost.push_back(point);
            }
        }
        return lost;
    }

    ScratchDirectory m_dir;
};

TEST_F(StepKillTest, KilledAtAnyPointTheNextRunRecoversTheOldBuildAndAppliesTheStep)
{
    // What a whole, uninterrupted step gives (the uninstaller log names the added files).
    FreshInstall();
    ASSERT_TRUE(Apply());
    const auto applied = Tree(Install());

    int tried = 0;
    int recovered = 0;
    const std::vector<int> lost = KillEverywhere(applied, tried, recovered);
    std::cout << "[ kill test ] successful step: points tried " << tried << ", recovered " << recovered
              << ", lost " << lost.size() << std::endl;
    EXPECT_TRUE(lost.empty());
}

TEST_F(StepKillTest, KilledWhileAFailedStepRollsBackTheNextRunFinishesTheRollBack)
{
    // The installation's converter refuses the ".ka" file: the step rolls back everything it did.
    const fs::path converter = Old() / "bin" / "KAConverter.exe";
    fs::remove(converter);
    WriteWholeFile(converter.string(), "#!/bin/sh\nexit 1\n");
    fs::permissions(converter, fs::perms::owner_all);
    FreshInstall();
    EXPECT_FALSE(Apply());
    EXPECT_EQ(Tree(Install()), Tree(Old()));

    // Recovered installations stay at the old build; a step that fails never "applies".
    int tried = 0;
    int recovered = 0;
    std::vector<int> lost;
    const int points = CountPoints();
    EXPECT_GT(points, 10);
    for (int point = 1; point <= points; ++point) {
        SCOPED_TRACE("killed at point " + std::to_string(point));
        FreshInstall();
        ++tried;
        ASSERT_TRUE(ApplyKilledAt(point));
        StatusRecorder status;
        const RecoveryResult result = RecoverInterruptedStep(VexaUtil::ToWide(Install().string()));
        if (result == RecoveryResult::RolledBack && Tree(Install()) == Tree(Old()))
            ++recovered;
        else
            lost.push_back(point);
    }
    std::cout << "[ kill test ] failing step: points tried " << tried << ", recovered " << recovered
              << ", lost " << lost.size() << std::endl;
    EXPECT_TRUE(lost.empty());
}

} // namespace
