#include "kernel/wxGuardedThread.h"

#include "kernel/MessageBoxRequest.h"
#include "platform/Debugger.h"
#include "platform/FatalSignals.h"

#include <wx/app.h>
#include <wx/defs.h>
#include <wx/utils.h>

#include <atomic>
#include <cstdlib>
#include <cxxabi.h>
#include <mutex>

namespace VexaPatch {

namespace {

std::atomic<bool> g_fatalExceptionHandling{false};
std::mutex g_lastFatalMutex;
std::exception_ptr g_lastFatalException;

[[noreturn]] void FatalExceptionInBody()
{
    {
        std::lock_guard<std::mutex> lock(g_lastFatalMutex);
        g_lastFatalException = std::current_exception();
    }
    // The console base class, not wxTheApp: the kernel does not link the toolkit's GUI library.
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!g_fatalExceptionHandling || app == nullptr)
        std::terminate();
    try {
        app->OnFatalException();
    } catch (...) {
    }
    RequestMessageBox(L"Unhandled Exception", L"Fatal Error", wxOK, wxOK);
    std::_Exit(-1);
}

} // namespace

wxThread::ExitCode wxGuardedThread::Entry()
{
    // A stack overflow in the body must still reach the crash handler (see FatalSignals.h).
    OS::EnsureAlternateSignalStack();
    if (OS::IsDebuggerPresent())
        return Body();
    try {
        Body();
    } catch (abi::__forced_unwind&) {
        throw; // thread cancellation unwinds through here; it is not an error
    } catch (...) {
        FatalExceptionInBody();
    }
    return nullptr;
}

void HandleFatalExceptions(bool on)
{
    g_fatalExceptionHandling = on;
    wxHandleFatalExceptions(on);
}

bool FatalExceptionHandlingOn()
{
    return g_fatalExceptionHandling;
}

std::exception_ptr LastFatalException()
{
    std::lock_guard<std::mutex> lock(g_lastFatalMutex);
    return g_lastFatalException;
}

} // namespace VexaPatch
