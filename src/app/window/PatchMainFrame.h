// The patcher's window: the generic MainFrame plus the news page, the installation row with its
// browse button, and the patch worker thread. User-interface thread throughout.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <wx/timer.h>

#include "app/LocateInstallation.h"
#include "app/window/MainFrame.h"

class wxWebView;
class wxWebViewEvent;

namespace VexaPatch {

class PatchMainFrame : public MainFrame, public LocateHost
{
public:
    // Builds the whole window; shows nothing until the caller shows it.
    explicit PatchMainFrame(MoxenPatcherApp* owner);
    ~PatchMainFrame() override;

    // Makes a new job thread (the previous one is never reused) and starts it.
    void StartJob(wxCommandEvent& event) override;

    // Locate of the installation and the payload steps; see LocateInstallation.
    bool Locate(const std::wstring& programPath, bool browse);

    // Shows `installPath` in the path field.
    void ShowInstallPath();

    // Start-up stops the update timer once the window is shown and the installation located.
    void StopUpdateTimer() { m_updateTimer.Stop(); }

    // Makes the job thread instead of a PatchThread. Test hook only.
    using JobFactory = std::function<APThread*(MainFrame* owner)>;
    static void SetJobFactory(JobFactory factory);

    // The news page, when the toolkit could make one; hidden until a page has loaded.
    wxWebView* GetWebView() const { return m_webView; }
    wxTextCtrl* GetPathText() const { return m_pathText; }
    wxButton* GetBrowseButton() const { return m_browseButton; }
    wxStaticText* GetInstallLabel() const { return m_installLabel; }

    // The address of the news page.
    static wxString NewsPageUrl();

    // LocateHost
    bool AskForMainProgram(std::wstring& chosenFile) override;
    void EnableBrowse() override;
    void EnableStart() override;

private:
    void SetPathText(const wxString& path);
    void CreateNewsPage();
    void HideNewsScrollBars();

    void OnUpdateTimer(wxTimerEvent& event);
    void OnNewsNavigating(wxWebViewEvent& event);
    void OnNewsNewWindow(wxWebViewEvent& event);
    void OnNewsLoaded(wxWebViewEvent& event);
    void OnNewsError(wxWebViewEvent& event);
    void OnBrowse(wxCommandEvent& event);
    void OnPathText(wxCommandEvent& event);
    void OnDownload(wxCommandEvent& event);

    bool m_progressDone = false;
    // Time of the update timer's first tick since the download started.
    std::optional<std::chrono::steady_clock::time_point> m_firstTick;
    wxStaticText* m_installLabel = nullptr;
    wxTextCtrl* m_pathText = nullptr;
    wxWebView* m_webView = nullptr;
    wxTimer m_updateTimer;
    wxButton* m_browseButton = nullptr;
    // Open links in the user's browser instead of the page area. Never set: every navigation of
    // the news page stays inside it.
    bool m_externalLinks = false;
    // The current navigation of the news page failed; its error page is not shown.
    bool m_newsFailed = false;

    wxDECLARE_EVENT_TABLE();
};

} // namespace VexaPatch
