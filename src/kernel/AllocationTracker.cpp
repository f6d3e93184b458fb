#include "kernel/AllocationTracker.h"

#include "platform/DebugOutput.h"
#include "platform/StackWalk.h"
#include "platform/ThreadId.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace VexaUtil {

namespace {

// Busy marker states besides a thread id (0: no thread inside the tracker). The thread ids of
// OS::GetCurrentThreadId stay far below both.
constexpr uint32_t NOT_BUILT = 0xFFFFFFFF;
constexpr uint32_t DESTROYED = 0xFFFFFFFE;

std::atomic<uint32_t> g_allocationBusy{NOT_BUILT};

// Blocks handed out before the tracker was built, so that their later release can be told from a
// block released twice or never allocated. Constant-initialised: usable before any constructor.
// Blocks beyond its capacity are not remembered; their release is reported and they stay allocated.
constexpr size_t EARLY_BLOCK_CAPACITY = 8192;
std::atomic_flag g_earlyLock = ATOMIC_FLAG_INIT;
uintptr_t g_earlyBlocks[EARLY_BLOCK_CAPACITY];
size_t g_earlyCount = 0;

class EarlyLock
{
public:
    EarlyLock()
    {
        while (g_earlyLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~EarlyLock() { g_earlyLock.clear(std::memory_order_release); }
};

void RememberEarlyBlock(void* block)
{
    EarlyLock lock;
    if (g_earlyCount < EARLY_BLOCK_CAPACITY)
        g_earlyBlocks[g_earlyCount++] = reinterpret_cast<uintptr_t>(block);
}

// Forgets the block; true when it was one of the early blocks.
bool TakeEarlyBlock(void* block)
{
    EarlyLock lock;
    for (size_t i = 0; i < g_earlyCount; ++i) {
        if (g_earlyBlocks[i] == reinterpret_cast<uintptr_t>(block)) {
            g_earlyBlocks[i] = g_earlyBlocks[--g_earlyCount];
            return true;
        }
    }
    return false;
}

void* SystemAllocate(size_t size, size_t alignment)
{
    if (size == 0)
        size = 1;
    if (alignment <= alignof(std::max_align_t))
        return std::malloc(size);
    void* block = nullptr;
    return ::posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

enum class Guard : uint8_t { None, After, Before };

struct AllocationRecord
{
    size_t size = 0;
    size_t alignment = 0; // as asked; 0 for the default
    uint32_t threadId = 0;
    Guard guard = Guard::None;
    int frameCount = 0;
    uint64_t frames[ALLOCATION_STACK_FRAMES] = {};
};

// Call sites of the report: size, then the frames, then the thread.
bool SiteBefore(const AllocationRecord* a, const AllocationRecord* b)
{
    if (a->size != b->size)
        return a->size < b->size;
    if (!std::equal(a->frames, a->frames + a->frameCount, b->frames, b->frames + b->frameCount))
        return std::lexicographical_compare(a->frames, a->frames + a->frameCount, b->frames,
                                            b->frames + b->frameCount);
    return a->threadId < b->threadId;
}

bool SameSite(const AllocationRecord* a, const AllocationRecord* b)
{
    return !SiteBefore(a, b) && !SiteBefore(b, a);
}

// The frames of a recorded stack: 0 the tracker, 1 TrackedAllocate or TrackedRelease, 2 the
// operator, 3 the code that called the operator.
constexpr int CALLER_FRAME = 3;

class AllocationTracker
{
public:
    AllocationTracker()
    {
        m_pageSize = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        // A child forked while another thread is inside the tracker would find its lock held forever.
        ::pthread_atfork([] { Instance().m_lock.lock(); }, [] { Instance().m_lock.unlock(); },
                         [] { Instance().m_lock.unlock(); });
        g_allocationBusy = 0;
    }

    ~AllocationTracker()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        g_allocationBusy = OS::GetCurrentThreadId();
        ReportLeaks();
        m_live.clear();
        m_runTime.clear();
        // Blocks released from now on (by later static destructors) go straight back to the system.
        g_allocationBusy = DESTROYED;
    }

    static AllocationTracker& Instance();

    __attribute__((noinline)) void* Allocate(size_t size, size_t alignment)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (g_allocationBusy == DESTROYED)
            return SystemAllocate(size, alignment);
        BusyMark busy;
        AllocationRecord record;
        record.size = size;
        record.alignment = alignment;
        record.guard = m_guardPages ? (m_guardBefore ? Guard::Before : Guard::After) : Guard::None;
        void* block = nullptr;
        if (record.guard != Guard::None)
            block = GuardedAllocate(record);
        if (block == nullptr) {
            record.guard = Guard::None;
            block = SystemAllocate(size, alignment);
        }
        if (block == nullptr)
            return nullptr;
        record.threadId = OS::GetCurrentThreadId();
        // Frame 0 is this function (see CALLER_FRAME).
        record.frameCount = OS::WalkStackInto(record.frames, ALLOCATION_STACK_FRAMES);
        try {
            m_live[reinterpret_cast<uintptr_t>(block)] = record;
            if (m_runTimeTracking)
                m_runTime[reinterpret_cast<uintptr_t>(block)] = record;
        } catch (...) {
            m_live.erase(reinterpret_cast<uintptr_t>(block));
            SystemRelease(block, record);
            return nullptr;
        }
        return block;
    }

    __attribute__((noinline)) void Release(void* block)
    {
        bool freeEarlyBlock = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (g_allocationBusy == DESTROYED) {
                std::free(block);
                return;
            }
            BusyMark busy;
            auto found = m_live.find(reinterpret_cast<uintptr_t>(block));
            if (found != m_live.end()) {
                const AllocationRecord record = found->second;
                m_live.erase(found);
                if (m_runTimeTracking && m_runTimeRelease)
                    m_runTime.erase(reinterpret_cast<uintptr_t>(block));
                SystemRelease(block, record);
                return;
            }
            freeEarlyBlock = TakeEarlyBlock(block);
        }
        // Reported outside the lock: resolving symbols takes the symbol engine's lock, and a thread
        // that holds that one may be waiting for ours to allocate.
        if (HasReader()) {
            uint64_t frames[ALLOCATION_STACK_FRAMES];
            if (OS::WalkStackInto(frames, ALLOCATION_STACK_FRAMES) > CALLER_FRAME) {
                const std::vector<OS::StackFrame> symbols = OS::ResolveFrames(
                    std::vector<uint64_t>(frames + CALLER_FRAME, frames + CALLER_FRAME + 1));
                Output("%s(%d): unknown memory block starting at %p freed.\n", symbols[0].file.c_str(),
                       static_cast<int>(symbols[0].line), block);
            } else {
                Output("Unknown location: Unknown memory block starting at %p freed.\n", block);
            }
        }
        if (freeEarlyBlock)
            std::free(block);
    }

