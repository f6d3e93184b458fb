/*
 * Checks wxGuardedThread, whose subclasses put their work in Body. A normal return comes back from
 * Wait as a null exit code. An exception escaping Body ends the process: through the application's
 * OnFatalException and a message box when fatal exception handling is on, or by abort when it is
 * off. It also checks message box requests and worker events, which return a default answer or are
 * dropped while no hook or poster is installed.
 */
#include "kernel/wxGuardedThread.h"
#include "kernel/MessageBoxRequest.h"
#include "kernel/WorkerEvents.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <stdexcept>

namespace {

using namespace VexaPatch;

class Throwing : public wxGuardedThread
{
protected:
    // The exception leaves Body, so only the guard around it decides how the process ends.
    ExitCode Body() override { throw std::runtime_error("escaped"); }
};

class Returning : public wxGuardedThread
{
public:
    bool ran = false;

protected:
    ExitCode Body() override
    {
        ran = true;
        // A nonzero exit code, which Wait is expected to report as null.
        return reinterpret_cast<ExitCode>(7);
    }
};

class FatalApp : public wxAppConsole
{
public:
    bool OnInit() override { return true; }
    void OnFatalException() override { std::fputs("OnFatalException\n", stderr); }
};

// Replaces the dialog by printing the text and caption to standard error, where the death test's
// pattern can match them.
int PrintBox(const std::wstring& text, const std::wstring& caption, long)
{
    std::fprintf(stderr, "box %ls / %ls\n", text.c_str(), caption.c_str());
    return wxOK;
}

void RunThrowingThread()
{
    Throwing thread;
    thread.Run();
    thread.Wait();
}

TEST(wxGuardedThread, BodyRunsAndTheExitCodeIsNull)
{
    wxInitializer wx;
    Returning thread;
    ASSERT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
    EXPECT_EQ(thread.Wait(), nullptr);
    EXPECT_TRUE(thread.ran);
}

using wxGuardedThreadDeathTest = ::testing::Test;

TEST_F(wxGuardedThreadDeathTest, EscapedExceptionEndsTheProcessThroughTheApplication)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 255 and the output order show that OnFatalException runs first, followed by the
    // box with this text and caption.
    EXPECT_EXIT(
        {
            wxApp::SetInstance(new FatalApp);
            wxInitializer wx;
            HandleFatalExceptions(true);
            SetMessageBoxHook(PrintBox);
            RunThrowingThread();
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), "OnFatalException\nbox Unhandled Exception / Fatal Error");
}

TEST_F(wxGuardedThreadDeathTest, WithoutFatalExceptionHandlingTheProcessAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Without the handling, the escaped exception ends in an abort, and the exception's message is
    // expected in the output.
    EXPECT_EXIT(
        {
            wxInitializer wx;
            HandleFatalExceptions(false);
            RunThrowingThread();
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "escaped");
}

TEST(MessageBoxRequest, DefaultAnswerWithoutHook)
{
    SetMessageBoxHook(nullptr);
    // With no hook installed, the last argument is returned as the answer.
    EXPECT_EQ(RequestMessageBox(L"text", L"caption", wxYES_NO, wxNO), wxNO);
    SetMessageBoxHook([](const std::wstring& text, const std::wstring& caption, long style) {
        return text == L"text" && caption == L"caption" && style == wxYES_NO ? wxYES : wxCANCEL;
    });
    EXPECT_EQ(RequestMessageBox(L"text", L"caption", wxYES_NO, wxNO), wxYES);
    SetMessageBoxHook(nullptr);
}

int g_lastEvent = 0;

TEST(WorkerEvents, PostedThroughTheInstalledPoster)
{
    PostWorkerEvent(WORKER_EVENT_JOB_ENDED); // no poster: dropped
    SetWorkerEventPoster([](int id, int32_t value, const wchar_t* text) {
        // Packs all three arguments into one number, so 3005 means id 3, value 2 and a
        // three-letter text.
        g_lastEvent = id * 1000 + value + static_cast<int>(std::wcslen(text));
    });
    PostWorkerEvent(WORKER_EVENT_STATUS_MESSAGE, 2, L"abc");
    EXPECT_EQ(g_lastEvent, 3005);
    SetWorkerEventPoster(nullptr);
    // After the poster is cleared the event is dropped, and the last value stays as it was.
    PostWorkerEvent(WORKER_EVENT_PATCH_INSTALLED);
    EXPECT_EQ(g_lastEvent, 3005);
}

} // namespace
