/*
 * Drives the patch worker thread from start to finish. A subclass swaps its repair, standalone and
 * download jobs for test lambdas, and hooks write every status message, message box and worker
 * event into one mutex-guarded log in the order they happen. The fixture builds a fake root
 * holding the DirectX library, a temporary folder and an installation folder, and answers
 * free-space queries from a map, so by default every pre-check passes in standalone mode. Each
 * test breaks one condition, runs the thread to its end and compares the whole log with the
 * expected sequence, and TearDown undoes every hook and setting.
 */
#include "patch/PatchThread.h"

#include "assetdb/LockDatabaseForPatching.h"
#include "kernel/MessageBoxRequest.h"
#include "kernel/Messages.h"
#include "kernel/RunSettings.h"
#include "kernel/StatusMessage.h"
#include "kernel/TextConversion.h"
#include "kernel/WorkerEvents.h"
#include "platform/DiskSpace.h"
#include "platform/OSVersion.h"

#include "support/ProductProgram.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <wx/init.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace VexaPatch;

// Bytes per mebibyte; the disk space cases probe the 4096 * MB threshold named in the
// insufficient-space message.
constexpr uint64_t MB = 1024 * 1024;

// Everything the worker tells the outside world, in the order it happened.
std::mutex g_logMutex;
// The worker thread appends to this through the hooks, and the test thread clears and reads it, so
// every access takes g_logMutex. Run returns the whole log rather than only its newest entries, so
// a test that runs the worker more than once clears it in between.
std::vector<std::wstring> g_log;

// The hooks call this on the worker thread, so the append has to happen under the lock.
void Log(const std::wstring& line)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.push_back(line);
}

// Status hook: writes the level as a number followed by the text, so Report(StatusError, L"wide")
// ends up as "status 2 wide".
void RecordStatus(int32_t level, const wchar_t* text)
{
    Log(L"status " + std::to_wstring(level) + L" " + text);
}

// Message-box hook: logs the caption and the text, and marks any style other than plain wxOK with
// " (style)". It returns wxOK at once, so the worker goes on as if the box had been confirmed.
// None of the expected lines contain " (style)", so every box they check is a plain OK box.
int RecordBox(const std::wstring& text, const std::wstring& caption, long style)
{
    Log(L"box [" + caption + L"] " + text + (style == wxOK ? L"" : L" (style)"));
    return wxOK;
}

// Only the event id reaches the log; the other two arguments are dropped.
void RecordEvent(int id, int32_t, const wchar_t*)
{
    Log(L"event " + std::to_wstring(id));
}

// The message is loaded in whatever language is current when this is called. Tests call it after
// Run, so it uses the language the worker left set.
std::wstring Status(int32_t level, int id)
{
    return L"status " + std::to_wstring(level) + L" " + LoadMessage(id);
}
// Expected line for a plain OK box, built from message ids for the text and the caption in the
// format RecordBox writes.
std::wstring Box(int text, int caption)
{
    return L"box [" + LoadMessage(caption) + L"] " + LoadMessage(text);
}

// Stands in for the window that owns the job: the worker asks it whether to cancel and asks it for
// its lock. cancel is atomic because it may be written and read on different threads.
class TestOwner : public JobOwner
{
public:
    bool IsCancelRequested() const override { return cancel; }
    wxCriticalSection& WorkerLock() override { return lock; }
    std::atomic<bool> cancel{false};
    wxCriticalSection lock;
};

// The worker with its jobs replaced by the test's.
class TestPatchThread : public PatchThread
{
public:
    using PatchThread::PatchThread;
    // A job that is set replaces the real one, and an empty one falls through to PatchThread's own
    // job. The comma operator logs "job ..." before the lambda runs, so the log shows the dispatch
    // at the moment it happened.
    std::function<bool()> repair, standalone, download;
    bool RunRepair() override { return repair ? (Log(L"job repair"), repair()) : PatchThread::RunRepair(); }
    bool RunStandalone() override
    {
        return standalone ? (Log(L"job standalone"), standalone()) : PatchThread::RunStandalone();
    }
    bool RunDownload(int& installed) override
    {
        // The stub leaves installed untouched.
        return download ? (Log(L"job download"), download()) : PatchThread::RunDownload(installed);
    }
};

