/*
 * Tests the OS layer. Event handles are checked in auto-reset, manual-reset and pulse modes, and
 * the Event class is checked for waking waiters on other threads. Failed handle calls must throw
 * OSException. Mutex handles must be recursive for their owner and refuse release by anyone else,
 * and MutexLock must exclude other threads. Thread must return its body's result from Join and may
 * be started again. Destroying a thread that is still running must end the process.
 */
#include "kernel/OSHandle.h"
#include "kernel/OSEvent.h"
#include "kernel/OSException.h"
#include "kernel/OSMutex.h"
#include "kernel/OSThread.h"
#include "support/DeathScratch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace OS;

TEST(OSHandle, AutoResetEventLetsOneWaitThroughManualResetStaysSignalled)
{
    // Auto reset and initially signalled: the first wait takes the signal and the later waits time
    // out.
    Handle autoReset = CreateEventHandle(false, true, nullptr);
    EXPECT_EQ(WaitHandle(autoReset, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitHandle(autoReset, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitHandle(autoReset, 10), WAIT_TIMEOUT);
    SetEventHandle(autoReset);
    EXPECT_EQ(WaitHandle(autoReset, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitHandle(autoReset, 0), WAIT_TIMEOUT);
    CloseEventHandle(autoReset);

    // Manual reset, created unsignalled: the event stays signalled through any number of waits
    // until it is reset.
    Handle manual = CreateEventHandle(true, false, "named");
    EXPECT_EQ(WaitHandle(manual, 0), WAIT_TIMEOUT);
    SetEventHandle(manual);
    EXPECT_EQ(WaitHandle(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitHandle(manual, 0), WAIT_OBJECT_0);
    ResetEventHandle(manual);
    EXPECT_EQ(WaitHandle(manual, 0), WAIT_TIMEOUT);
    // A pulse with nobody waiting releases nobody and leaves the event reset.
    SetEventHandle(manual);
    PulseEventHandle(manual);
    EXPECT_EQ(WaitHandle(manual, 0), WAIT_TIMEOUT);
    CloseEventHandle(manual);
}

TEST(OSHandle, EventWakesWaitersOnOtherThreads)
{
    Event go; // manual reset: every waiter passes
    std::atomic<int> through{0};
    auto waiter = [](void* argument) -> uint32_t {
        auto* pair = static_cast<std::pair<Event*, std::atomic<int>*>*>(argument);
        pair->first->Wait();
        // Each waiter returns the count after its own increment, 1 or 2, so the joined results add
        // up to 3 in either order.
        return static_cast<uint32_t>(++*pair->second);
    };
    std::pair<Event*, std::atomic<int>*> shared{&go, &through};
    Thread first;
    Thread second;
    ASSERT_TRUE(first.StartFunction(waiter, &shared));
    ASSERT_TRUE(second.StartFunction(waiter, &shared));
    // Before Set, a 10 ms wait times out.
    EXPECT_FALSE(go.Wait(10));
    go.Set();
    EXPECT_EQ(first.Join() + second.Join(), 3u);
    EXPECT_EQ(through.load(), 2);
}

TEST(OSHandle, FailedHandleOperationsThrow)
{
    // A null handle throws instead of returning a wait result; so do use of a closed handle and a
    // second close.
    EXPECT_THROW(WaitHandle(nullptr, 0), OSException);
    EXPECT_THROW(SetEventHandle(nullptr), OSException);
    Handle event = CreateEventHandle(true, false, nullptr);
    CloseEventHandle(event);
    EXPECT_THROW(SetEventHandle(event), OSException);
    EXPECT_THROW(CloseEventHandle(event), OSException);
    Handle mutex = CreateMutexHandle();
    // A mutex is not an event.
    EXPECT_THROW(ResetEventHandle(mutex), OSException);
    CloseObjectHandle(mutex);
    EXPECT_THROW(ReleaseMutexHandle(mutex), OSException);

    try {
        WaitHandle(nullptr, 0);
    } catch (const OSException& e) {
        // The failure thrown for a null handle carries an empty description. Mutex::Release gives
        // its own message as both what() and Describe().
        EXPECT_EQ(e.Describe(), "");
    }
    Mutex unheld;
    try {
        unheld.Release();
        ADD_FAILURE() << "released a mutex nobody holds";
    } catch (const OSException& e) {
        EXPECT_STREQ(e.what(), "Failed to release the mutex");
        EXPECT_EQ(e.Describe(), "Failed to release the mutex");
    }
}

TEST(OSHandle, MutexIsRecursiveForItsOwnerAndOnlyTheOwnerReleases)
{
    Handle mutex = CreateMutexHandle();
    // The owner can wait twice without blocking, which makes two acquisitions that each need a
    // release.
    EXPECT_EQ(WaitHandle(mutex, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitHandle(mutex, 0), WAIT_OBJECT_0);

    // `released` starts true, so a false result shows that the other thread's release was refused.
    struct Probe
    {
        Handle mutex;
        uint32_t waited;
        bool released;
    } probe{mutex, 0, true};
    Thread other;
    other.StartFunction(
        [](void* argument) -> uint32_t {
            auto* p = static_cast<Probe*>(argument);
            // Another thread cannot take the held mutex with a zero timeout, and cannot release
            // it.
            p->waited = WaitHandle(p->mutex, 0);
            p->released = ReleaseMutexHandle(p->mutex);
            return 0;
        },
        &probe);
    other.Join();
    EXPECT_EQ(probe.waited, WAIT_TIMEOUT);
    EXPECT_FALSE(probe.released);

    // Two releases match the two waits; a third fails because the mutex is no longer held.
    EXPECT_TRUE(ReleaseMutexHandle(mutex));
    EXPECT_TRUE(ReleaseMutexHandle(mutex));
    EXPECT_FALSE(ReleaseMutexHandle(mutex));
    CloseObjectHandle(mutex);
}

TEST(OSHandle, MutexLockExcludesOtherThreads)
{
    struct Shared
    {
        Mutex mutex;
        long counter = 0;
    } shared;
    // The lock is held from the read to the write, so 2 × 20000 gives exactly 40000.
    auto add = [](void* argument) -> uint32_t {
        auto* s = static_cast<Shared*>(argument);
        for (int i = 0; i < 20000; ++i) {
            MutexLock lock(s->mutex);
            const long seen = s->counter;
            s->counter = seen + 1;
        }
        return 0;
    };
    Thread a;
    Thread b;
    a.StartFunction(add, &shared);
    b.StartFunction(add, &shared);
    a.Join();
    b.Join();
    EXPECT_EQ(shared.counter, 40000);
}

// Start runs Run on a new thread, and Join returns Run's value.
class Answer : public Thread
{
public:
    explicit Answer(uint32_t value) : m_value(value) {}
    ~Answer() override = default;

protected:
    uint32_t Run() override { return m_value; }

private:
    uint32_t m_value;
};

TEST(OSThread, JoinReturnsTheResultAndZeroWithoutThread)
{
    Answer answer(42);
    // Join before any start returns 0.
    EXPECT_EQ(answer.Join(), 0u);
    ASSERT_TRUE(answer.Start());
    EXPECT_EQ(answer.Join(), 42u);
    // A joined thread may be started again.
    ASSERT_TRUE(answer.StartFunction([](void*) -> uint32_t { return 7; }, nullptr));
    EXPECT_EQ(answer.Join(), 7u);
}

TEST(OSThreadDeathTest, DestroyingARunningThreadEndsTheProcess)
{
    // The "threadsafe" style runs the death test in a child that starts the test binary afresh,
    // which suits code that makes threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DeathScratch scratch;
    // The thread waits forever on `never`, so it is still running when `thread` is destroyed at
    // the end of the block. The destructor's assertion then ends the process with the message the
    // pattern matches.
    EXPECT_DEATH(
        {
            scratch.Enter();
            Event never;
            Thread thread;
            thread.StartFunction(
                [](void* argument) -> uint32_t {
                    static_cast<Event*>(argument)->Wait();
                    return 0;
                },
                &never);
        },
        "Assertion failed: WaitForSingleObject\\(m_threadhandle, 0\\) == WAIT_OBJECT_0");
}

} // namespace