    void SetRunTimeTracking(bool on) { m_runTimeTracking = on; }
    void SetRunTimeRelease(bool on) { m_runTimeRelease = on; }
    void SetGuardPages(bool on, bool before)
    {
        m_guardBefore = before;
        m_guardPages = on;
    }
    void SetCallback(AllocationReportCallback callback) { m_callback = callback; }

private:
    // Marks the calling thread as the one inside the tracker (its own allocations then bypass it)
    // for as long as it holds the lock.
    class BusyMark
    {
    public:
        BusyMark() { g_allocationBusy.exchange(OS::GetCurrentThreadId()); }
        ~BusyMark() { g_allocationBusy.exchange(0); }
    };

    size_t GuardedLength(const AllocationRecord& record, size_t& rounded) const
    {
        const size_t alignment = std::max<size_t>(record.alignment, 16);
        rounded = (std::max<size_t>(record.size, 1) + alignment - 1) / alignment * alignment;
        // Behind the block: 4 bytes in front of it hold its offset in the region.
        const size_t data = record.guard == Guard::After ? rounded + sizeof(uint32_t) : rounded;
        return (data + m_pageSize - 1) / m_pageSize * m_pageSize + m_pageSize;
    }

    void* GuardedAllocate(const AllocationRecord& record) const
    {
        if (record.alignment > m_pageSize || record.size > UINT32_MAX - 2 * m_pageSize)
            return nullptr;
        size_t rounded = 0;
        const size_t length = GuardedLength(record, rounded);
        void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return nullptr;
        auto* region = static_cast<uint8_t*>(mapped);
        if (record.guard == Guard::Before) {
            ::mprotect(region, m_pageSize, PROT_READ);
            return region + m_pageSize;
        }
        uint8_t* guard = region + length - m_pageSize;
        ::mprotect(guard, m_pageSize, PROT_READ);
        uint8_t* block = guard - rounded;
        const auto offset = static_cast<uint32_t>(block - region);
        std::copy(reinterpret_cast<const uint8_t*>(&offset), reinterpret_cast<const uint8_t*>(&offset + 1),
                  block - sizeof(offset));
        return block;
    }

    void SystemRelease(void* block, const AllocationRecord& record) const
    {
        if (record.guard == Guard::None) {
            std::free(block);
            return;
        }
        size_t rounded = 0;
        const size_t length = GuardedLength(record, rounded);
        auto* start = static_cast<uint8_t*>(block);
        if (record.guard == Guard::Before) {
            ::munmap(start - m_pageSize, length);
            return;
        }
        uint32_t offset = 0;
        std::copy(start - sizeof(offset), start, reinterpret_cast<uint8_t*>(&offset));
        ::munmap(start - offset, length);
    }

    bool HasReader() const { return m_callback.load() != nullptr || OS::DebugOutputHasReader(); }

    // Every report line: formatted into one buffer of 1024 characters, written to the debugger
    // output and handed to the callback.
    __attribute__((format(printf, 2, 3))) void Output(const char* format, ...) const
    {
        char line[1024];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(line, sizeof(line), format, arguments);
        va_end(arguments);
        OS::OutputDebugText(line);
        if (AllocationReportCallback callback = m_callback.load())
            callback(line);
    }

