#include "platform/FaultContext.h"

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

namespace OS {

bool ReadFaultRegisters(const void* machineContext, FaultRegisters& out)
{
    out = FaultRegisters();
    if (machineContext == nullptr)
        return false;
    const auto* uc = static_cast<const ucontext_t*>(machineContext);
#if defined(__x86_64__)
    const greg_t* g = uc->uc_mcontext.gregs;
    auto u = [](greg_t value) { return static_cast<uint64_t>(value); };
    out.di = u(g[REG_RDI]);
    out.si = u(g[REG_RSI]);
    out.ax = u(g[REG_RAX]);
    out.bx = u(g[REG_RBX]);
    out.cx = u(g[REG_RCX]);
    out.dx = u(g[REG_RDX]);
    out.ip = u(g[REG_RIP]);
    out.bp = u(g[REG_RBP]);
    out.sp = u(g[REG_RSP]);
    out.flags = u(g[REG_EFL]);
    // cs, gs and fs share one word; the kernel keeps ss in its top 16 bits.
    const uint64_t segments = u(g[REG_CSGSFS]);
    out.cs = static_cast<uint32_t>(segments & 0xFFFF);
    out.ss = static_cast<uint32_t>((segments >> 48) & 0xFFFF);
    const int extra[8] = {REG_R8, REG_R9, REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
    for (int i = 0; i < 8; ++i)
        out.r[i] = u(g[extra[i]]);
    // Bit 1 of the page-fault error code: the access was a write.
    out.writeAccess = (u(g[REG_ERR]) & 2) != 0;
#elif defined(__aarch64__)
    out.ip = uc->uc_mcontext.pc;
    out.sp = uc->uc_mcontext.sp;
    out.bp = uc->uc_mcontext.regs[29];
    out.flags = uc->uc_mcontext.pstate;
#else
    (void)uc;
#endif
    return true;
}

namespace {

// Where process_vm_readv is refused (a sandbox's system-call filter), the kernel still copies
// memory into a pipe for write(2) and answers EFAULT for an unreadable source.
ssize_t ReadThroughPipe(uint64_t from, char* to, size_t length)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    size_t done = 0;
    while (done < length) {
        const size_t piece = length - done < 4096 ? length - done : 4096;
        const ssize_t written = ::write(ends[1], reinterpret_cast<const void*>(from + done), piece);
        if (written <= 0)
            break;
        const ssize_t got = ::read(ends[0], to + done, static_cast<size_t>(written));
        if (got != written)
            break;
        done += static_cast<size_t>(got);
    }
    ::close(ends[0]);
    ::close(ends[1]);
    return static_cast<ssize_t>(done);
}

} // namespace

size_t ReadOwnMemory(uint64_t address, void* buffer, size_t size)
{
    // One call for the whole range first; when part of it is unreadable the kernel may stop short
    // or refuse, so read the rest a byte at a time to find where readable memory ends.
    auto readRange = [&](uint64_t from, char* to, size_t length) -> ssize_t {
        struct iovec local = {to, length};
        struct iovec remote = {reinterpret_cast<void*>(from), length};
        const ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
        if (n < 0 && errno != EFAULT)
            return ReadThroughPipe(from, to, length);
        return n;
    };
    char* out = static_cast<char*>(buffer);
    const ssize_t whole = readRange(address, out, size);
    if (whole == static_cast<ssize_t>(size))
        return size;
    size_t done = whole > 0 ? static_cast<size_t>(whole) : 0;
    while (done < size && readRange(address + done, out + done, 1) == 1)
        ++done;
    return done;
}

bool CurrentThreadStack(uint64_t& low, uint64_t& high)
{
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) != 0)
        return false;
    void* base = nullptr;
    size_t size = 0;
    const bool known = ::pthread_attr_getstack(&attributes, &base, &size) == 0;
    ::pthread_attr_destroy(&attributes);
    if (!known)
        return false;
    low = reinterpret_cast<uint64_t>(base);
    high = low + size;
    return true;
}

} // namespace OS
