#include "kernel/Trace.h"

#include "kernel/ConsoleOutput.h"
#include "kernel/TextConversion.h"
#include "kernel/VexaSystemLogObserver.h"
#include "platform/DebugOutput.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace VexaUtil {

namespace {

constexpr size_t FIRST_CAPACITY = 4096;
constexpr size_t LAST_CAPACITY = 65536;

std::atomic<TraceSystemLogWriter> g_systemLogWriter{nullptr};

template <typename Char> bool IsFlagWidthOrPrecision(Char c)
{
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '.' || c == '*' || (c >= '0' && c <= '9');
}

// Rewrites a format written for the Windows C runtime for this C library. There "%s" and "%c" take
// the format's own width of text and "%S"/"%C" the other; here only "%ls"/"%lc" take wide text.
// `wide` tells whether the format is a wide one.
template <typename Char> std::basic_string<Char> PortableFormat(const Char* format, bool wide)
{
    std::basic_string<Char> out;
    for (const Char* p = format; *p != 0; ++p) {
        out += *p;
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%') {
            out += *p;
            continue;
        }
        // Flags, width, precision.
        while (*p != 0 && IsFlagWidthOrPrecision(*p)) {
            out += *p;
            ++p;
        }
        if (*p == 0)
            break;
        // Length: the Windows-only ones first.
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            out += 'l';
            out += 'l';
            p += 2;
            continue;
        }
        if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            p += 2;
            continue;
        }
        if ((*p == 'h' || *p == 'w' || *p == 'l') &&
            (p[1] == 's' || p[1] == 'c' || p[1] == 'S' || p[1] == 'C')) {
            // "h": narrow, "l"/"w": wide, whatever the format's width.
            if (*p != 'h')
                out += 'l';
            out += static_cast<Char>(p[1] == 'S' || p[1] == 's' ? 's' : 'c');
            ++p;
            continue;
        }
        if (*p == 's' || *p == 'c' || *p == 'S' || *p == 'C') {
            const bool upper = *p == 'S' || *p == 'C';
            // Lower case takes the format's own width, upper case the other one.
            if (wide != upper)
                out += 'l';
            out += static_cast<Char>(upper ? *p - 'A' + 'a' : *p);
            continue;
        }
        out += *p;
    }
    return out;
}

std::string FormatNarrow(const char* format, va_list args)
{
    const std::string portable = PortableFormat(format, false);
    std::vector<char> buffer(FIRST_CAPACITY);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        const int length = std::vsnprintf(buffer.data(), buffer.size(), portable.c_str(), copy);
        va_end(copy);
        if (length < 0)
            return std::string();
        if (static_cast<size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(length));
        if (buffer.size() >= LAST_CAPACITY)
            return std::string(buffer.data(), LAST_CAPACITY - 1);
        buffer.assign(buffer.size() * 2, '\0');
    }
}

std::wstring FormatWide(const wchar_t* format, va_list args)
{
    const std::wstring portable = PortableFormat(format, true);
    std::vector<wchar_t> buffer(FIRST_CAPACITY);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        const int length = std::vswprintf(buffer.data(), buffer.size(), portable.c_str(), copy);
        va_end(copy);
        if (length >= 0)
            return std::wstring(buffer.data(), static_cast<size_t>(length));
        if (buffer.size() >= LAST_CAPACITY) {
            // The C library fills the buffer up to its last place before it gives up.
            return std::wstring(buffer.data(), wcsnlen(buffer.data(), LAST_CAPACITY - 1));
        }
        buffer.assign(buffer.size() * 2, L'\0');
    }
}

} // namespace

Kiln::CriticalSection& TraceLock()
{
    // Never destroyed: traces may come from static destructors and from threads still running at exit.
    static Kiln::CriticalSection* g_traceLock = new Kiln::CriticalSection;
    return *g_traceLock;
}

void SetTraceSystemLogWriter(TraceSystemLogWriter writer)
{
    g_systemLogWriter.store(writer);
}

void TraceWrite(uint32_t targets, const std::string& text)
{
    Kiln::ScopedLock lock(TraceLock());
    if ((targets & TraceSystemLog) != 0) {
        if (TraceSystemLogWriter writer = g_systemLogWriter.load())
            writer(text + "\r\n");
    }
    const std::string line = text + "\n";
    if ((targets & TraceDebugger) != 0)
        OS::OutputDebugText(line);
    if ((targets & TraceStdOut) != 0)
        ConsoleOutput::Get().Write(line);
    if ((targets & TraceObservers) != 0)
        NotifyObservers(ToWide(line));
}

void Trace(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::wstring text = FormatWide(format, args);
    va_end(args);
    TraceWrite(TraceAll, ToNarrow(text));
}

void TraceA(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = FormatNarrow(format, args);
    va_end(args);
    TraceWrite(TraceAll, text);
}

void TraceTo(uint32_t targets, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::wstring text = FormatWide(format, args);
    va_end(args);
    TraceWrite(targets, ToNarrow(text));
}

void TraceToA(uint32_t targets, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = FormatNarrow(format, args);
    va_end(args);
    TraceWrite(targets, text);
}

} // namespace VexaUtil
