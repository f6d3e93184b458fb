// A small program whose whole heap the allocation tracker sees from start to exit, for the tracker's
// tests. It runs one scenario, named by its first argument, and prints on standard output what the
// test needs to know to check the report ("name value" lines), such as where it allocated.
#include "kernel/AllocationTracker.h"
#include "platform/ThreadId.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

char* g_earlyBlock = nullptr;

// Runs before every constructor of the program, so before the tracker is built.
void AllocateEarly(int, char**, char**)
{
    g_earlyBlock = new char[32];
}
__attribute__((section(".preinit_array"), used)) void (*g_preinit)(int, char**, char**) = AllocateEarly;

void Mark(const char* name, unsigned long value)
{
    std::printf("%s %lu\n", name, value);
}

void MarkPointer(const char* name, const void* pointer)
{
    std::printf("%s %p\n", name, pointer);
}

// Every form of the operators, each block released again.
void Clean()
{
    delete new int(1);
    delete[] new double[3];
    struct alignas(64) Wide
    {
        char bytes[64];
    };
    delete new Wide;
    delete[] new Wide[2];
    delete new (std::nothrow) int(2);
    delete[] new (std::nothrow) char[5];
    ::operator delete(::operator new(7), 7);
    ::operator delete(::operator new(96, std::align_val_t(128)), std::align_val_t(128));
    ::operator delete(::operator new(5, std::align_val_t(32), std::nothrow), std::align_val_t(32),
                      std::nothrow);
    auto shared = std::make_shared<std::string>(100, 'x');
    std::vector<std::string> strings(50, std::string(40, 'y'));
    std::thread([] { std::vector<int> numbers(1000); }).join();
    // Blocks with guard pages, behind and in front, are released as well.
    VexaUtil::SetGuardPages(true, false);
    delete[] new char[10];
    delete[] new char[8192];
    VexaUtil::SetGuardPages(true, true);
    delete[] new char[10];
    VexaUtil::SetGuardPages(false, false);
}

void Leak()
{
    Mark("thread", OS::GetCurrentThreadId());
    Mark("line1", __LINE__ + 1);
    char* one = new char[24];
    std::vector<char*> three;
    Mark("line3", __LINE__ + 2);
    for (int i = 0; i < 3; ++i)
        three.push_back(new char[40]);
    std::thread([] {
        Mark("otherThread", OS::GetCurrentThreadId());
        Mark("lineOther", __LINE__ + 1);
        char* other = new char[56];
        MarkPointer("other", other);
    }).join();
    MarkPointer("one", one);
    three.clear();
    three.shrink_to_fit();
}

void Unknown()
{
    static char notFromTheHeap[16];
    void* volatile block = notFromTheHeap; // hidden from the compiler, which would refuse this
    Mark("line", __LINE__ + 1);
    ::operator delete(block);
    MarkPointer("block", block);
}

void DoubleRelease()
{
    int* volatile block = new int(7); // hidden from the compiler, which would refuse this
    MarkPointer("block", block);
    delete block;
    Mark("line", __LINE__ + 1);
    delete block;
}

void Early()
{
    MarkPointer("block", g_earlyBlock);
    Mark("line", __LINE__ + 1);
    delete[] g_earlyBlock;
    // A freed block of that size is the next one malloc hands out.
    void* next = std::malloc(32);
    Mark("freed", next == g_earlyBlock ? 1 : 0);
    // Now that the block is no longer the tracker's to free, a second release leaves it alone.
    delete[] g_earlyBlock;
    std::free(next);
}

void RunTime()
{
    VexaUtil::SetRunTimeTracking(true);
    Mark("line", __LINE__ + 2);
    for (int i = 0; i < 2; ++i)
        new char[72];
    VexaUtil::SetRunTimeRelease(true);
    delete[] new char[88];
    VexaUtil::SetRunTimeTracking(false);
}

void Callback()
{
    VexaUtil::SetAllocationReportCallback([](const char* line) {
        const size_t length = std::strlen(line);
        if (::write(STDOUT_FILENO, line, length) != static_cast<ssize_t>(length))
            std::abort();
    });
    std::fflush(stdout);
    new char[24];
}

void Overrun(bool before)
{
    VexaUtil::SetGuardPages(true, before);
    // The block keeps the alignment of operator new: its end is rounded up to 16 bytes, all of them
    // usable. (Hidden from the compiler, which would refuse the overrun.)
    char* volatile block = new char[10];
    for (int i = 0; i < 16; ++i)
        block[i] = 1;
    std::printf("written\n");
    std::fflush(stdout);
    if (before)
        block[-1] = 1;
    else
        block[16] = 1;
    std::printf("not caught\n");
}

} // namespace

int main(int argc, char** argv)
{
    const std::string scenario = argc > 1 ? argv[1] : "";
    if (scenario == "clean")
        Clean();
    else if (scenario == "leak")
        Leak();
    else if (scenario == "unknown")
        Unknown();
    else if (scenario == "double")
        DoubleRelease();
    else if (scenario == "early")
        Early();
    else if (scenario == "runtime")
        RunTime();
    else if (scenario == "callback")
        Callback();
    else if (scenario == "overrun-after")
        Overrun(false);
    else if (scenario == "overrun-before")
        Overrun(true);
    else
        return 2;
    std::fflush(stdout);
    return 0;
}
