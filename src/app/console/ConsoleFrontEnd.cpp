/*
 * Connects the shared start-up and the patch job to a terminal. Status text goes to
 * ConsoleStatusPrinter, gauge and download events go to ConsoleProgressBar, and cancelling is read
 * from ConsoleCancel. The static callbacks reach the single live object through g_console and
 * record under m_lock whether the job ended and whether its last word was completed or aborted.
 * StartJob must run before WaitForJob. WaitForJob blocks the main thread until the job-ended
 * event, feeds download progress to the bar meanwhile, then joins the thread and turns the
 * recorded outcome into the exit status.
 */
#include "app/console/ConsoleFrontEnd.h"

#include "app/console/ConsoleCancel.h"
#include "app/console/ConsoleMessageBox.h"
#include "app/console/ConsoleProgressBar.h"
#include "app/console/ConsoleStatusPrinter.h"
#include "kernel/Messages.h"
#include "kernel/RunSettings.h"
#include "kernel/StatusMessage.h"
#include "kernel/TextConversion.h"
#include "kernel/WorkerEvents.h"
#include "patch/PatchThread.h"
#include "patch/ProcessPatchPayload.h"
#include "platform/PlatformRoot.h"

#include <unistd.h>

#include <wx/defs.h>
#include <wx/string.h>

#include <atomic>
#include <cstdio>
#include <set>