// An installation that passes every pre-check: writable registry, the DirectX library, no product
// program, plenty of free space; standalone mode.
class PatchThreadTest : public ::testing::Test
{
protected:
    // Sets up an installation that passes every check. VEXA_ROOT and TEMP point into the scratch
    // folder, and an empty DirectX DLL exists under root/system32. Both folders report 100000 MB
    // free, and the install path carries a trailing slash.
    void SetUp() override
    {
        ::setenv("VEXA_ROOT", m_dir.MakeDirectory("root").c_str(), 1);
        ::setenv("TEMP", m_dir.MakeDirectory("temp").c_str(), 1);
        m_dir.WriteFile("root/system32/D3dx9_42.dll", "");
        m_install = m_dir.MakeDirectory("install");
        RunSettings::Get().SetInstallPath(VexaUtil::ToWide(m_install) + L"/");
        RunSettings::Get().SetStandalone(true);
        // A pause of 1 keeps database lock attempts short; TearDown restores
        // DATABASE_LOCK_PAUSE_MS.
        SetDatabaseLockPauseForTesting(1);
        // Keys must match the directory strings the worker passes, trailing slash included. A
        // directory missing from the map makes the query return false, which is how the disk-space
        // cases model a drive whose free space cannot be determined.
        m_free[m_dir / "temp/"] = 100000 * MB;
        m_free[m_install + "/"] = 100000 * MB;
        OS::SetFreeSpaceQueryForTesting([this](const std::string& directory, uint64_t& bytes) {
            const auto found = m_free.find(directory);
            if (found == m_free.end())
                return false;
            bytes = found->second;
            return true;
        });
        // Continue checks go through the real PatchContinueCallback and status messages go into
        // the log; the first callback slot stays empty.
        SetPatchCallbacks(nullptr, PatchContinueCallback, RecordStatus);
        SetMessageBoxHook(RecordBox);
        SetWorkerEventPoster(RecordEvent);
        // Cleared after the hooks are in place, so each test starts from an empty log with
        // English, the language the expectations are written in.
        g_log.clear();
        g_messageLanguage = LANGUAGE_ENGLISH;
    }
    void TearDown() override
    {
        // The standalone run leaves the database attached and held, so it is detached here before
        // the next test.
        PatcherDatabaseAccess().DetachDatabase();
        SetDatabaseLockPauseForTesting(DATABASE_LOCK_PAUSE_MS);
        // Every test hook is removed and the run settings are reset, so nothing carries over into
        // the next test's worker.
        OS::SetFreeSpaceQueryForTesting(nullptr);
        OS::SetOSVersionForTesting(nullptr);
        SetPatchCallbacks(nullptr, nullptr, nullptr);
        SetMessageBoxHook(nullptr);
        SetWorkerEventPoster(nullptr);
        RunSettings::ResetForTesting();
        ::unsetenv("VEXA_ROOT");
        ::unsetenv("TEMP");
    }

    // Runs the worker to its end, as the window does; returns what it told the world.
    std::vector<std::wstring> Run(const std::function<void(TestPatchThread&)>& prepare = nullptr)
    {
        // Allocated with new and deleted after Wait, in the order Create, Run, Wait, delete.
        auto* thread = new TestPatchThread(&m_owner);
        // Default job: succeeds without touching the installation. prepare runs afterwards and may
        // replace it or set the other jobs.
        thread->standalone = [] { return true; };
        if (prepare)
            prepare(*thread);
        EXPECT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
        EXPECT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
        // Blocks until the worker has finished, so every entry of this run is in the log before it
        // is copied.
        thread->Wait();
        // Read before the thread is deleted.
        m_temporaryDirectory = thread->GetTemporaryDirectory();
        delete thread;
        // A copy taken under the lock; it also holds entries from any earlier Run since the last
        // clear.
        std::lock_guard<std::mutex> lock(g_logMutex);
        return g_log;
    }

