// A claimed exit and a step under way exclude each other: the front end that wants to end the
// process at once is refused while a step lives, and once it has its claim no step can begin.
#include "kernel/StepGuard.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(StepGuard, ExitIsRefusedWhileAStepIsUnderWayAndNoStepBeginsAfterAClaim)
{
    // In a child: a claim cannot be taken back.
    const TestSupport::ChildResult result = TestSupport::RunInChild([] {
        {
            const VexaUtil::StepGuard outer;
            const VexaUtil::StepGuard inner;
            if (!VexaUtil::StepUnderWay() || VexaUtil::ClaimExit())
                ::_exit(10);
        }
        if (VexaUtil::StepUnderWay() || !VexaUtil::ClaimExit())
            ::_exit(11);
        // The step that would begin now waits for the end of the process instead.
        std::atomic<bool> began{false};
        std::thread step([&] {
            const VexaUtil::StepGuard guard;
            began = true;
        });
        step.detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::_exit(began ? 12 : 0);
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
}

} // namespace
