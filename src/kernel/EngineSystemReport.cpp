/*
 * Writes the crash report for an unhandled fault from inside a signal handler, using only fixed
 * stack buffers and the report context gathered earlier. EngineSystemExceptionFilter is the entry
 * point. It claims the process-wide one-report flag, creates the report file and reads the fault's
 * registers. Then, through one EngineReportFile, it writes a header, the system section, the
 * registers, the code bytes at the instruction pointer, a hex dump of the stack and the list of
 * mapped ELF modules. After that it writes the dump file and, unless a debugger is attached,
 * starts the crash reporter. ExceptionCodeOfSignal turns a signal into a code, and
 * ExceptionDescription turns that code into the text the header prints.
 */
#include "kernel/EngineSystemReport.h"

#include "kernel/EngineReportContext.h"
#include "kernel/EngineReportFile.h"
#include "kernel/SignalSafeFormat.h"
#include "platform/CrashDump.h"
#include "platform/DebugOutput.h"
#include "platform/Debugger.h"
#include "platform/FaultContext.h"
#include "platform/ProcessMappings.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Kiln {

namespace {

// At most 12288 bytes of stack are shown, in rows of 16 bytes printed as four 32-bit words. An
// address up to 1 MiB below the stack's low end counts as lying in its guard zone.
constexpr size_t STACK_BYTES_LIMIT = 3072 * 4;
constexpr size_t STACK_ROW_BYTES = 16;
constexpr uint64_t STACK_GUARD_REACH = 1024 * 1024;

// Set by the first call of EngineSystemExceptionFilter. Because exchange is atomic, only one of
// two threads faulting at once writes the report.
std::atomic<bool> g_reportWritten{false};

struct CodeText
{
    uint32_t code;
    const char* text;
};

// Searched from the top by ExceptionDescription, so a code listed twice would give the first
// entry's text. Every code ExceptionCodeOfSignal returns is here except EXCEPTION_CODE_ABORT.
constexpr CodeText EXCEPTION_TEXTS[] = {
    {0x40010005, "a Control-C"},
    {0x40010008, "a Control-Break"},
    {0x80000002, "a Datatype Misalignment"},
    {0x80000003, "a Breakpoint"},
    {0xC0000005, "an Access Violation"},
    {0xC0000006, "an In Page Error"},
    {0xC0000017, "a No Memory"},
    {0xC000001D, "an Illegal Instruction"},
    {0xC0000025, "a Noncontinuable Exception"},
    {0xC0000026, "an Invalid Disposition"},
    {0xC000008C, "a Array Bounds Exceeded"},
    {0xC000008D, "a Float Denormal Operand"},
    {0xC000008E, "a Float Divide by Zero"},
    {0xC000008F, "a Float Inexact Result"},
    {0xC0000090, "a Float Invalid Operation"},
    {0xC0000091, "a Float Overflow"},
    {0xC0000092, "a Float Stack Check"},
    {0xC0000093, "a Float Underflow"},
    {0xC0000094, "an Integer Divide by Zero"},
    {0xC0000095, "an Integer Overflow"},
    {0xC0000096, "a Privileged Instruction"},
    {0xC00000FD, "a Stack Overflow"},
    {0xC0000142, "a DLL Initialization Failed"},
    {0xE06D7363, "a Microsoft C++ Exception"},
};

const char* BaseName(const char* path)
{
    // A path without '/' is its own file name.
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// signal-safe. Copies `length` bytes of `text` into `out` (capacity `capacity`), cut to fit.
void CopyCut(char* out, size_t capacity, const char* text, size_t length)
{
    // capacity must be at least 1, because the terminator always takes one byte: 10 bytes into
    // capacity 8 copy 7.
    const size_t copied = length < capacity - 1 ? length : capacity - 1;
    std::memcpy(out, text, copied);
    out[copied] = '\0';
}

// The file name of the module whose mapping holds `address`; "Unknown" when none does.
void ModuleNameOf(uint64_t address, char* out, size_t capacity)
{
    // Preset so that the result stays Unknown when no mapping holds the address, or only a mapping
    // whose name is not an absolute path.
    CopyCut(out, capacity, "Unknown", 7);
    OS::ForEachMapping([&](const OS::Mapping& m) {
        if (address < m.start || address >= m.end || m.pathLength == 0 || m.path[0] != '/')
            return;
        // Walks back to just after the last '/'. For /usr/lib/libm.so.6 the name starts at libm.
        size_t nameStart = m.pathLength;
        while (nameStart > 0 && m.path[nameStart - 1] != '/')
            --nameStart;
        CopyCut(out, capacity, m.path + nameStart, m.pathLength - nameStart);
    });
}

void WriteContext(EngineReportFile& r, const OS::FaultRegisters& g)
{
    using ull = unsigned long long;
    r.Put("\r\n");
    r.Put("Context:\r\n");
    // The FaultRegisters fields are printed under x86-64 register names, three per line. Segment
    // registers and flags get 8 hex digits, the others 16.
    r.Print("RDI:    0x%016llx  RSI: 0x%016llx  RAX:   0x%016llx\r\n", ull(g.di), ull(g.si), ull(g.ax));
    r.Print("RBX:    0x%016llx  RCX: 0x%016llx  RDX:   0x%016llx\r\n", ull(g.bx), ull(g.cx), ull(g.dx));
    r.Print("RIP:    0x%016llx  RBP: 0x%016llx  SegCs: 0x%08x\r\n", ull(g.ip), ull(g.bp), g.cs);
    r.Print("EFlags: 0x%08llx  RSP: 0x%016llx  SegSs: 0x%08x\r\n", ull(g.flags), ull(g.sp), g.ss);
    r.Print("R8:     0x%016llx  R9:  0x%016llx  R10:   0x%016llx\r\n", ull(g.r[0]), ull(g.r[1]), ull(g.r[2]));
    r.Print("R11:    0x%016llx  R12: 0x%016llx  R13:   0x%016llx\r\n", ull(g.r[3]), ull(g.r[4]), ull(g.r[5]));
    r.Print("R14:    0x%016llx  R15: 0x%016llx\r\n", ull(g.r[6]), ull(g.r[7]));
}

void WriteCodeBytes(EngineReportFile& r, uint64_t ip)
{
    r.Put("\r\nBytes at CS:EIP:\r\n");
    unsigned char bytes[16];
    const size_t readable = ip != 0 ? OS::ReadOwnMemory(ip, bytes, sizeof bytes) : 0;
    for (size_t i = 0; i < sizeof bytes; ++i) {
        if (i < readable)
            r.Print("%02x ", static_cast<unsigned>(bytes[i]));
        else
            r.Put("?? ");
    }
}

void WriteStack(EngineReportFile& r, uint64_t sp, uint64_t stackLow, uint64_t stackHigh)
{
    r.Put("\r\n\r\nStack:\r\n");
    // After a stack overflow the stack pointer lies in the guard zone below the stack: the words
    // start where the stack does.
    if (stackLow != 0 && sp < stackLow && sp + STACK_GUARD_REACH >= stackLow)
        sp = stackLow;
    // Bytes from sp up to the stack's top, capped at STACK_BYTES_LIMIT. With stackHigh - sp = 100,
    // wanted is 100. With an unknown top (0), or with sp at or above the top, nothing is read.
    size_t wanted = 0;
    if (sp != 0 && stackHigh > sp)
        wanted = stackHigh - sp < STACK_BYTES_LIMIT ? static_cast<size_t>(stackHigh - sp) : STACK_BYTES_LIMIT;
    // Rounded down to whole 32-bit words, as is the count actually read, so each row holds only
    // complete words.
    wanted &= ~size_t{3};
    unsigned char stack[STACK_BYTES_LIMIT];
    const size_t readable = wanted > 0 ? OS::ReadOwnMemory(sp, stack, wanted) & ~size_t{3} : 0;
    // Example: 100 readable bytes give six full rows and a seventh with one word. That word is
    // followed by three blanks of nine spaces, so the character column still lines up.
    for (size_t row = 0; row < readable; row += STACK_ROW_BYTES) {
        const size_t rowBytes = readable - row < STACK_ROW_BYTES ? readable - row : STACK_ROW_BYTES;
        char line[160];
        size_t length = VexaUtil::FormatSignalSafe(line, sizeof line, "0x%08llx: ",
                                                   static_cast<unsigned long long>(sp + row));
        for (size_t word = 0; word < STACK_ROW_BYTES; word += 4) {
            if (word < rowBytes) {
                uint32_t value;
                // memcpy avoids an unaligned load. The word is shown in the machine's own byte
                // order.
                std::memcpy(&value, stack + row + word, 4);
                length += VexaUtil::FormatSignalSafe(line + length, sizeof line - length, "%08x ", value);
            } else {
                length += VexaUtil::FormatSignalSafe(line + length, sizeof line - length, "         ");
            }
        }
        // Bytes below 32 and the byte 127 show as '.', all others as themselves. The bound leaves
        // room for CR, LF and the terminator.
        for (size_t i = 0; i < rowBytes && length + 3 < sizeof line; ++i) {
            const unsigned char c = stack[row + i];
            line[length++] = (c < 32 || c == 127) ? '.' : static_cast<char>(c);
        }
        line[length++] = '\r';
        line[length++] = '\n';
        line[length] = '\0';
        // A row is well under Put's 1024-character cut.
        r.Put(line);
    }
    r.Put("\r\n");
}

// "libstdc++.so.6.0.30" gives 6.0.30.0; a name without a version number after ".so." gives 0.0.0.0.
void VersionFromName(const char* name, unsigned parts[4])
{
    parts[0] = parts[1] = parts[2] = parts[3] = 0;
    const char* p = std::strstr(name, ".so.");
    if (p == nullptr)
        return;
    p += 4;
    // Reads up to four dot-separated numbers after the first ".so.". Each is kept to 16 bits, so
    // 70000 becomes 4464, and any non-digit ends the version: libfoo.so.1.2 gives 1.2.0.0.
    for (int i = 0; i < 4 && *p >= '0' && *p <= '9'; ++i) {
        unsigned value = 0;
        while (*p >= '0' && *p <= '9')
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
        parts[i] = value & 0xFFFF;
        if (*p != '.')
            break;
        ++p;
    }
}

// The module being gathered: its path, the start of its first mapping and the end of its last.
// open is true while one is being gathered.
struct ModuleEntry
{
    char path[4096];
    uint64_t base = 0;
    uint64_t end = 0;
    bool open = false;
};

void WriteModule(EngineReportFile& r, int number, const ModuleEntry& m)
{
    struct stat status = {};
    // stat follows the path as it stands now. When it fails, size and time stamp print as 0 and
    // the file time as Unknown.
    const bool haveStatus = ::stat(m.path, &status) == 0;
    char fileTime[64] = "Unknown";
    if (haveStatus)
        FormatReportTime(status.st_mtime, fileTime, sizeof fileTime);
    unsigned version[4];
    VersionFromName(BaseName(m.path), version);

    r.Print("Module %d\r\n", number);
    r.Put(m.path);
    r.Put("\r\n");
    // The size runs from the first merged mapping's start to the last one's end, so any gaps
    // between them count too.
    r.Print("Image Base: 0x%08llx  Image Size: 0x%08llx\r\n", static_cast<unsigned long long>(m.base),
            static_cast<unsigned long long>(m.end - m.base));
    // An ELF file carries neither a checksum nor a link time: the file's own time stands in.
    r.Print("Checksum:   0x%08x  Time Stamp: 0x%08llx\r\n", 0u,
            static_cast<unsigned long long>(haveStatus ? status.st_mtime : 0));
    r.Print("File Size:  %-10lld  File Time:  %s\r\n", static_cast<long long>(haveStatus ? status.st_size : 0),
            fileTime);
    // Company, product and description are always empty. Both version lines come from the file
    // name.
    r.Put("Version Information:\r\n");
    r.Put("   Company:    \r\n");
    r.Put("   Product:    \r\n");
    r.Put("   FileDesc:   \r\n");
    r.Print("   FileVer:    %u.%u.%u.%u\r\n", version[0], version[1], version[2], version[3]);
    r.Print("   ProdVer:    %u.%u.%u.%u\r\n", version[0], version[1], version[2], version[3]);
    r.Put("\r\n");
}

// Every ELF file mapped into the process, in address order, from its first mapping to the end of
// its last adjacent one.
void WriteModules(EngineReportFile& r)
{
    ModuleEntry current;
    int number = 0;
    OS::ForEachMapping([&](const OS::Mapping& m) {
        // named means an absolute path short enough to be copied, with its terminator, into
        // ModuleEntry::path.
        const bool named = m.pathLength > 0 && m.path[0] == '/' && m.pathLength < sizeof(current.path);
        // A mapping of the same file that comes right after the open module's last mapping in the
        // walk extends the module.
        if (current.open && named && std::strlen(current.path) == m.pathLength &&
            std::memcmp(current.path, m.path, m.pathLength) == 0) {
            current.end = m.end;
            return;
        }
        // Any other mapping closes the open module, which is written under the next number.
        if (current.open) {
            WriteModule(r, ++number, current);
            current.open = false;
        }
        // A new module starts only at a named mapping with file offset 0 that lies above the
        // previous module's base. Its first four bytes must also be readable and hold the ELF
        // magic. So a file's later segments that follow a foreign mapping start no module of their
        // own.
        if (!named || m.offset != 0 || m.start <= current.base)
            return;
        char magic[4];
        if (OS::ReadOwnMemory(m.start, magic, 4) != 4 || std::memcmp(magic, "\x7f" "ELF", 4) != 0)
            return;
        std::memcpy(current.path, m.path, m.pathLength);
        current.path[m.pathLength] = '\0';
        current.base = m.start;
        current.end = m.end;
        current.open = true;
    });
    // The last module is still open when the walk ends.
    if (current.open)
        WriteModule(r, ++number, current);
}

} // namespace

uint32_t ExceptionCodeOfSignal(int signal, int signalCode, uint64_t faultAddress, uint64_t stackLow)
{
    switch (signal) {
    case SIGSEGV:
        // stackLow 0 means unknown and never gives a stack overflow. With stackLow 0x7f0000100000,
        // a fault at 0x7f00000ff000 (4096 bytes below) is a stack overflow, while a fault 2 MiB
        // below is an access violation.
        if (stackLow != 0 && faultAddress < stackLow && faultAddress + STACK_GUARD_REACH >= stackLow)
            return EXCEPTION_CODE_STACK_OVERFLOW;
        return EXCEPTION_CODE_ACCESS_VIOLATION;
    case SIGBUS:
        return signalCode == BUS_ADRALN ? 0x80000002 : 0xC0000006;
    case SIGILL:
        return signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
    case SIGFPE:
        // Any si_code not listed, FPE_FLTINV among them, falls to the default code.
        switch (signalCode) {
        case FPE_INTDIV:
            return 0xC0000094;
        case FPE_INTOVF:
            return 0xC0000095;
        case FPE_FLTDIV:
            return 0xC000008E;
        case FPE_FLTOVF:
            return 0xC0000091;
        case FPE_FLTUND:
            return 0xC0000093;
        case FPE_FLTRES:
            return 0xC000008F;
        case FPE_FLTSUB:
            return 0xC000008C;
        default:
            return 0xC0000090;
        }
    case SIGTRAP:
        return 0x80000003;
    case SIGINT:
        return 0x40010005;
    case SIGQUIT:
        return 0x40010008;
    // SIGABRT and every unlisted signal get EXCEPTION_CODE_ABORT. That code is not in
    // EXCEPTION_TEXTS, so its header reads "an Unknown exception type".
    default:
        return EXCEPTION_CODE_ABORT;
    }
}

const char* ExceptionDescription(uint32_t code)
{
    for (const CodeText& entry : EXCEPTION_TEXTS)
        if (entry.code == code)
            return entry.text;
    return "an Unknown exception type";
}

int EngineSystemExceptionFilter(const EngineFault& fault)
{
    // Every call after the first returns 0 at once, even when the first call could not create the
    // report.
    if (g_reportWritten.exchange(true))
        return 0;
    const EngineReportContext& context = GetEngineReportContext();
    const int fd = EngineReportFile::Create(context.reportPath);
    // Without the report file, neither the dump nor the reporter follows.
    if (fd < 0) {
        OS::OutputDebugText("Error creating exception report\r\n");
        return 0;
    }
    OS::FaultRegisters registers;
    OS::ReadFaultRegisters(fault.machineContext, registers);
    {
        // The scope ends r's life before the dump is written. Close flushes and syncs here, so the
        // destructor's second Close finds no descriptor.
        EngineReportFile r(fd);
        char module[256];
        ModuleNameOf(registers.ip, module, sizeof module);
        // Header: program name, exception text and code, the module holding the instruction
        // pointer, and cs:ip.
        r.Print("%s caused %s (0x%08x) \r\nin module %s at %04x:%08llx.\r\n\r\n", context.applicationName,
                ExceptionDescription(fault.code), fault.code, module, registers.cs,
                static_cast<unsigned long long>(registers.ip));
        // The thread name is fixed text, whichever thread faulted.
        r.Print("Exception handler called in %s.\r\n", "main thread");
        WriteSystemSection(r);
        // Only an access violation with a known address names that address. writeAccess chooses
        // between "Write to" and "Read from".
        if (fault.code == EXCEPTION_CODE_ACCESS_VIOLATION && fault.hasAddress)
            r.Print("%s location %08llx caused an access violation.\r\n",
                    registers.writeAccess ? "Write to" : "Read from",
                    static_cast<unsigned long long>(fault.faultAddress));
        WriteContext(r, registers);
        WriteCodeBytes(r, registers.ip);
        WriteStack(r, registers.sp, fault.stackLow, fault.stackHigh);
        WriteModules(r);
        r.Print("\r\n===== [end of %s] =====\r\n", ENGINE_REPORT_NAME);
        r.Close();
    }

    // The dump file is created the same way as the report. If it cannot be created, the dump is
    // skipped but the reporter still starts.
    const int dump = EngineReportFile::Create(context.dumpPath);
    if (dump >= 0) {
        OS::OutputDebugText("ExceptionHandlerDOviraDeruzi> writing minidump\r\n");
        OS::DumpContext described;
        described.signal = fault.signal;
        described.code = fault.signalCode;
        described.faultAddress = fault.faultAddress;
        described.machineContext = fault.machineContext;
        OS::WriteDump(dump, described);
        ::close(dump);
    }

    // With a debugger attached, returning 0 lets the fault reach the debugger instead of the
    // reporter.
    if (OS::IsDebuggerPresent())
        return 0;
    pid_t reporter = 0;
    // false means the reporter gets no -assert argument. The process id is not used here.
    return StartCrashReporter(false, reporter) ? 1 : 0;
}

} // namespace Kiln