    wxInitializer m_wx;
    TestSupport::ScratchDirectory m_dir;
    std::string m_install;
    std::map<std::string, uint64_t> m_free;
    TestOwner m_owner;
    std::wstring m_temporaryDirectory;
};

// Every full expectation below ends with ABORTED or COMPLETED and then JOB_ENDED, which is event
// 2.
const std::wstring ABORTED = L"status 0 Patching aborted.";
const std::wstring COMPLETED = L"status 0 Patching completed.";
const std::wstring JOB_ENDED = L"event 2";

TEST_F(PatchThreadTest, PassesEveryCheckAndRunsTheStandaloneJobInEnglish)
{
    // The test starts in German. The worker switches the message language to English, so both the
    // log and the expected lines built after Run are in English.
    g_messageLanguage = LANGUAGE_GERMAN;
    const std::vector<std::wstring> log = Run();
    EXPECT_EQ(log,
              (std::vector<std::wstring>{Status(StatusInfo, 241), L"job standalone", COMPLETED, JOB_ENDED}));
    EXPECT_EQ(g_messageLanguage.load(), LANGUAGE_ENGLISH);
    // With 100000 MB free in TEMP, the worker unpacks there rather than in the installation.
    EXPECT_EQ(m_temporaryDirectory, VexaUtil::ToWide(m_dir / "temp"));
    // The standalone stub ran while the worker held the database exclusively under this process's
    // id.
    EXPECT_EQ(PatcherDatabaseAccess().Record()->exclusiveHolder, PatcherDatabaseAccess().ProcessId())
        << "the job runs holding the database";
}

TEST_F(PatchThreadTest, RunningMainProgramFailsTheWriteAccessCheck)
{
    // A copy of the product program is placed inside the installation and started, so its file is
    // in use during the write-access check.
    std::filesystem::create_directories(m_install + "/bin");
    std::filesystem::copy_file(TestSupport::ZenthraProgramPath(), m_install + "/bin/Zenthra.exe");
    TestSupport::ProductProgram product(m_install + "/bin/Zenthra.exe", {});
    ASSERT_TRUE(product.Started());
    // The box names the file and the remedy; root, who has the rights, is not asked for them.
    const std::string program = m_install + "/bin/Zenthra.exe";
    // The path is widened one char at a time, which matches the worker's text for ASCII paths.
    const std::wstring inUse = std::wstring(program.begin(), program.end()) + L" is in use: Zenthra is running.";
    const std::wstring advice = inUse + L"\nClose every instance of Zenthra and try again.";
    // When running as root, the worker reports the in-use file as a level 2 status and a "No write
    // access" box. Otherwise status 154 comes first, and the box text from messages 132 and 134 is
    // followed by a blank line and the advice.
    if (geteuid() == 0) {
        EXPECT_EQ(Run(), (std::vector<std::wstring>{L"status 2 " + inUse, L"box [No write access] " + advice,
                                                    ABORTED, JOB_ENDED}));
    } else {
        EXPECT_EQ(Run(), (std::vector<std::wstring>{Status(StatusError, 154),
                                                    Box(132, 134) + L"\n\n" + advice, ABORTED, JOB_ENDED}));
    }
}

