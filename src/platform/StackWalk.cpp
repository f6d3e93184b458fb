#include "platform/StackWalk.h"

#include <backtrace.h>
#include <climits>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>
#include <unwind.h>

namespace OS {

namespace {

std::mutex g_symbolLock;
int g_symbolUses = 0;
backtrace_state* g_symbolState = nullptr; // made once, never freed (libbacktrace has no free)

void IgnoreError(void*, const char*, int) {}

std::string Demangle(const char* name)
{
    if (name == nullptr)
        return {};
    int status = 0;
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || demangled == nullptr)
        return name;
    std::string result = demangled;
    std::free(demangled);
    return result;
}

std::string OwnExecutablePath()
{
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

struct LineResult
{
    bool found = false;
    std::string function;
    std::string file;
    uint32_t line = 0;
};

// libbacktrace calls this once per inlined level, innermost first; the innermost is what the
// address's line belongs to.
int OnLine(void* data, uintptr_t, const char* file, int line, const char* function)
{
    auto* result = static_cast<LineResult*>(data);
    if (result->found)
        return 0;
    if (file == nullptr && function == nullptr)
        return 0;
    result->found = true;
    result->function = Demangle(function);
    result->file = file != nullptr ? file : "";
    result->line = line > 0 ? static_cast<uint32_t>(line) : 0;
    return 0;
}

void OnSymbol(void* data, uintptr_t, const char* symbol, uintptr_t, uintptr_t)
{
    if (symbol != nullptr)
        *static_cast<std::string*>(data) = Demangle(symbol);
}

} // namespace

namespace {

struct WalkState
{
    uint64_t* frames;
    int maximum;
    int skip;
    int count;
};

_Unwind_Reason_Code OnFrame(_Unwind_Context* context, void* data)
{
    auto* walk = static_cast<WalkState*>(data);
    const uintptr_t ip = _Unwind_GetIP(context);
    if (ip == 0)
        return _URC_END_OF_STACK;
    if (walk->skip > 0) {
        --walk->skip;
        return _URC_NO_REASON;
    }
    walk->frames[walk->count++] = ip;
    return walk->count < walk->maximum ? _URC_NO_REASON : _URC_END_OF_STACK;
}

} // namespace

// The unwinder is called directly rather than through backtrace(3), which sanitisers wrap in a
// frame of their own; the frame count to skip then stays the same in every build.
__attribute__((noinline)) int WalkStackInto(uint64_t* frames, int maximum, int skip)
{
    if (maximum <= 0)
        return 0;
    // The first frame the unwinder reports is this function's own.
    WalkState walk = {frames, maximum, skip + 1, 0};
    _Unwind_Backtrace(OnFrame, &walk);
    return walk.count;
}

__attribute__((noinline)) std::vector<uint64_t> WalkStack(int maximum, int skip)
{
    std::vector<uint64_t> frames(static_cast<size_t>(maximum > 0 ? maximum : 0));
    // One more to skip: this function's own frame.
    int count = WalkStackInto(frames.data(), maximum, skip + 1);
    frames.resize(static_cast<size_t>(count));
    return frames;
}

void AcquireSymbols()
{
    std::lock_guard<std::mutex> lock(g_symbolLock);
    if (g_symbolUses++ == 0 && g_symbolState == nullptr) {
        uint64_t warmUp[4];
        WalkStackInto(warmUp, 4);
        g_symbolState = backtrace_create_state(nullptr, 1, IgnoreError, nullptr);
    }
}

void ReleaseSymbols(bool)
{
    std::lock_guard<std::mutex> lock(g_symbolLock);
    if (g_symbolUses > 0)
        --g_symbolUses;
}

std::vector<StackFrame> ResolveFrames(const std::vector<uint64_t>& addresses)
{
    AcquireSymbols();
    std::vector<StackFrame> frames;
    frames.reserve(addresses.size());
    const std::string executable = OwnExecutablePath();
    for (uint64_t address : addresses) {
        StackFrame frame;
        frame.address = address;
        // A return address points after the call; the call itself is the byte before.
        const uintptr_t pc = static_cast<uintptr_t>(address > 0 ? address - 1 : 0);
        {
            // libbacktrace's state is thread-safe, but its first read of a module is best done once.
            std::lock_guard<std::mutex> lock(g_symbolLock);
            if (g_symbolState != nullptr) {
                LineResult line;
                backtrace_pcinfo(g_symbolState, pc, OnLine, IgnoreError, &line);
                frame.function = line.function;
                frame.file = line.file;
                frame.line = line.line;
                if (frame.function.empty())
                    backtrace_syminfo(g_symbolState, pc, OnSymbol, IgnoreError, &frame.function);
            }
        }
        Dl_info info = {};
        if (::dladdr(reinterpret_cast<void*>(pc), &info) != 0) {
            // The program itself comes back under the name it was started with, perhaps relative;
            // libraries always have their full path.
            if (info.dli_fname != nullptr && info.dli_fname[0] == '/')
                frame.module = info.dli_fname;
            if (frame.function.empty() && info.dli_sname != nullptr)
                frame.function = Demangle(info.dli_sname);
        }
        if (frame.module.empty())
            frame.module = executable;
        frames.push_back(std::move(frame));
    }
    ReleaseSymbols(true);
    return frames;
}

} // namespace OS