    // One section of the report: the records grouped by call site, in site order. `one` and `many`
    // name the blocks of a site (file, line, [count,] size, thread id), `unknown` a site without a
    // caller frame (count, size). Returns the number of sites.
    size_t OutputSites(const std::map<uintptr_t, AllocationRecord>& records, const char* one,
                       const char* many, const char* unknown) const
    {
        std::vector<const AllocationRecord*> sorted;
        sorted.reserve(records.size());
        for (const auto& entry : records)
            sorted.push_back(&entry.second);
        std::sort(sorted.begin(), sorted.end(), SiteBefore);
        size_t sites = 0;
        for (size_t first = 0; first < sorted.size();) {
            size_t end = first + 1;
            while (end < sorted.size() && SameSite(sorted[first], sorted[end]))
                ++end;
            const AllocationRecord& site = *sorted[first];
            const auto count = static_cast<int>(end - first);
            ++sites;
            first = end;
            if (site.frameCount <= CALLER_FRAME) {
                Output(unknown, count, site.size);
                continue;
            }
            const std::vector<OS::StackFrame> symbols = OS::ResolveFrames(
                std::vector<uint64_t>(site.frames + CALLER_FRAME, site.frames + site.frameCount));
            const char* file = symbols[0].file.c_str();
            const auto line = static_cast<int>(symbols[0].line);
            if (count == 1 && one != nullptr)
                Output(one, file, line, site.size, site.threadId);
            else
                Output(many, file, line, count, site.size, site.threadId);
            for (size_t i = 1; i < symbols.size(); ++i)
                Output("%s(%d): Called from.\n", symbols[i].file.c_str(), static_cast<int>(symbols[i].line));
            Output("\n");
        }
        return sites;
    }

    // At exit, under the lock, with this thread marked busy: the report's own allocations are not
    // tracked.
    void ReportLeaks() const
    {
        if (!HasReader())
            return;
        Output("\n\n>>>>>>>>>> DEBUG ALLOCATION >>>>>>>>>>\n\n");
        size_t sites =
            OutputSites(m_live, "%s(%d): 1 memory block of size %zu was never freed (thread id %u).\n",
                        "%s(%d): %d memory blocks of size %zu were never freed (thread id %u).\n",
                        "Unknown location: %d memory blocks of size %zu were never freed.\n\n");
        Output("\n\nA total of %zu leaks at %zu locations.\n", m_live.size(), sites);
        if (!m_runTime.empty()) {
            Output("\n\n----------- RUN-TIME ALLOCATIONS ------------\n\n");
            sites = OutputSites(
                m_runTime, nullptr, "%s(%d): %d memory blocks of size %zu were allocated at run-time.\n",
                "Unknown location: %d memory blocks of size %zu were allocated at run-time.\n\n");
            Output("\n\nA total of %zu run-time allocation at %zu locations.\n", m_runTime.size(), sites);
        }
        Output("\n\n<<<<<<<<<< DEBUG ALLOCATION <<<<<<<<<<\n\n");
    }

    std::map<uintptr_t, AllocationRecord> m_live;
    std::map<uintptr_t, AllocationRecord> m_runTime;
    size_t m_pageSize = 4096;
    std::atomic<bool> m_guardPages{false};
    std::atomic<bool> m_guardBefore{false};
    std::atomic<bool> m_runTimeTracking{false};
    std::atomic<bool> m_runTimeRelease{false};
    std::mutex m_lock;
    std::atomic<AllocationReportCallback> m_callback{nullptr};
};

// Built before every other static object of the program and so destroyed after them: the leak
// report sees what the whole program left behind.
__attribute__((init_priority(101))) AllocationTracker g_allocationTracker;

AllocationTracker& AllocationTracker::Instance()
{
    return g_allocationTracker;
}

bool SystemOnly()
{
    const uint32_t busy = g_allocationBusy.load();
    return busy == NOT_BUILT || busy == DESTROYED || busy == OS::GetCurrentThreadId();
}

} // namespace

__attribute__((noinline)) void* TrackedAllocate(size_t size, size_t alignment)
{
    if (SystemOnly()) {
        void* block = SystemAllocate(size, alignment);
        if (block != nullptr && g_allocationBusy.load() == NOT_BUILT)
            RememberEarlyBlock(block);
        return block;
    }
    return g_allocationTracker.Allocate(size, alignment);
}

__attribute__((noinline)) void TrackedRelease(void* block)
{
    if (block == nullptr)
        return;
    if (SystemOnly()) {
        if (g_allocationBusy.load() == NOT_BUILT)
            TakeEarlyBlock(block);
        std::free(block);
        return;
    }
    g_allocationTracker.Release(block);
}

void SetRunTimeTracking(bool on)
{
    g_allocationTracker.SetRunTimeTracking(on);
}

void SetRunTimeRelease(bool on)
{
    g_allocationTracker.SetRunTimeRelease(on);
}

void SetGuardPages(bool on, bool before)
{
    g_allocationTracker.SetGuardPages(on, before);
}

void SetAllocationReportCallback(AllocationReportCallback callback)
{
    g_allocationTracker.SetCallback(callback);
}

} // namespace VexaUtil