TEST_F(PatchThreadTest, WindowsXPNeedsServicePack3)
{
    // Version 5.1 with service pack 2 fails the version check with error 244 before any job runs.
    OS::OSVersionRecord xp;
    xp.majorVersion = 5;
    xp.minorVersion = 1;
    xp.servicePackMajor = 2;
    OS::SetOSVersionForTesting(&xp);
    EXPECT_EQ(Run(), (std::vector<std::wstring>{Status(StatusError, 244), ABORTED, JOB_ENDED}));

    g_log.clear();
    // Service pack 3 passes; only the last two entries of the log are checked.
    xp.servicePackMajor = 3;
    OS::SetOSVersionForTesting(&xp);
    EXPECT_EQ(Run().back(), JOB_ENDED);
    EXPECT_EQ(g_log.at(g_log.size() - 2), COMPLETED);

    g_log.clear();
    OS::OSVersionRecord vista; // any other version passes, whatever its service pack
    vista.majorVersion = 6;
    OS::SetOSVersionForTesting(&vista);
    // In C++17, Run() is evaluated before the index argument, so g_log.size() counts this run's
    // entries.
    EXPECT_EQ(Run().at(g_log.size() - 2), COMPLETED);
}

TEST_F(PatchThreadTest, MissingDirectXRuntime)
{
    // Without the DLL the check fails with error 255 and no job runs.
    std::filesystem::remove(m_dir / "root/system32/D3dx9_42.dll");
    EXPECT_EQ(Run(), (std::vector<std::wstring>{Status(StatusError, 255), ABORTED, JOB_ENDED}));
}

TEST_F(PatchThreadTest, ProductProgramHoldingTheDatabase)
{
    // The product program is started with --hold-database on the installation, so the worker
    // cannot take the database lock.
    TestSupport::ProductProgram product(TestSupport::ZenthraProgramPath(), {"--hold-database", m_install});
    ASSERT_TRUE(product.Started());
    // Expected order: error 157, the box from messages 158 and 159, event 17, then abort.
    EXPECT_EQ(Run(), (std::vector<std::wstring>{Status(StatusError, 157), Box(158, 159), L"event 17", ABORTED,
                                                JOB_ENDED}));
    // After giving up, the patcher is not attached to the database.
    EXPECT_FALSE(PatcherDatabaseAccess().IsAttached());
}

TEST_F(PatchThreadTest, DiskSpaceWhereTheInstallationLives)
{
    const std::wstring insufficient = L"status 2 Insufficient disk space available for patching. Please "
                                      L"ensure that at least 4096MB are available.";
    // One run per case. A temporaryFree or installFree of 0 leaves that folder out of m_free, so
    // its free-space query fails.
    struct Case
    {
        const char* what;
        uint64_t temporaryFree; // 0: cannot be determined
        uint64_t installFree;
        std::vector<std::wstring> expected;
        // True where the worker should unpack in the installation folder instead of TEMP.
        bool unpacksInInstallation;
    } cases[] = {
        {"plenty",
         100000 * MB,
         100000 * MB,
         {Status(0, 241), L"job standalone", COMPLETED, JOB_ENDED},
         false},
        {"exactly 4096 MB",
         4096 * MB,
         4096 * MB,
         {Status(0, 241), L"job standalone", COMPLETED, JOB_ENDED},
         false},
        {"one byte short",
         100000 * MB,
         4096 * MB - 1,
         {Status(0, 241), insufficient, ABORTED, JOB_ENDED},
         false},
        {"small temporary drive",
         1024 * MB,
         10240 * MB,
         {Status(0, 241), L"job standalone", COMPLETED, JOB_ENDED},
         true},
        {"temporary drive unknown",
         0,
         10240 * MB,
         {Status(0, 241), Status(0, 242), L"job standalone", COMPLETED, JOB_ENDED},
         false},
        {"installation drive unknown",
         10240 * MB,
         0,
         {Status(0, 241), Status(0, 242), L"job standalone", COMPLETED, JOB_ENDED},
         false},
    };
    // The installation drive decides. Exactly 4096 MB there passes, while one byte less aborts
    // even with 100000 MB in TEMP. With 1024 MB in TEMP and 10240 MB in the installation, the job
    // runs with the installation as temporary directory. Unknown space on either drive adds status
    // 242 and the job still runs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_free.clear();
        if (c.temporaryFree != 0)
            m_free[m_dir / "temp/"] = c.temporaryFree;
        if (c.installFree != 0)
            m_free[m_install + "/"] = c.installFree;
        g_log.clear();
        EXPECT_EQ(Run(), c.expected);
        // GetInstallPath ends in the slash SetUp gave it, while the TEMP path here has none.
        EXPECT_EQ(m_temporaryDirectory, c.unpacksInInstallation ? RunSettings::Get().GetInstallPath()
                                                                : VexaUtil::ToWide(m_dir / "temp"));
    }
}

