#include "net/IOOperation.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

using State = IOOperation::State;

TEST(IOOperation, RequestsTravelThroughTheStatesAndWaitReturnsOnceSignalled)
{
    // Posted, caught, re-posted for the rest of a transfer, caught again, signalled by the worker,
    // completed by the waiting thread.
    IOOperation operation;
    EXPECT_TRUE(operation.IsInState(IOOperation::STATE_UNUSED));
    for (State state : {IOOperation::STATE_POSTED, IOOperation::STATE_CAUGHT, IOOperation::STATE_POSTED,
                        IOOperation::STATE_CAUGHT}) {
        operation.SetState(state);
        EXPECT_EQ(operation.GetState(), state);
    }
    std::thread worker([&] { operation.Signal(nullptr); });
    operation.Wait();
    worker.join();
    EXPECT_TRUE(operation.IsInState(IOOperation::STATE_COMPLETE));
    EXPECT_TRUE(operation.m_finished.load());

    // An overlapped call that failed at once is signalled from STATE_FAILEDPOST.
    IOOperation failed;
    failed.SetState(IOOperation::STATE_POSTED);
    failed.SetState(IOOperation::STATE_FAILEDPOST);
    failed.Signal(nullptr);
    failed.Wait();
    EXPECT_TRUE(failed.IsInState(IOOperation::STATE_COMPLETE));

    // A callback sees the operation; an operation that deletes itself is gone after Signal.
    static int calls = 0;
    auto* own = new IOOperation(true);
    own->m_completionCallback = [](CPHandler*, IOOperation* op) {
        ++calls;
        EXPECT_TRUE(op->IsInState(IOOperation::STATE_SIGNALLED));
    };
    own->SetState(IOOperation::STATE_POSTED);
    own->SetState(IOOperation::STATE_CAUGHT);
    own->Signal(nullptr);
    EXPECT_EQ(calls, 1);
}

TEST(IOOperation, BufferIsBorrowedUntilCleared)
{
    char bytes[8];
    IOOperation operation;
    operation.SetBuffer(bytes, sizeof(bytes));
    operation.m_done = 3;
    operation.SetWanted(8);
    EXPECT_EQ(operation.m_wanted, 8u);
    EXPECT_EQ(operation.m_wsabuf.len, 3u);
    EXPECT_EQ(operation.m_wsabuf.buf, bytes);
    operation.ClearBuffer();
    EXPECT_EQ(operation.m_buffer, nullptr);
    EXPECT_EQ(operation.m_capacity, 0u);
    EXPECT_EQ(operation.m_done, 0u);
    // Destroying it now frees nothing of the caller's.
}

TEST(IOOperation, TransitionsOutsideTheTableEndTheProcess)
{
    const struct
    {
        const char* name;
        std::function<void(IOOperation&)> steps;
        const char* assertion;
    } cases[] = {
        {"caught before posted", [](IOOperation& op) { op.SetState(IOOperation::STATE_CAUGHT); },
         "IsInState(STATE_POSTED)"},
        {"posted twice",
         [](IOOperation& op) {
             op.SetState(IOOperation::STATE_POSTED);
             op.SetState(IOOperation::STATE_POSTED);
         },
         "IsInState(STATE_UNUSED) || IsInState(STATE_CAUGHT)"},
        {"signalled while posted",
         [](IOOperation& op) {
             op.SetState(IOOperation::STATE_POSTED);
             op.Signal(nullptr);
         },
         "IsInState(STATE_CAUGHT) || IsInState(STATE_FAILEDPOST)"},
        {"waited while caught",
         [](IOOperation& op) {
             op.SetState(IOOperation::STATE_POSTED);
             op.SetState(IOOperation::STATE_CAUGHT);
             op.SetState(IOOperation::STATE_COMPLETE);
         },
         "IsInState(STATE_UNUSED) || IsInState(STATE_SIGNALLED)"},
        {"destroyed in flight", [](IOOperation& op) { op.SetState(IOOperation::STATE_POSTED); },
         "IsInState(STATE_COMPLETE) || IsInState(STATE_UNUSED)"},
        {"unknown state", [](IOOperation& op) { op.SetState(static_cast<State>(9)); }, "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestSupport::ChildResult child = TestSupport::RunInChild([&] {
            {
                IOOperation operation;
                c.steps(operation);
            }
            std::_Exit(3);
        });
        EXPECT_TRUE(child.signalled);
        EXPECT_EQ(child.status, SIGABRT);
        EXPECT_TRUE(
            TestSupport::HasLineStartingWith(child.output, std::string("Assertion failed: ") + c.assertion))
            << child.output;
        std::filesystem::remove_all(child.directory);
    }
}

} // namespace
