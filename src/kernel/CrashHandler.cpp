#include "kernel/CrashHandler.h"

#include "kernel/CallStack.h"
#include "kernel/ConsoleOutput.h"
#include "kernel/SyncObject.h"
#include "kernel/TextConversion.h"
#include "kernel/Trace.h"
#include "platform/ConsoleSignals.h"
#include "platform/CrashDump.h"
#include "platform/FatalSignals.h"
#include "platform/SignalSafeText.h"
#include "platform/StackWalk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <thread>
#include <ucontext.h>
#include <unistd.h>

namespace VexaUtil {

namespace {

// The library dump's fixed name; the number is part of the name, not a process id.
constexpr const char* LIBRARY_DUMP_NAME = "Zenthra-12345.dmp";
// The build the application dump names.
constexpr const char* DUMP_BUILD = "35673";
constexpr size_t DUMP_PATH_LENGTH = 256;

std::atomic<bool> g_armed{false};
std::atomic<bool> g_shutdownAllowed{true};
std::atomic<bool> g_exitRequested{false};
std::atomic<bool> g_snapshotWritten{false};
std::atomic<bool> g_applicationDumpWritten{false};

// Narrow copy of the application dump name for the signal path; empty until named.
char g_applicationDumpPath[DUMP_PATH_LENGTH] = {};
std::wstring g_applicationDumpName;

std::atomic<FatalExceptionHandler> g_fatalExceptionHandler{nullptr};
std::atomic<ConsoleCancelHook> g_consoleCancelHook{nullptr};

// The fatal signal being handled, kept for WriteApplicationDump. Written once by the signal path
// before g_haveFault is set.
std::atomic<bool> g_haveFault{false};
OS::DumpContext g_fault;
ucontext_t g_faultContext;

// signal-safe. Writes one line to the trace's standard output (the controlling pipe when a tool
// listens): ConsoleOutput writes with write(2) and poll(2) and holds SIGPIPE back, so a closed
// output cannot end the process with the wrong signal. It exists from before main.
void WriteLine(const char* text)
{
    OS::SignalSafeText<DUMP_PATH_LENGTH * 4 + 64> line;
    line.Append(text).Append('\n');
    ConsoleOutput::Get().Write(std::string_view(line.Text(), line.Length()));
}

// signal-safe. Creates the library dump under a name no file has yet and writes it. Returns the
// name it used in `path`, or false when it wrote nothing (written before, or no file).
bool WriteLibraryDump(const OS::DumpContext& context, char* path, size_t pathSize)
{
    if (g_snapshotWritten.exchange(true))
        return false;
    int fd = OS::CreateUniqueFile(LIBRARY_DUMP_NAME, path, pathSize);
    if (fd < 0)
        return false;
    OS::WriteDump(fd, context);
    ::close(fd);
    return true;
}

// signal-safe. Traces the return addresses of the calling thread as "callstack: %llx %llx ...".
void WriteRawCallStack()
{
    uint64_t frames[CALLSTACK_MAX_FRAMES];
    int count = OS::WalkStackInto(frames, CALLSTACK_MAX_FRAMES, 1);
    OS::SignalSafeText<CALLSTACK_TEXT_LIMIT + 64> text;
    text.Append("callstack: ");
    size_t prefix = text.Length();
    for (int i = 0; i < count && text.Length() - prefix < CALLSTACK_TEXT_LIMIT; ++i)
        text.AppendHex(frames[i]).Append(' ');
    WriteLine(text.Text());
}

// signal-safe. The library's reaction to a fatal signal, or the application's when it set one.
void OnFatalSignal(int signal, const siginfo_t* info, const void* machineContext)
{
    g_fault.signal = signal;
    g_fault.code = info != nullptr ? info->si_code : 0;
    g_fault.faultAddress = info != nullptr ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    if (machineContext != nullptr) {
        std::memcpy(&g_faultContext, machineContext, sizeof(g_faultContext));
        g_fault.machineContext = &g_faultContext;
    }
    g_haveFault = true;

    OS::SignalSafeText<160> line;
    line.Append("Fatal signal ").AppendDecimal(signal).Append(" (").Append(OS::SignalName(signal));
    line.Append(") at address 0x").AppendHex(g_fault.faultAddress);
    WriteLine(line.Text());

    if (FatalExceptionHandler handler = g_fatalExceptionHandler.load()) {
        handler();
        return;
    }
    char path[DUMP_PATH_LENGTH * 4];
    if (WriteLibraryDump(g_fault, path, sizeof(path))) {
        OS::SignalSafeText<sizeof(path) + 32> text;
        text.Append("CreateMiniDump: ").Append(path);
        WriteLine(text.Text());
    }
    WriteRawCallStack();
}

// Run by the C runtime at exit: an exit that did not go through the normal shutdown leaves a dump.
void ExitHook()
{
    if (!g_armed)
        return;
    Kiln::ScopedLock lock(TraceLock());
    WriteSnapshotDump();
    TraceCallStack(true);
}

bool OnConsoleEvent(int ctrlType)
{
    TraceA("Console Window event handler called for CtrlType=%d", ctrlType);
    if (ConsoleCancelHook hook = g_consoleCancelHook.load(); hook != nullptr && hook(ctrlType))
        return true;
    if (g_shutdownAllowed) {
        g_armed = false;
        return false;
    }
    g_exitRequested = true;
    if (ctrlType > OS::ConsoleCtrlC) {
        // The terminal is gone or the system asks us to end: hold the process until the normal
        // shutdown has run, then end it.
        while (!g_shutdownAllowed)
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        g_armed = false;
        return false;
    }
    return true;
}

} // namespace

void InstallCrashHandlers(bool shutdownAllowed)
{
    g_shutdownAllowed = shutdownAllowed;
    g_armed = true;
    OS::InstallFatalSignalHandler(OnFatalSignal);
    static std::once_flag exitHookRegistered;
    std::call_once(exitHookRegistered, [] { std::atexit(ExitHook); });
    OS::InstallConsoleHandler(OnConsoleEvent);
}

void DisarmCrashHandlers()
{
    g_armed = false;
    g_shutdownAllowed = true;
}

bool CrashHandlersArmed()
{
    return g_armed;
}

bool IsExitRequested()
{
    return g_exitRequested;
}

void WriteSnapshotDump()
{
    if (g_snapshotWritten)
        return;
    ucontext_t context;
    ::getcontext(&context);
    OS::DumpContext dump;
    dump.machineContext = &context;
    char path[DUMP_PATH_LENGTH * 4];
    if (WriteLibraryDump(dump, path, sizeof(path))) {
        Kiln::ScopedLock lock(TraceLock());
        TraceA("CreateMiniDump: %s", path);
    }
}

void SetApplicationDumpName(const std::wstring& prefix)
{
    std::time_t now = std::time(nullptr);
    std::tm local = {};
    ::localtime_r(&now, &local);
    wchar_t name[DUMP_PATH_LENGTH];
    std::swprintf(name, DUMP_PATH_LENGTH, L"%ls-v%s-%i.%02i.%02i-%02i.%02i.%02i.dmp", prefix.c_str(),
                  DUMP_BUILD, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec);
    name[DUMP_PATH_LENGTH - 1] = L'\0';
    g_applicationDumpName = name;
    std::string narrow = ToNarrow(g_applicationDumpName);
    narrow.resize(std::min(narrow.size(), DUMP_PATH_LENGTH - 1));
    std::memcpy(g_applicationDumpPath, narrow.c_str(), narrow.size() + 1);
}

std::wstring GetApplicationDumpName()
{
    return g_applicationDumpName;
}

bool WriteApplicationDump()
{
    if (g_applicationDumpPath[0] == '\0' || g_applicationDumpWritten.exchange(true))
        return false;
    // A new file, never an existing one or a link planted at the predictable name; a name taken
    // already gets a number.
    char claimed[DUMP_PATH_LENGTH];
    int fd = OS::CreateUniqueFile(g_applicationDumpPath, claimed, sizeof claimed);
    if (fd < 0)
        return false;
    bool written;
    if (g_haveFault) {
        written = OS::WriteDump(fd, g_fault);
    } else {
        ucontext_t context;
        ::getcontext(&context);
        OS::DumpContext dump;
        dump.machineContext = &context;
        written = OS::WriteDump(fd, dump);
    }
    ::close(fd);
    return written;
}

void SetFatalExceptionHandler(FatalExceptionHandler handler)
{
    g_fatalExceptionHandler = handler;
}

void SetConsoleCancelHook(ConsoleCancelHook hook)
{
    g_consoleCancelHook = hook;
}

} // namespace VexaUtil
