/*
 * Tests Kiln's sync wrappers. WEvent is checked as an auto-reset and a manual-reset event, and a
 * plain SyncObject without a handle refuses to lock. CriticalSection is checked for recursion and
 * for excluding other threads when used through ScopedLock. Kiln::Thread is checked as created
 * suspended, resumed, woken, waited on and run inside an installed guard. IsProcessRunning is
 * checked against this process and an ended child.
 */
#include "kernel/KilnThread.h"
#include "kernel/ProcessRunner.h"
#include "kernel/SyncObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

TEST(KilnSync, EventLocksOnlyWhenSignalledAndUnlockChangesNothing)
{
    // By the checks below, the arguments are manual reset, then initially signalled.
    Kiln::WEvent event(false, false);
    EXPECT_NE(event.GetHandle(), nullptr);
    EXPECT_FALSE(event.Lock(0));
    // Unlock succeeds but does not signal the event.
    EXPECT_TRUE(event.Unlock());
    EXPECT_FALSE(event.Lock(0));
    EXPECT_TRUE(event.Set());
    EXPECT_TRUE(event.Lock(0));
    // The one successful Lock used up the signal, so Query also reports it as reset.
    EXPECT_FALSE(event.Lock(0)); // auto reset
    EXPECT_FALSE(event.Query());

    Kiln::WEvent manual(true, true);
    EXPECT_TRUE(manual.Lock(Kiln::INFINITE));
    EXPECT_TRUE(manual.Lock(0));
    EXPECT_TRUE(manual.Reset());
    EXPECT_FALSE(manual.Lock(0));

    Kiln::SyncObject none;
    // A SyncObject with no handle can neither lock nor unlock.
    EXPECT_FALSE(none.Lock(0));
    EXPECT_FALSE(none.Unlock());
}

TEST(KilnSync, CriticalSectionIsRecursiveAndExcludesOthers)
{
    struct Shared
    {
        Kiln::CriticalSection section;
        long counter = 0;
    } shared;
    {
        // The same thread takes the section twice without blocking itself.
        Kiln::ScopedLock outer(shared.section);
        Kiln::ScopedLock inner(shared.section);
        EXPECT_TRUE(outer.IsHeld());
        EXPECT_TRUE(inner.IsHeld());
    }
    EXPECT_EQ(shared.section.GetHandle(), nullptr);

    auto add = [&shared] {
        for (int i = 0; i < 20000; ++i) {
            Kiln::ScopedLock lock(shared.section);
            // The read and the write are separate steps, so without the lock increments would be
            // lost; 2 × 20000 = 40000.
            const long seen = shared.counter;
            shared.counter = seen + 1;
        }
    };
    std::thread a(add);
    std::thread b(add);
    a.join();
    b.join();
    EXPECT_EQ(shared.counter, 40000);

    // A lock that was not taken is not given back.
    Kiln::WEvent unsignalled(true, false);
    Kiln::ScopedLock notNow(unsignalled, false);
    EXPECT_FALSE(notNow.IsHeld());
}

// State that the test and the thread body share; the flags are atomic because the body sets them
// on another thread.
struct WakeProbe
{
    Kiln::Thread* thread = nullptr;
    std::atomic<bool> ran{false};
    std::atomic<bool> sawWake{false};
};

uint32_t WaitForWake(void* argument)
{
    auto* probe = static_cast<WakeProbe*>(argument);
    probe->ran = true;
    // The body blocks on its own thread's handle and records whether that wait ended with the
    // handle signalled.
    probe->sawWake = OS::WaitHandle(probe->thread->GetHandle(), OS::INFINITE) == OS::WAIT_OBJECT_0;
    return 5;
}

TEST(KilnThread, DestroyingASuspendedThreadRunsItWithTheWakeEventSignalled)
{
    WakeProbe probe;
    {
        // false creates the thread suspended: the body has not run, and Lock(10) times out.
        Kiln::Thread thread(WaitForWake, &probe, false);
        probe.thread = &thread;
        ASSERT_TRUE(thread.IsValid());
        EXPECT_TRUE(thread.IsAlive());
        EXPECT_FALSE(thread.Lock(10));
        EXPECT_FALSE(probe.ran.load());
        EXPECT_TRUE(thread.SetPriority(0));
    }
    // Leaving the scope destroyed the suspended thread, which ran the body with the wake handle
    // already signalled before the destructor returned.
    EXPECT_TRUE(probe.ran.load());
    EXPECT_TRUE(probe.sawWake.load());
}

TEST(KilnThread, LockWaitsForTheBodyToEnd)
{
    WakeProbe probe;
    Kiln::Thread thread(WaitForWake, &probe, false);
    probe.thread = &thread;
    // After Resume, the body waits until Wake. Lock(INFINITE) then waits for the body to end, and
    // Unlock on a thread returns false.
    EXPECT_TRUE(thread.Resume());
    EXPECT_FALSE(thread.Lock(10));
    EXPECT_TRUE(thread.Wake());
    EXPECT_TRUE(thread.Lock(Kiln::INFINITE));
    EXPECT_FALSE(thread.IsAlive());
    EXPECT_TRUE(probe.sawWake.load());
    EXPECT_FALSE(thread.Unlock());
}

std::atomic<int> g_guarded{0};

TEST(KilnThread, BodiesRunInsideTheInstalledGuard)
{
    // The guard wraps every thread body and counts the calls.
    Kiln::SetThreadGuard([](Kiln::ThreadBody body, void* argument) -> uint32_t {
        ++g_guarded;
        return body(argument);
    });
    std::atomic<bool> ran{false};
    {
        // true starts the thread at once.
        Kiln::Thread thread(
            [](void* flag) -> uint32_t { return *static_cast<std::atomic<bool>*>(flag) = true; }, &ran, true);
        EXPECT_TRUE(thread.Lock(Kiln::INFINITE));
    }
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(g_guarded.load(), 1);

    // A guard that refuses (the engine has failed) keeps the body from running.
    Kiln::SetThreadGuard([](Kiln::ThreadBody, void*) -> uint32_t { return 0; });
    // The refusing guard above returns 0 without calling the body, so the flag stays false.
    ran = false;
    {
        Kiln::Thread thread(
            [](void* flag) -> uint32_t { return *static_cast<std::atomic<bool>*>(flag) = true; }, &ran, true);
    }
    EXPECT_FALSE(ran.load());
    // Removes the guard so that threads made after this test run their bodies directly.
    Kiln::SetThreadGuard(nullptr);
}

TEST(KilnThread, IsProcessRunningSeesRunningProcessesOnly)
{
    EXPECT_TRUE(Kiln::IsProcessRunning(getpid()));
    char path[] = "/tmp/vexa-kiln-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The script only exits, so the child ends as soon as it starts.
    std::ofstream(path) << "exit 0\n";
    auto child = VexaUtil::StartProcess(L"/bin/sh", path);
    ASSERT_TRUE(child);
    std::string output;
    while (VexaUtil::ReadOutput(*child, output)) {
    }
    // Output ended, so the shell has ended; it is not reaped yet.
    for (int i = 0; i < 500 && Kiln::IsProcessRunning(child->ProcessId()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop polls for up to 500 × 10 ms. An ended child that has not been reaped must be
    // reported as not running; WaitProcess reaps it afterwards.
    EXPECT_FALSE(Kiln::IsProcessRunning(child->ProcessId()));
    EXPECT_TRUE(VexaUtil::WaitProcess(*child, VexaUtil::INFINITE));
    unlink(path);
}

} // namespace
