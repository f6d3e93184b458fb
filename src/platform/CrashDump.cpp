/*
 * Writes a binary crash dump to a descriptor from inside a signal handler. The dump has a fixed
 * header, then sections for registers, loaded modules, raw stack words and walked frames, each led
 * by a type, a count and a byte length, and finally an end section. All output goes through
 * DumpOutput, which buffers on the stack and records a write failure instead of stopping. The
 * module table is built in a static buffer first so that its length can lead its section.
 * CreateUniqueFile claims a new file name for a dump by inserting _2, _3 and so on before the
 * extension.
 */
#include "platform/CrashDump.h"

#include "platform/ProcessMappings.h"
#include "platform/SignalSafeText.h"
#include "platform/StackWalk.h"
#include "platform/SystemSummary.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace OS {

namespace {

// The stack section is capped at 8192 words, which is 64 KiB.
constexpr size_t MAX_STACK_WORDS = 8192;
constexpr int MAX_FRAMES = 64;

// signal-safe. Collects output in a buffer on the caller's stack and writes it in pieces.
class DumpOutput
{
public:
    explicit DumpOutput(int fd) : m_fd(fd) {}

    void Put(const void* data, size_t size)
    {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            // Data is written only when the buffer is full or on Flush, so writes go out in pieces
            // of at most 2048 bytes.
            if (m_used == sizeof(m_buffer))
                Flush();
            size_t n = size < sizeof(m_buffer) - m_used ? size : sizeof(m_buffer) - m_used;
            std::memcpy(m_buffer + m_used, p, n);
            m_used += n;
            p += n;
            size -= n;
        }
    }
    void PutU8(uint8_t v) { Put(&v, 1); }
    // Values are written least significant byte first, whatever the host order; for example,
    // 0x1234 is written as 34 12.
    void PutU16(uint16_t v)
    {
        uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        Put(b, 2);
    }
    void PutU32(uint32_t v)
    {
        uint8_t b[4];
        for (int i = 0; i < 4; ++i)
            b[i] = static_cast<uint8_t>(v >> (8 * i));
        Put(b, 4);
    }
    void PutU64(uint64_t v)
    {
        uint8_t b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<uint8_t>(v >> (8 * i));
        Put(b, 8);
    }
    void PutSectionHead(uint32_t type, uint32_t count, uint64_t length)
    {
        PutU32(type);
        PutU32(count);
        PutU64(length);
    }
    // Once a write has failed, m_failed stays set; later flushes still write but keep returning
    // false.
    bool Flush()
    {
        if (m_used > 0 && !WriteAll(m_fd, m_buffer, m_used))
            m_failed = true;
        m_used = 0;
        return !m_failed;
    }
    bool Failed() const { return m_failed; }

private:
    int m_fd;
    char m_buffer[2048];
    size_t m_used = 0;
    bool m_failed = false;
};

// The module table is built before its section is written, so that the section's length is known.
// One static buffer serves every writer; a writer that finds it busy writes an empty table.
char g_moduleTable[256 * 1024];
// WriteDump claims the buffer with test_and_set. A concurrent writer that finds it set writes a
// module section with count 0 and length 0.
std::atomic_flag g_moduleTableBusy = ATOMIC_FLAG_INIT;

struct StackRange
{
    uint64_t start = 0;
    uint64_t words = 0;
};

// signal-safe.
uint64_t StackPointerOf(const ucontext_t* uc)
{
#if defined(__x86_64__)
    return static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return uc->uc_mcontext.sp;
#else
    (void)uc;
    // On other architectures the stack pointer is 0, so the stack section holds no words.
    return 0;
#endif
}