TEST_F(PatchThreadTest, RepairModeSkipsTheDiskSpaceCheck)
{
    // Only 1 byte is free on the installation drive and TEMP has no entry, yet the repair job
    // runs. The log also lacks the status 241 line that the other modes start with.
    m_free.clear();
    m_free[m_install + "/"] = 1;
    RunSettings::Get().SetRepair(true);
    EXPECT_EQ(Run([](TestPatchThread& t) { t.repair = [] { return true; }; }),
              (std::vector<std::wstring>{L"job repair", COMPLETED, JOB_ENDED}));
}

TEST_F(PatchThreadTest, DispatchOnTheMode)
{
    RunSettings::Get().SetDownload(true);
    // A download job that returns false ends in ABORTED, not COMPLETED.
    EXPECT_EQ(Run([](TestPatchThread& t) { t.download = [] { return false; }; }),
              (std::vector<std::wstring>{Status(0, 241), L"job download", ABORTED, JOB_ENDED}));

    g_log.clear();
    RunSettings::Get().SetDownload(false);
    // With download switched off again, no job line is logged: the worker runs no job and aborts
    // after status 241.
    EXPECT_EQ(Run(), (std::vector<std::wstring>{Status(0, 241), ABORTED, JOB_ENDED})) << "no mode, no job";

    // The download job without any server to ask (and without trusted publishers).
    RunSettings::Get().SetDownload(true);
    g_log.clear();
    // No download stub is set this time, so the real RunDownload runs. It logs status 141, a
    // warning about the missing publisher key and the failed connection, and the run ends aborted.
    EXPECT_EQ(Run(), (std::vector<std::wstring>{Status(0, 241), Status(0, 141),
                                                L"status 1 Patches are not verified: no trusted publisher key is installed.",
                                                L"status 0 Unable to connect to any patch servers.", ABORTED,
                                                JOB_ENDED}));
}

TEST_F(PatchThreadTest, ContinueCallbackSeesTheCancelFlag)
{
    std::vector<bool> seen;
    // The job checks ShouldContinue before and after setting the owner's cancel flag. The third
    // call decides the return value, so the cancelled job returns false and seen holds only two
    // entries.
    auto job = [&] {
        seen.push_back(ShouldContinue());
        m_owner.cancel = true;
        seen.push_back(ShouldContinue());
        return !ShouldContinue() ? false : true;
    };
    // Index 2 is the entry after status 241 and the job line.
    EXPECT_EQ(Run([&](TestPatchThread& t) { t.standalone = job; }).at(2), ABORTED);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    // Once the thread is deleted no job thread is current, and PatchContinueCallback then returns
    // true even though the owner's cancel flag is still set.
    EXPECT_EQ(APThread::CurrentJobThread(), nullptr) << "the deleted thread left the slot";
    EXPECT_TRUE(PatchContinueCallback());
}

TEST_F(PatchThreadTest, ReportSinksSendStatusMessages)
{
    // Report is called directly on a thread that was never started and has no owner; its messages
    // still reach the status hook.
    TestPatchThread thread(nullptr);
    // The narrow overload converts to wide text; the expected line shows the byte 0x85 arriving as
    // U+2026.
    thread.Report(StatusWarning, std::string("narrow \x85"));
    thread.Report(StatusError, std::wstring(L"wide"));
    EXPECT_EQ(g_log, (std::vector<std::wstring>{L"status 1 narrow \u2026", L"status 2 wide"}));
}

} // namespace
