#include "app/window/PatchMainFrame.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include "app/window/DrawnGauge.h"
#include <wx/iconbndl.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/webview.h>

#include "app/DownloadProgressText.h"
#include "app/PatcherStartup.h"
#include "app/window/WindowLayout.h"
#include "kernel/Messages.h"
#include "kernel/RunSettings.h"
#include "kernel/WorkerEvents.h"
#include "patch/PatchThread.h"

namespace VexaPatch {

namespace {

constexpr int UPDATE_TIMER_ID = 1;
constexpr int BROWSE_BUTTON_ID = 15;
constexpr int NEWS_PAGE_ID = 501;

// Our news host; the page lives at the fixed path below on it.
constexpr wchar_t NEWS_HOST[] = L"news.moxen.example";
constexpr wchar_t NEWS_PATH[] = L"/patcher/patcher.html";

PatchMainFrame::JobFactory g_jobFactory;

// The window icon: the product's "V" on a blue tile, drawn at the sizes the window manager asks.
wxIconBundle MakeVexaIcon()
{
    wxIconBundle bundle;
    for (int size : {16, 32, 48}) {
        wxBitmap bitmap(size, size, 32);
        {
            wxMemoryDC dc(bitmap);
            dc.SetBackground(wxBrush(wxColour(24, 70, 140)));
            dc.Clear();
            dc.SetPen(wxPen(wxColour(255, 255, 255), std::max(2, size / 8)));
            const int m = size / 5;
            dc.DrawLine(m, m, size / 2, size - m);
            dc.DrawLine(size / 2, size - m, size - m, m);
        }
        wxIcon icon;
        icon.CopyFromBitmap(bitmap);
        bundle.AddIcon(icon);
    }
    return bundle;
}

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(PatchMainFrame, MainFrame)
    EVT_TIMER(UPDATE_TIMER_ID, PatchMainFrame::OnUpdateTimer)
    EVT_WEBVIEW_NAVIGATING(NEWS_PAGE_ID, PatchMainFrame::OnNewsNavigating)
    EVT_WEBVIEW_NEWWINDOW(NEWS_PAGE_ID, PatchMainFrame::OnNewsNewWindow)
    EVT_WEBVIEW_LOADED(NEWS_PAGE_ID, PatchMainFrame::OnNewsLoaded)
    EVT_WEBVIEW_ERROR(NEWS_PAGE_ID, PatchMainFrame::OnNewsError)
    EVT_BUTTON(BROWSE_BUTTON_ID, PatchMainFrame::OnBrowse)
    EVT_MENU(WORKER_EVENT_PATH_TEXT, PatchMainFrame::OnPathText)
    EVT_MENU(WORKER_EVENT_DOWNLOAD, PatchMainFrame::OnDownload)
wxEND_EVENT_TABLE()
// clang-format on

PatchMainFrame::PatchMainFrame(MoxenPatcherApp* owner)
    : MainFrame(owner), m_updateTimer(this, UPDATE_TIMER_ID)
{
    RunSettings& settings = RunSettings::Get();
    const bool repair = settings.GetRepairMode();

    CreateNewsPage();

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* label = m_installLabel = new wxStaticText(m_panel, wxID_STATIC, LoadMessage(repair ? 172 : 171));
    // Room for the longer of the two labels, so switching modes never cuts one.
    SetMinSizeAtLeast(label, wxSize(std::max({80, label->GetTextExtent(LoadMessage(171)).x,
                                              label->GetTextExtent(LoadMessage(172)).x}),
                                    20));
    // Read-only rather than disabled: a disabled field can neither be scrolled nor show its tooltip.
    m_pathText =
        new wxTextCtrl(m_panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    SetMinSizeAtLeast(m_pathText, wxSize(215, 20));
    m_browseButton =
        new wxButton(m_panel, BROWSE_BUTTON_ID, wxT("..."), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    SetMinSizeAtLeast(m_browseButton, wxSize(25, 20));
    // Message 195 speaks of "the new version path"; what the button does is choose the installation.
    m_browseButton->SetToolTip(wxT("Choose the Zenthra installation to patch"));
    row->Add(label, 0, wxALIGN_CENTRE_VERTICAL | wxALL, 5);
    row->Add(m_pathText, 1, wxEXPAND | wxALL, 5);
    row->Add(m_browseButton, 0, wxALIGN_CENTRE_VERTICAL);
    m_mainSizer->Add(row, 0, wxEXPAND | wxALL, 5);

    m_updateTimer.Start(500);

    AddCommonControls();

    SetIcons(MakeVexaIcon());

    m_startButton->Enable();
    if (repair)
        m_startButton->SetLabel(LoadMessage(173));

    SetPathText(settings.GetInstallPath());
    m_browseButton->Disable();
    if (m_webView != nullptr)
        m_webView->Hide();
    m_panel->Layout();
}

PatchMainFrame::~PatchMainFrame()
{
    m_updateTimer.Stop();
}

void PatchMainFrame::SetJobFactory(JobFactory factory)
{
    g_jobFactory = std::move(factory);
}

wxString PatchMainFrame::NewsPageUrl()
{
    return wxString(L"http://") + NEWS_HOST + NEWS_PATH;
}

void PatchMainFrame::CreateNewsPage()
{
    // Without a usable backend the window simply has no news page.
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault))
        return;
    m_webView = wxWebView::New(m_panel, NEWS_PAGE_ID, NewsPageUrl(), wxDefaultPosition, wxSize(450, 100),
                               wxWebViewBackendDefault, wxBORDER_NONE | wxWANTS_CHARS);
    if (m_webView == nullptr)
        return;
    m_webView->SetMinSize(wxSize(450, 100));
    m_webView->EnableContextMenu(false);
    m_mainSizer->Add(m_webView, 0, wxEXPAND | wxALL, 5);
}

void PatchMainFrame::HideNewsScrollBars()
{
    if (m_webView != nullptr)
        m_webView->RunScriptAsync(
            wxT("document.body.scroll = 'no'; document.body.style.overflow = 'hidden';"));
}

void PatchMainFrame::StartJob(wxCommandEvent&)
{
    APThread* thread = g_jobFactory ? g_jobFactory(this) : new PatchThread(this);
    RunJobThread(thread);
    m_browseButton->Enable(m_startButton->IsEnabled());
}

bool PatchMainFrame::Locate(const std::wstring& programPath, bool browse)
{
    return LocateInstallation(programPath, browse, *this);
}

void PatchMainFrame::ShowInstallPath()
{
    SetPathText(RunSettings::Get().GetInstallPath());
}

void PatchMainFrame::SetPathText(const wxString& text)
{
    // A byte of the name that was no UTF-8 stands for itself in the path (U+DC80 + its value), which
    // GTK cannot show; the field shows the replacement character in its place. The path itself stays
    // as it is in the run settings.
    wxString path;
    for (wxUniChar c : text) {
        const wxUint32 code = c.GetValue();
        path += code >= 0xDC80 && code <= 0xDCFF ? wxUniChar(0xFFFD) : c;
    }
    // The end of a long path is what tells installations apart: show it, and the whole path in the
    // tooltip.
    m_pathText->ChangeValue(path);
    m_pathText->SetInsertionPointEnd();
    m_pathText->ShowPosition(m_pathText->GetLastPosition());
    m_pathText->SetToolTip(path);
}

bool PatchMainFrame::AskForMainProgram(std::wstring& chosenFile)
{
    wxFileDialog dialog(this, wxT("Locate Zenthra.exe..."), wxEmptyString, wxEmptyString,
                        wxT("Zenthra.exe|Zenthra.exe"), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    dialog.SetFilterIndex(0);
    if (ShowDialog(dialog, wxID_CANCEL, wxID_NONE) != wxID_OK)
        return false;
    chosenFile = dialog.GetPath().ToStdWstring();
    return true;
}

void PatchMainFrame::EnableBrowse()
{
    m_browseButton->Enable();
}

void PatchMainFrame::EnableStart()
{
    m_startButton->Enable();
}

void PatchMainFrame::OnUpdateTimer(wxTimerEvent&)
{
    if (IsCancelRequested() && m_jobThread == nullptr) {
        Close(true);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!m_firstTick)
        m_firstTick = now;
    const double seconds = std::chrono::duration<double>(now - *m_firstTick).count();
    if (!m_jobRunning) {
        m_gauge->SetValue(0);
        return;
    }
    if (m_progressDone)
        return;
    auto* task = dynamic_cast<MoxenPatchTask*>(m_jobThread);
    if (task == nullptr)
        return;
    uint64_t received = 0;
    uint64_t total = 0;
    uint32_t percent = 0;
    task->GetDownloadProgress(received, total, percent);
    m_gauge->SetValue(static_cast<int>(std::min<uint32_t>(percent, 100)));
    if (total != 0)
        m_statusText->SetLabel(DownloadStatusText(received, total, seconds));
    if (percent >= 100) {
        m_statusText->SetLabel(wxEmptyString);
        m_progressDone = true;
    }
}

void PatchMainFrame::OnDownload(wxCommandEvent& event)
{
    // The update timer shows a download from its start to its end.
    if (event.GetInt() != 0) {
        m_progressDone = false;
        m_firstTick.reset();
        m_gauge->SetRange(100);
        m_gauge->SetValue(0);
        m_updateTimer.Start(500);
    } else {
        m_updateTimer.Stop();
        m_statusText->SetLabel(wxEmptyString);
    }
}

void PatchMainFrame::OnNewsNavigating(wxWebViewEvent& event)
{
    m_newsFailed = false;
    const wxString url = event.GetURL();
    if (m_externalLinks && url != LoadMessage(176)) {
        event.Veto();
        wxLaunchDefaultBrowser(url);
    }
}

void PatchMainFrame::OnNewsNewWindow(wxWebViewEvent& event)
{
    // A link that asks for a window of its own opens in the user's browser, not in the page area.
    wxLaunchDefaultBrowser(event.GetURL());
}

void PatchMainFrame::OnNewsError(wxWebViewEvent&)
{
    m_newsFailed = true;
}

void PatchMainFrame::OnNewsLoaded(wxWebViewEvent&)
{
    if (m_webView == nullptr)
        return;
    if (!m_newsFailed && !m_webView->IsShown()) {
        m_webView->Show();
        m_panel->Layout();
    }
    HideNewsScrollBars();
}

void PatchMainFrame::OnBrowse(wxCommandEvent&)
{
    ClearLog();
    Locate(PatcherStartup::OwnProgramPath(), true);
    ShowInstallPath();
}

void PatchMainFrame::OnPathText(wxCommandEvent& event)
{
    SetPathText(event.GetString());
}

} // namespace VexaPatch