// signal-safe.
void WriteRegisters(DumpOutput& out, const ucontext_t* uc)
{
    struct Register
    {
        const char* name;
        uint64_t value;
    };
    // 40 entries hold the 18 x86-64 registers or the 34 AArch64 ones.
    Register regs[40];
    uint32_t count = 0;
#if defined(__x86_64__)
    static constexpr struct
    {
        const char* name;
        int index;
    } x86[] = {{"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX},   {"rdx", REG_RDX}, {"rsi", REG_RSI},
               {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP},   {"r8", REG_R8},   {"r9", REG_R9},
               {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12},   {"r13", REG_R13}, {"r14", REG_R14},
               {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL}};
    if (uc != nullptr)
        for (const auto& r : x86)
            regs[count++] = {r.name, static_cast<uint64_t>(uc->uc_mcontext.gregs[r.index])};
#elif defined(__aarch64__)
    static constexpr const char* names[31] = {"x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",
                                              "x8",  "x9",  "x10", "x11", "x12", "x13", "x14", "x15",
                                              "x16", "x17", "x18", "x19", "x20", "x21", "x22", "x23",
                                              "x24", "x25", "x26", "x27", "x28", "x29", "x30"};
    if (uc != nullptr) {
        for (int i = 0; i < 31; ++i)
            regs[count++] = {names[i], uc->uc_mcontext.regs[i]};
        regs[count++] = {"sp", uc->uc_mcontext.sp};
        regs[count++] = {"pc", uc->uc_mcontext.pc};
        regs[count++] = {"pstate", uc->uc_mcontext.pstate};
    }
#else
    (void)uc;
#endif
    // Each entry is 16 bytes: an 8-byte name and an 8-byte value. Without a machine context, the
    // count is 0.
    out.PutSectionHead(DumpSectionRegisters, count, count * 16ull);
    for (uint32_t i = 0; i < count; ++i) {
        char name[8] = {};
        // Names are cut to 7 characters and zero-padded, so each 8-byte name field ends in a NUL.
        for (int k = 0; k < 7 && regs[i].name[k] != '\0'; ++k)
            name[k] = regs[i].name[k];
        out.Put(name, 8);
        out.PutU64(regs[i].value);
    }
}

// signal-safe. Reads one word of a thread's stack. Not instrumented: the sanitiser would take the
// guard zones it keeps between a frame's variables for overruns.
__attribute__((no_sanitize_address)) uint64_t ReadStackWord(const uint64_t* word)
{
    return *word;
}

} // namespace

