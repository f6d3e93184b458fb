// The console patcher's front end: the same start-up and jobs as the window, with status messages on
// standard output, message boxes on standard error, the gauge as a progress bar on a terminal's
// standard error, and Ctrl-C or SIGTERM as the confirmed cancel. The job starts at once in every
// mode; where locate would ask for the installation with a dialog, it aborts instead.
//
// One object per process, made and used on the main thread; the job reaches it through the job
// owner interface and the worker events.
#pragma once

#include "app/PatcherStartup.h"
#include "kernel/JobOwner.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace VexaPatch {

class APThread;

class ConsoleFrontEnd : public PatcherFrontEnd, public JobOwner
{
public:
    // Exit statuses of the console patcher.
    static constexpr int EXIT_COMPLETED = 0; // "Patching completed."
    static constexpr int EXIT_ABORTED = 1;   // "Patching aborted.", or no job could start
    static constexpr int EXIT_BAD_COMMAND_LINE = 2;

    ConsoleFrontEnd();
    ~ConsoleFrontEnd() override;

    // Waits until the job started by StartJob has ended and joins it. The exit status: 0 when the
    // job's last word was "Patching completed.", otherwise 1 (also when no job ran). Main thread.
    int WaitForJob();

    // PatcherFrontEnd
    MessageBoxHook GetMessageBoxHook() override;
    bool CreateFrontEnd() override;
    StatusMessageCallback GetStatusPoster() override;
    WorkerEventPoster GetWorkerEventPoster() override;
    void ShowInstallPath() override {}
    void StartJob() override;
    bool WaitsForUserInStandalone() const override { return false; }
    void RefuseJob() override {}

    // LocateHost: there is nobody to ask; says where the registry was looked for and how to name
    // the installation instead, and declines.
    bool AskForMainProgram(std::wstring& chosenFile) override;
    void EnableBrowse() override {}
    void EnableStart() override {}

    // That text, for the registry file that was looked at.
    static std::wstring NoInstallationText(const std::string& registryFile);

    // Makes the job thread in place of the patch job; null (the default) for the patch job. For
    // tests of the console's reactions to a job; a shipped program never sets it. Main thread,
    // before start-up.
    using JobFactory = APThread* (*)(JobOwner* owner);
    static void SetJobFactory(JobFactory factory);

    // JobOwner
    bool IsCancelRequested() const override;
    wxCriticalSection& WorkerLock() override { return m_workerLock; }

private:
    static void PrintStatus(int32_t level, const wchar_t* text);
    // Before the job starts: the installation it changes and the builds from and to.
    static void AnnounceJob();
    // After a job that aborted: the build the installation is at and that the asset database was
    // not rebuilt; empty outside the standalone and download modes.
    static std::wstring WhereTheInstallationIs();
    static void OnWorkerEvent(int id, int32_t value, const wchar_t* text);

    wxCriticalSection m_workerLock;
    APThread* m_job = nullptr;

    std::mutex m_lock;
    std::condition_variable m_jobEnded;
    bool m_ended = false;
    bool m_completed = false;
    // An archive download runs (between the job's download events), started at m_downloadStart.
    bool m_downloading = false;
    std::chrono::steady_clock::time_point m_downloadStart;
};

} // namespace VexaPatch