namespace VexaPatch {

namespace {

constexpr int MSG_PATCHING_COMPLETED = 162;
constexpr int MSG_PATCHING_ABORTED = 163;

// Null before construction and after destruction, so callbacks arriving then skip the front-end
// state and still print.
std::atomic<ConsoleFrontEnd*> g_console{nullptr};
ConsoleFrontEnd::JobFactory g_jobFactory = nullptr;

// The English text of a message id, whatever the message language.
std::wstring EnglishText(int id)
{
    // Linear search of the message table; an unknown id yields an empty string.
    for (const MessageEntry& entry : MessageTable()) {
        if (entry.id == id)
            return entry.english;
    }
    return std::wstring();
}

} // namespace

ConsoleFrontEnd::ConsoleFrontEnd()
{
    g_console = this;
}

ConsoleFrontEnd::~ConsoleFrontEnd()
{
    // Cleared before the job is deleted, so a late callback finds no object rather than one being
    // torn down.
    g_console = nullptr;
    delete m_job;
}

MessageBoxHook ConsoleFrontEnd::GetMessageBoxHook()
{
    return ConsoleMessageBox::Show;
}

bool ConsoleFrontEnd::CreateFrontEnd()
{
    // Each stream is tested on its own: with standard output piped to a file, the bar can still
    // show on a terminal's standard error, and the file gets no colour codes.
    ConsoleStatusPrinter::SetColours(::isatty(STDOUT_FILENO) == 1);
    ConsoleProgressBar::Get().SetEnabled(::isatty(STDERR_FILENO) == 1);
    ConsoleCancel::Install();
    return true;
}

StatusMessageCallback ConsoleFrontEnd::GetStatusPoster()
{
    return PrintStatus;
}

WorkerEventPoster ConsoleFrontEnd::GetWorkerEventPoster()
{
    return OnWorkerEvent;
}

void ConsoleFrontEnd::PrintStatus(int32_t level, const wchar_t* text)
{
    // The job's last word decides the exit status. The worker looks its texts up in English, so
    // they compare equal to the English table.
    if (ConsoleFrontEnd* console = g_console; console != nullptr && text != nullptr) {
        // Function-local statics, looked up once on the first call and initialised thread-safely.
        static const std::wstring completedText = EnglishText(MSG_PATCHING_COMPLETED);
        static const std::wstring abortedText = EnglishText(MSG_PATCHING_ABORTED);
        const bool completed = completedText == text;
        const bool aborted = abortedText == text;
        if (completed || aborted) {
            std::lock_guard<std::mutex> lock(console->m_lock);
            // Each last word overwrites the outcome, so the latest one wins: "completed" followed
            // by "aborted" leaves m_completed false.
            console->m_completed = completed;
        }
        // Before the last word, so that it stays the last line.
        if (const std::wstring where = aborted ? WhereTheInstallationIs() : std::wstring(); !where.empty())
            ConsoleStatusPrinter::Print(StatusWarning, where.c_str());
    }
    ConsoleStatusPrinter::Print(level, text);
}

void ConsoleFrontEnd::OnWorkerEvent(int id, int32_t value, const wchar_t*)
{
    ConsoleFrontEnd* console = g_console;
    switch (id) {
    // Set under the same lock that WaitForJob's predicate reads, so the notification cannot slip
    // between its check and its wait.
    case WORKER_EVENT_JOB_ENDED:
        if (console != nullptr) {
            std::lock_guard<std::mutex> lock(console->m_lock);
            console->m_ended = true;
            console->m_jobEnded.notify_all();
        }
        break;
    case WORKER_EVENT_GAUGE_RANGE:
        ConsoleProgressBar::Get().SetRange(value);
        break;
    case WORKER_EVENT_GAUGE_VALUE:
        ConsoleProgressBar::Get().SetValue(value);
        break;
    case WORKER_EVENT_DOWNLOAD:
        if (console != nullptr) {
            std::lock_guard<std::mutex> lock(console->m_lock);
            // Restarting the clock at each download event makes the rate and the time left count
            // from the current archive's start.
            console->m_downloading = value != 0;
            console->m_downloadStart = std::chrono::steady_clock::now();
        }
        if (value == 0)
            ConsoleProgressBar::Get().EndDownload();
        break;
    default:
        // Status messages arrive through the status callback; the count of installed patches and
        // the start button mean nothing here.
        break;
    }
}

std::wstring ConsoleFrontEnd::WhereTheInstallationIs()
{
    RunSettings& settings = RunSettings::Get();
    // Outside the standalone and download modes there is no build to report.
    if (!settings.GetStandaloneMode() && !settings.GetDownloadMode())
        return std::wstring();
    const std::string build = settings.GetCurrentBuild();
    if (build.empty())
        return std::wstring();
    return L"The installation is at build " + VexaUtil::ToWide(build) +
           L". The asset database was not rebuilt.";
}

void ConsoleFrontEnd::AnnounceJob()
{
    RunSettings& settings = RunSettings::Get();
    const bool repair = settings.GetRepairMode();
    ConsoleStatusPrinter::Print(StatusInfo,
                                (LoadMessage(repair ? 172 : 171) + L" " + settings.GetInstallPath()).c_str());
    if (repair)
        return;
    const std::string from = settings.GetCurrentBuild();
    std::string to = settings.GetFinalBuild();
    if (settings.GetStandaloneMode()) {
        // The end of the payload's chain from the current build.
        std::set<std::string> seen = {from};
        for (std::string next = GetPatchPayload().GetTargetBuild(from);
             !next.empty() && seen.insert(next).second; next = GetPatchPayload().GetTargetBuild(next))
            to = next;
    }
    std::wstring line = L"From build " + (from.empty() ? std::wstring(L"(unknown)") : VexaUtil::ToWide(from));
    line += to.empty() ? std::wstring(L" to the latest build on the patch servers.")
                       : L" to build " + VexaUtil::ToWide(to) + L".";
    ConsoleStatusPrinter::Print(StatusInfo, line.c_str());
}

void ConsoleFrontEnd::StartJob()
{
    // A second call while a job is held is ignored.
    if (m_job != nullptr)
        return;
    AnnounceJob();
    APThread* job = g_jobFactory != nullptr ? g_jobFactory(this) : new PatchThread(this);
    // On failure m_job stays null, so WaitForJob returns EXIT_ABORTED without waiting.
    if (job->Create() != wxTHREAD_NO_ERROR || job->Run() != wxTHREAD_NO_ERROR) {
        delete job;
        return;
    }
    m_job = job;
}

void ConsoleFrontEnd::SetJobFactory(JobFactory factory)
{
    g_jobFactory = factory;
}

bool ConsoleFrontEnd::AskForMainProgram(std::wstring&)
{
    // Declining makes the locate step give up instead of waiting for a choice nobody can make.
    ConsoleMessageBox::Show(NoInstallationText(OS::PlatformPath("system.reg")), std::wstring(), wxOK);
    return false;
}

std::wstring ConsoleFrontEnd::NoInstallationText(const std::string& registryFile)
{
    return L"No Zenthra installation is registered in " + wxString::FromUTF8(registryFile).ToStdWstring() +
           L" (key Software\\Moxen\\Products\\ZenthraSimulator\\<name>, values \"ProductClass\"=\"Zenthra\" "
           L"and \"ProductInstallPath\"; VEXA_ROOT names another platform root). Name the installation "
           L"on the command line instead: moxen-patcher-cli DIRECTORY";
}

bool ConsoleFrontEnd::IsCancelRequested() const
{
    return ConsoleCancel::Requested();
}

int ConsoleFrontEnd::WaitForJob()
{
    if (m_job == nullptr)
        return EXIT_ABORTED;
    {
        // While an archive downloads, the bar shows its progress twice a second.
        std::unique_lock<std::mutex> lock(m_lock);
        // wait_for with a predicate returns false only on a timeout with m_ended still false, so
        // the body runs about every 500 ms until the job-ended event.
        while (!m_jobEnded.wait_for(lock, std::chrono::milliseconds(500), [this] { return m_ended; })) {
            // Only a MoxenPatchTask reports download progress; a job made by the factory of
            // another type just waits.
            auto* task = dynamic_cast<MoxenPatchTask*>(m_job);
            if (!m_downloading || task == nullptr)
                continue;
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - m_downloadStart).count();
            uint64_t received = 0;
            uint64_t total = 0;
            uint32_t percent = 0;
            task->GetDownloadProgress(received, total, percent);
            ConsoleProgressBar::Get().SetDownload(received, total, seconds);
        }
    }
    // The event only says that the job ended; Wait joins the thread before it is deleted.
    m_job->Wait();
    delete m_job;
    m_job = nullptr;
    ConsoleProgressBar::Get().Finish();
    // A further cancel during a step takes precedence over the job's own outcome.
    if (ConsoleCancel::Interrupted())
        return ConsoleCancel::EXIT_INTERRUPTED;
    std::lock_guard<std::mutex> lock(m_lock);
    return m_completed ? EXIT_COMPLETED : EXIT_ABORTED;
}

} // namespace VexaPatch