bool WriteDump(int fd, const DumpContext& context)
{
    const auto* uc = static_cast<const ucontext_t*>(context.machineContext);
    DumpOutput out(fd);

    out.Put(DUMP_MAGIC, sizeof(DUMP_MAGIC));
    out.PutU32(DUMP_VERSION);
    out.PutU32(DUMP_HEADER_SIZE);
    out.PutU32(static_cast<uint32_t>(context.signal));
    out.PutU32(static_cast<uint32_t>(context.code));
    out.PutU64(context.faultAddress);
    out.PutU32(static_cast<uint32_t>(::getpid()));
    out.PutU32(static_cast<uint32_t>(::syscall(SYS_gettid)));
    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    out.PutU64(static_cast<uint64_t>(now.tv_sec));
    out.PutU32(MachineNumber());
    out.PutU32(0);
    out.PutU64(0);

    WriteRegisters(out, uc);

    // Modules, and on the same pass the readable mapping that holds the stack pointer.
    const uint64_t sp = uc != nullptr ? StackPointerOf(uc) : 0;
    StackRange stack;
    size_t tableLength = 0;
    uint32_t moduleCount = 0;
    const bool haveTable = !g_moduleTableBusy.test_and_set(std::memory_order_acquire);
    ForEachMapping([&](const Mapping& m) {
        // Protection bit 1 marks a readable mapping. The stack runs from sp to the mapping's end;
        // for example, sp 0x7000 and end 0x9000 give 0x2000 / 8 = 1024 words.
        if (sp != 0 && sp >= m.start && sp < m.end && (m.protection & 1) != 0) {
            stack.start = sp;
            uint64_t words = (m.end - sp) / 8;
            stack.words = words < MAX_STACK_WORDS ? words : MAX_STACK_WORDS;
        }
        // Only mappings whose path starts with '/' become modules; mappings without a path or with
        // a name like "[stack]" are skipped.
        if (!haveTable || m.pathLength == 0 || m.path[0] != '/')
            return;
        // The path length is stored in two bytes, so longer paths are cut to 0xFFFF bytes.
        size_t pathLength = m.pathLength > 0xFFFF ? 0xFFFF : m.pathLength;
        // Each entry holds start, end and offset (8 bytes each), a protection byte, a 2-byte
        // length and the path; "/lib/x.so" gives 24 + 1 + 2 + 9 = 36 bytes.
        size_t entry = 8 * 3 + 1 + 2 + pathLength;
        // A mapping that no longer fits is left out, but a later, shorter one may still fit.
        if (tableLength + entry > sizeof(g_moduleTable))
            return;
        char* p = g_moduleTable + tableLength;
        for (uint64_t v : {m.start, m.end, m.offset}) {
            for (int i = 0; i < 8; ++i)
                *p++ = static_cast<char>(v >> (8 * i));
        }
        *p++ = static_cast<char>(m.protection);
        *p++ = static_cast<char>(pathLength);
        *p++ = static_cast<char>(pathLength >> 8);
        std::memcpy(p, m.path, pathLength);
        tableLength += entry;
        ++moduleCount;
    });
    out.PutSectionHead(DumpSectionModules, moduleCount, tableLength);
    // When the buffer was busy, tableLength is 0 and nothing is read from it.
    out.Put(g_moduleTable, tableLength);
    if (haveTable)
        g_moduleTableBusy.clear(std::memory_order_release);

    // The length adds 8 bytes for the start address written before the words.
    out.PutSectionHead(DumpSectionStack, static_cast<uint32_t>(stack.words), 8 + stack.words * 8);
    out.PutU64(stack.start);
    // The words are read straight from the stack: the mapping is readable and outlives this call
    // (it belongs to the faulting thread, which is waiting in this handler or is this thread).
    const auto* word = reinterpret_cast<const uint64_t*>(stack.start);
    for (uint64_t i = 0; i < stack.words; ++i)
        out.PutU64(ReadStackWord(word + i));

    uint64_t frames[MAX_FRAMES];
    const int frameCount = WalkStackInto(frames, MAX_FRAMES);
    out.PutSectionHead(DumpSectionFrames, static_cast<uint32_t>(frameCount), frameCount * 8ull);
    for (int i = 0; i < frameCount; ++i)
        out.PutU64(frames[i]);

    out.PutSectionHead(DumpSectionEnd, 0, 0);
    // Returns false if any piece of the dump failed to write.
    return out.Flush() && !out.Failed();
}

int CreateUniqueFile(const char* name, char* claimed, size_t claimedSize)
{
    // Split at the last "." of the last path component.
    size_t length = std::strlen(name);
    size_t dot = length;
    // The backward scan stops at '/', so a dot in a folder name is ignored. "dir/core.dmp" becomes
    // "dir/core_2.dmp", and "core" (no dot) becomes "core_2".
    for (size_t i = length; i > 0; --i) {
        if (name[i - 1] == '/')
            break;
        if (name[i - 1] == '.') {
            dot = i - 1;
            break;
        }
    }
    for (int attempt = 1; attempt <= 10000; ++attempt) {
        SignalSafeText<4096> candidate;
        if (attempt == 1) {
            candidate.Append(name);
        } else {
            for (size_t i = 0; i < dot; ++i)
                candidate.Append(name[i]);
            candidate.Append('_').AppendDecimal(attempt).Append(name + dot);
        }
        // The candidate name plus its NUL must fit in `claimed`; otherwise this returns -1 without
        // creating anything.
        if (candidate.Length() + 1 > claimedSize)
            return -1;
        // O_EXCL claims the name in one step, and O_NOFOLLOW refuses a symbolic link at the final
        // name.
        int fd = ::open(candidate.Text(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            std::memcpy(claimed, candidate.Text(), candidate.Length() + 1);
            return fd;
        }
        // Any error other than "name taken" ends the search.
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

} // namespace OS
