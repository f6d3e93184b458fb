/*
 * Runs each engine thread body under a guard that turns escaping exceptions and fatal signals into
 * reports. A GuardedStay counts the body in, records its thread's stack bounds and installs a
 * per-thread signal handler. The first body in prepares the report context and the critical
 * section that serialises engine exception reports, and the last one out deletes that section.
 * Engine exceptions are written to the report file, the reporter is awaited, and then the shutdown
 * chain runs. Other C++ exceptions and signals go to EngineSystemExceptionFilter with this
 * thread's fault data; g_fatal, set when a report itself throws, keeps later bodies from running.
 */
#include "kernel/EngineCrashGuard.h"

#include "kernel/EngineReportContext.h"
#include "kernel/EngineReportFile.h"
#include "kernel/EngineSystemReport.h"
#include "kernel/KilnException.h"
#include "kernel/KilnLogChannel.h"
#include "kernel/MessageBoxRequest.h"
#include "kernel/SyncObject.h"
#include "platform/DebugOutput.h"
#include "platform/FatalSignals.h"
#include "platform/FaultContext.h"
#include "platform/ProcessSpawn.h"

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cxxabi.h>
#include <mutex>
#include <new>
#include <ucontext.h>
#include <unistd.h>
#include <vector>
#include <wx/defs.h>

