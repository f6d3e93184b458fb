/*
 * Drives the window from a test through files in a directory named by the environment.
 * CreateFromEnvironment installs a question recorder as the frame observer and, when asked, a job
 * factory that makes ScriptedJob; Attach starts a 50 ms timer and publishes a ready file. Each
 * tick, OnPoll reads one line from the command file, deletes the file and hands the line to
 * RunCommand, which posts worker events or status messages and answers through a reply file. For
 * commands that queue events, the reply is deferred through CallAfter on the main window so that
 * it follows those events.
 */
#include "app/window/WindowTestHook.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <wx/button.h>
#include "app/window/DrawnGauge.h"
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/webview.h>

#include "app/window/MainWindow.h"
#include "app/window/PatchMainFrame.h"
#include "kernel/StatusMessage.h"
#include "kernel/WorkerEvents.h"
#include "patch/APThread.h"

namespace VexaPatch {

namespace {

// Set by the finish command on the user-interface thread and consumed by the scripted job's
// thread; exchange(false) reads and clears it in one step, so one finish ends at most one job.
std::atomic<bool> g_finishScriptedJob{false};

// Runs until the user cancels or the test says "finish", as a patch job would.
class ScriptedJob : public APThread
{
public:
    explicit ScriptedJob(JobOwner* owner) : APThread(owner) {}

protected:
    // Polls every 20 ms. A pending finish is checked before a stop, so it wins and ends with the
    // completed status; otherwise a failed ShouldContinue or a StopRequested ends the job as
    // aborted. The final status goes out before the base Body runs.
    ExitCode Body() override
    {
        SendStatusMessage(StatusInfo, L"Scripted job running.");
        bool completed = false;
        while (true) {
            if (g_finishScriptedJob.exchange(false)) {
                completed = true;
                break;
            }
            if (!ShouldContinue() || StopRequested())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        SendStatusMessage(StatusInfo, completed ? L"Patching completed." : L"Patching aborted.");
        return APThread::Body();
    }
};

// One line of the dump: "\n" and "\\" escaped, UTF-8.
std::string Escape(const wxString& text)
{
    std::string out;
    // Escapes byte by byte over the UTF-8 encoding; multibyte sequences never contain a newline or
    // backslash byte, so they pass unchanged. For example, the text a, backslash, b, line break
    // comes out as a\\b\n.
    for (char c : std::string(text.utf8_str())) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// The mutex lets Questions copy the list while OnQuestion appends to it.
class QuestionRecorder : public WindowObserver
{
public:
    void OnQuestion(const std::wstring& text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_questions.push_back(text);
        // Also kept in a file, which outlives the process when the answer closes the window.
        std::ofstream(m_logFile, std::ios::app) << Escape(text) << "\n";
    }
    // Set before the recorder is installed as observer, so every recorded question also reaches
    // questions.log in the test directory.
    void SetLogFile(const std::string& path) { m_logFile = path; }
    std::vector<std::wstring> Questions()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy, so Dump can iterate over it without holding the lock.
        return m_questions;
    }

private:
    std::mutex m_mutex;
    std::vector<std::wstring> m_questions;
    std::string m_logFile;
};

QuestionRecorder g_questions;

// Screen position and size as four numbers; a control at (10,20) sized 300 x 40 gives "10 20 300
// 40".
std::string Rect(const wxWindow* window)
{
    const wxPoint p = window->GetScreenPosition();
    const wxSize s = window->GetSize();
    return std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(s.x) + " " +
           std::to_string(s.y);
}

// A colour that is not set prints as default, which keeps it apart from an explicit colour such as
// "255,0,0".
std::string Colour(const wxColour& colour)
{
    if (!colour.IsOk())
        return "default";
    return std::to_string(colour.Red()) + "," + std::to_string(colour.Green()) + "," +
           std::to_string(colour.Blue());
}

// Writes five key=value lines, each prefixed with the control's name, such as start.enabled=1.
void Control(std::ostringstream& out, const char* name, const wxWindow* window)
{
    out << name << ".label=" << Escape(window->GetLabel()) << "\n";
    out << name << ".enabled=" << (window->IsEnabled() ? 1 : 0) << "\n";
    out << name << ".shown=" << (window->IsShown() ? 1 : 0) << "\n";
    out << name << ".rect=" << Rect(window) << "\n";
    out << name << ".tooltip=" << Escape(window->GetToolTipText()) << "\n";
}

} // namespace

std::unique_ptr<WindowTestHook> WindowTestHook::CreateFromEnvironment()
{
    // Without the directory, nothing is installed and the window runs normally.
    const char* directory = std::getenv("VEXA_WINDOW_TEST_DIR");
    if (directory == nullptr || *directory == '\0')
        return nullptr;
    const char* job = std::getenv("VEXA_WINDOW_TEST_JOB");
    // The factory is installed before the frame exists, so the very first start already uses the
    // scripted job.
    if (job != nullptr && std::string(job) == "scripted")
        PatchMainFrame::SetJobFactory([](MainFrame* owner) -> APThread* { return new ScriptedJob(owner); });
    g_questions.SetLogFile(std::string(directory) + "/questions.log");
    MainFrame::SetObserver(&g_questions);
    // The constructor is private and std::make_unique cannot reach it, hence the explicit new.
    return std::unique_ptr<WindowTestHook>(new WindowTestHook(directory));
}

WindowTestHook::WindowTestHook(const std::string& directory) : m_directory(directory), m_timer(this)
{
    Bind(wxEVT_TIMER, &WindowTestHook::OnPoll, this);
}

WindowTestHook::~WindowTestHook()
{
    // Stops polling and clears both process-wide settings that CreateFromEnvironment made.
    m_timer.Stop();
    MainFrame::SetObserver(nullptr);
    PatchMainFrame::SetJobFactory(nullptr);
}

void WindowTestHook::Attach(PatchMainFrame*)
{
    // The ready file is written under a temporary name and renamed, so a test waiting for it never
    // reads a partial file.
    m_timer.Start(50);
    const std::string temporary = m_directory + "/ready.tmp";
    std::ofstream(temporary) << "ready\n";
    std::rename(temporary.c_str(), (m_directory + "/ready").c_str());
}

void WindowTestHook::OnPoll(wxTimerEvent&)
{
    // If the timer fires again before a command has returned, the tick is ignored instead of
    // starting a second command.
    if (m_busy)
        return;
    const std::string path = m_directory + "/command";
    std::ifstream in(path);
    if (!in)
        return;
    std::string line;
    std::getline(in, line);
    in.close();
    // Deleted before the command runs, so the same line never runs twice and the test may write
    // the next command once a reply appears.
    std::remove(path.c_str());
    m_busy = true;
    RunCommand(line);
    m_busy = false;
}

void WindowTestHook::RunCommand(const std::string& line)
{
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    // Posted events wait in the main window's queue; CallAfter places the reply behind them, so a
    // following dump sees their effect. Without a main window, the reply is written at once.
    auto replyAfterQueuedEvents = [this](std::string text) {
        if (g_mainWindow != nullptr)
            g_mainWindow->CallAfter([this, text] { Reply(text); });
        else
            Reply(text);
    };
    if (verb == "status") {
        int level = 0;
        words >> level;
        std::string text;
        std::getline(words, text);
        if (!text.empty() && text[0] == ' ')
            text.erase(0, 1);
        // Turns each two-character sequence backslash-n into a line break; the search resumes at
        // the replaced position, so a\nb gives a, line break, b.
        for (size_t at = 0; (at = text.find("\\n", at)) != std::string::npos;)
            text.replace(at, 2, "\n");
        const std::wstring wide = wxString::FromUTF8(text).ToStdWstring();
        // Sent from a separate thread and joined, so the message takes the cross-thread path a
        // worker's would; the reply still waits until the message is handled.
        std::thread sender([level, wide] { SendStatusMessage(level, wide); });
        sender.join();
        replyAfterQueuedEvents("ok");
    } else if (verb == "installed") {
        PostWorkerEvent(WORKER_EVENT_PATCH_INSTALLED);
        replyAfterQueuedEvents("ok");
    } else if (verb == "gauge") {
        int value = 0;
        words >> value;
        PostWorkerEvent(WORKER_EVENT_GAUGE_VALUE, value);
        replyAfterQueuedEvents("ok");
    } else if (verb == "finish") {
        // The reply does not wait for the job to end; the final status shows in a later dump.
        g_finishScriptedJob = true;
        Reply("ok");
    } else if (verb == "news") {
        std::string url;
        words >> url;
        // Skipped without error when the window is not a PatchMainFrame or has no news page; the
        // reply is ok either way.
        if (auto* frame = dynamic_cast<PatchMainFrame*>(g_mainWindow);
            frame != nullptr && frame->GetWebView())
            frame->GetWebView()->LoadURL(wxString::FromUTF8(url));
        Reply("ok");
    } else if (verb == "dump") {
        Reply(Dump());
    } else {
        Reply("unknown command: " + line);
    }
}

void WindowTestHook::Reply(const std::string& text)
{
    const std::string temporary = m_directory + "/reply.tmp";
    {
        // The inner scope closes the stream before the rename, so the reply is complete when it
        // appears.
        std::ofstream out(temporary, std::ios::trunc);
        out << text << "\n";
    }
    std::rename(temporary.c_str(), (m_directory + "/reply").c_str());
}

// The window's state: the frame, each control (label, enabled, shown, screen rectangle), the
// gauge, the questions asked so far, and the text area line by line with the colour of each line
// ("mixed" when its characters differ).
std::string WindowTestHook::Dump() const
{
    std::ostringstream out;
    // A missing window, or one of another kind, yields only window=0 and the question lines.
    auto* frame = dynamic_cast<PatchMainFrame*>(g_mainWindow);
    out << "window=" << (frame != nullptr ? 1 : 0) << "\n";
    const auto questions = g_questions.Questions();
    out << "questions=" << questions.size() << "\n";
    for (size_t i = 0; i < questions.size(); ++i)
        out << "question." << i << "=" << Escape(questions[i]) << "\n";
    if (frame == nullptr)
        return out.str();

    out << "title=" << Escape(frame->GetTitle()) << "\n";
    out << "frame.rect=" << Rect(frame) << "\n";
    out << "jobRunning=" << (frame->IsJobRunning() ? 1 : 0) << "\n";
    out << "installedCount=" << frame->GetInstalledCount() << "\n";
    out << "cancelRequested=" << (frame->IsCancelRequested() ? 1 : 0) << "\n";
    Control(out, "start", frame->GetStartButton());
    Control(out, "cancel", frame->GetCancelButton());
    Control(out, "installLabel", frame->GetInstallLabel());
    Control(out, "browse", frame->GetBrowseButton());
    Control(out, "path", frame->GetPathText());
    out << "path.value=" << Escape(frame->GetPathText()->GetValue()) << "\n";
    Control(out, "statusText", frame->GetStatusText());
    Control(out, "gauge", frame->GetGauge());
    out << "gauge.value=" << frame->GetGauge()->GetValue() << "/" << frame->GetGauge()->GetRange() << "\n";
    out << "news.exists=" << (frame->GetWebView() != nullptr ? 1 : 0) << "\n";
    out << "news.shown=" << (frame->GetWebView() != nullptr && frame->GetWebView()->IsShown() ? 1 : 0)
        << "\n";
    if (frame->GetWebView() != nullptr)
        out << "news.url=" << Escape(frame->GetWebView()->GetCurrentURL()) << "\n"
            << "news.busy=" << (frame->GetWebView()->IsBusy() ? 1 : 0) << "\n";

    wxTextCtrl* log = frame->GetLogText();
    Control(out, "log", log);
    const wxString text = log->GetValue();
    int lineNumber = 0;
    long lineStart = 0;
    for (long at = 0; !text.empty() && at <= static_cast<long>(text.length()); ++at) {
        if (at < static_cast<long>(text.length()) && text[at] != '\n')
            continue;
        std::string colour = "none";
        // Checks the style of every character: a line with no characters stays none, a single
        // colour gives that colour, and differing colours give mixed.
        for (long c = lineStart; c < at; ++c) {
            wxTextAttr style;
            log->GetStyle(c, style);
            const std::string here = Colour(style.GetTextColour());
            if (colour == "none")
                colour = here;
            else if (colour != here)
                colour = "mixed";
        }
        out << "log.line." << lineNumber++ << "=" << colour << "|"
            << Escape(text.Mid(lineStart, at - lineStart)) << "\n";
        lineStart = at + 1;
    }
    out << "log.lines=" << lineNumber << "\n";
    return out.str();
}

} // namespace VexaPatch