namespace Kiln {

namespace {

// Set only when ReportEngineException's own reporting threw; once true it never clears, and
// RunInCrashGuard returns 0 without running the body.
std::atomic<bool> g_fatal{false};
// Exchanged to false at the start of a report, so while one engine exception is reported, another
// thread's exception skips reporting and goes straight to the critical shutdown.
std::atomic<bool> g_reportingAllowed{true};
// Process-wide half of the shutdown guard; t_inShutdown is the per-thread half.
std::atomic<bool> g_inShutdown{false};
std::atomic<bool> g_engineLogRunning{false};

// Guards g_count together with the creation and deletion of g_section, so a body counting in never
// sees a section being deleted.
std::mutex g_countLock;
int g_count = 0;
CriticalSection* g_section = nullptr;

std::mutex g_chainLock;
std::vector<ShutdownCallback> g_chain;

// The running body's stack, for the system report; initial-exec so that the signal handler reads
// it without allocating.
__attribute__((tls_model("initial-exec"))) thread_local uint64_t t_stackLow = 0;
__attribute__((tls_model("initial-exec"))) thread_local uint64_t t_stackHigh = 0;
// True while this thread runs the shutdown chain, so a callback that calls CriticalShutdown again
// returns at once.
__attribute__((tls_model("initial-exec"))) thread_local bool t_inShutdown = false;

// The "ExceptionHandler" channel of the engine log, written only while the engine log runs and the
// channel has somewhere to write.
void PrintOnExceptionChannel(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintOnExceptionChannel(const char* format, ...)
{
    if (!g_engineLogRunning)
        return;
    LogChannel* channel = GetLogChannel("ExceptionHandler");
    // A missing channel, or one with no output flags, prints nothing and the arguments are never
    // formatted.
    if (channel == nullptr || channel->GetOutputFlags() == 0)
        return;
    va_list arguments;
    va_start(arguments, format);
    channel->PrintV(format, arguments);
    va_end(arguments);
}

void CountIn()
{
    std::lock_guard<std::mutex> lock(g_countLock);
    // Post-increment: only the move from 0 to 1 prepares the context and creates the section.
    // After a drop back to 0, the next body gathers the context again and gets a new section.
    if (g_count++ == 0) {
        PrepareEngineReportContext();
        g_section = new CriticalSection();
    }
}

void CountOut()
{
    std::lock_guard<std::mutex> lock(g_countLock);
    if (--g_count == 0) {
        delete g_section;
        g_section = nullptr;
    }
}

void ShowFatalErrorBox(const wchar_t* text)
{
    VexaPatch::RequestMessageBox(text, L"Fatal Error", wxOK | wxICON_ERROR, wxOK);
}

// Waits for the reporter; its nonzero exit code ends the process at once.
void RunReporterForEngineException()
{
    pid_t reporter = 0;
    // On a failed start the box is shown and the caller goes on to the critical shutdown.
    if (!StartCrashReporter(true, reporter)) {
        ShowFatalErrorBox(L"An error occurred trying to display the fatal error window!");
        return;
    }
    int exitCode = 0;
    int signal = 0;
    // A reporter ended by a signal, or one that could not be reaped, lets the process go on to the
    // critical shutdown.
    if (OS::ReapChild(reporter, exitCode, signal) && exitCode != 0)
        ::_exit(0);
}

void ReportEngineException(const Exception& exception)
{
    if (!g_reportingAllowed.exchange(false))
        return;
    {
        // g_section exists here because the caller's GuardedStay still counts this body in.
        ScopedLock lock(*g_section);
        try {
            PrintOnExceptionChannel("** EXCEPTION **\n   %s\n", exception.CallStack());
            const int fd = EngineReportFile::Create(GetEngineReportContext().reportPath);
            // Without a report file there is only the debug text: the reporter does not start.
            if (fd < 0) {
                OS::OutputDebugText("Error creating exception report\r\n");
            } else {
                EngineReportFile report(fd);
                report.Print("File: %s\r\n", exception.SourceFile());
                report.Print("Line: %d\r\n", exception.SourceLine());
                report.Print("Class: %s\r\n", exception.ClassName());
                report.Print("Reason: %s\r\n", exception.Reason());
                report.Print("%s\r\n\r\n", exception.CallStack());
                WriteSystemSection(report);
                report.Close();
                RunReporterForEngineException();
            }
        } catch (...) {
            // Nested so that a throwing message box cannot escape the outer handler before g_fatal
            // is set.
            try {
                ShowFatalErrorBox(L"An error occurred trying to display the fatal error window! (0)");
            } catch (...) {
            }
            g_fatal = true;
        }
    }
    // A report that completed, even one whose file could not be created, reopens reporting for the
    // next exception.
    if (!g_fatal)
        g_reportingAllowed = true;
}

EngineFault FaultOfThisThread(uint32_t code, const void* machineContext)
{
    EngineFault fault;
    fault.code = code;
    fault.machineContext = machineContext;
    fault.stackLow = t_stackLow;
    fault.stackHigh = t_stackHigh;
    return fault;
}

// signal-safe. A fatal signal in a guarded body's thread.
bool OnEngineThreadSignal(int signal, const siginfo_t* info, const void* machineContext)
{
    const uint64_t address = info != nullptr ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
    const int code = info != nullptr ? info->si_code : 0;
    // The exception code comes from the signal, its si_code, the faulting address and this
    // thread's lower stack bound.
    EngineFault fault = FaultOfThisThread(ExceptionCodeOfSignal(signal, code, address, t_stackLow), machineContext);
    fault.signal = signal;
    fault.signalCode = code;
    fault.faultAddress = address;
    // SIGSEGV and SIGBUS raised by the kernel name the address that could not be accessed.
    fault.hasAddress = (signal == SIGSEGV || signal == SIGBUS) && code > 0;
    // Only a filter result of 1 counts as handled; any other result tells the caller the fault was
    // not dealt with here.
    return EngineSystemExceptionFilter(fault) == 1;
}

// A C++ exception that is not an engine exception left the body: true when it was reported.
bool ReportForeignException(uint32_t code)
{
    // The context is taken at the catch site, after unwinding, not where the exception was thrown.
    ucontext_t context;
    ::getcontext(&context);
    return EngineSystemExceptionFilter(FaultOfThisThread(code, &context)) == 1;
}

// The body's stay in the guard: counted, with the engine's signal handler for its thread.
class GuardedStay
{
public:
    GuardedStay()
    {
        CountIn();
        if (!OS::CurrentThreadStack(t_stackLow, t_stackHigh))
            t_stackLow = t_stackHigh = 0;
        // The previous handler is kept so that nested guarded calls on one thread restore it on
        // the way out.
        m_previous = OS::SetThreadFatalSignalHandler(OnEngineThreadSignal);
    }
    ~GuardedStay()
    {
        // The reverse of the constructor: the handler goes back before the body counts out.
        OS::SetThreadFatalSignalHandler(m_previous);
        CountOut();
    }
    GuardedStay(const GuardedStay&) = delete;
    GuardedStay& operator=(const GuardedStay&) = delete;

private:
    OS::ThreadFatalSignalHandler m_previous = nullptr;
};

} // namespace

uint32_t RunInCrashGuard(ThreadBody body, void* argument)
{
    if (g_fatal)
        return 0;
    // Lives through the catch clauses, so the section and the thread's signal handler stay valid
    // while reports run.
    GuardedStay stay;
    try {
        return body(argument);
    } catch (const AssertEx&) {
        CriticalShutdown();
    } catch (const Exception& exception) {
        ReportEngineException(exception);
        CriticalShutdown();
    } catch (const abi::__forced_unwind&) {
        // Swallowing the cancellation unwind would abort the process, so it must go on.
        throw; // the thread is being cancelled: not a fault
    } catch (const std::bad_alloc&) {
        // An unreported exception goes on to RunInCrashGuard's caller unchanged.
        if (!ReportForeignException(EXCEPTION_CODE_NO_MEMORY))
            throw;
    } catch (...) {
        if (!ReportForeignException(EXCEPTION_CODE_CPP))
            throw;
    }
    return 0;
}

bool IsEngineFatal()
{
    return g_fatal;
}

int GuardedThreadCount()
{
    std::lock_guard<std::mutex> lock(g_countLock);
    return g_count;
}

void CriticalShutdown()
{
    std::vector<ShutdownCallback> chain;
    {
        std::lock_guard<std::mutex> lock(g_chainLock);
        // The chain is copied under the lock and run outside it, so a callback may chain or clear
        // callbacks without deadlocking.
        chain = g_chain;
    }
    // A callback that ends up here again would otherwise run the chain without end.
    if (t_inShutdown || (g_inShutdown && chain.empty()))
        return;
    // Another thread may still run the chain while one is running, as long as the chain is not
    // empty.
    g_inShutdown = true;
    t_inShutdown = true;
    PrintOnExceptionChannel("Critical Shutdown ...");
    try {
        for (ShutdownCallback callback : chain)
            callback();
    } catch (...) {
        PrintOnExceptionChannel("Critical Shutdown failure!");
    }
    t_inShutdown = false;
    g_inShutdown = false;
}

void ChainShutdownCallback(ShutdownCallback callback)
{
    std::lock_guard<std::mutex> lock(g_chainLock);
    // Duplicates are kept: a callback chained twice runs twice.
    g_chain.push_back(callback);
}

void ClearShutdownCallbacks()
{
    std::lock_guard<std::mutex> lock(g_chainLock);
    g_chain.clear();
}

void SetEngineLogRunning(bool running)
{
    g_engineLogRunning = running;
}

} // namespace Kiln
