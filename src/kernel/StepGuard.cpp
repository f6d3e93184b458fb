#include "kernel/StepGuard.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace VexaUtil {

namespace {

// The number of live guards, and one bit that says an exit was claimed. One word, so that the claim
// and the start of a step can never both succeed.
constexpr unsigned EXIT_CLAIMED = 1u << 31;
std::atomic<unsigned> g_state{0};

} // namespace

StepGuard::StepGuard()
{
    unsigned state = g_state.load();
    for (;;) {
        if ((state & EXIT_CLAIMED) != 0) {
            // The claiming thread ends the process in a moment; nothing of this step may start.
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        if (g_state.compare_exchange_weak(state, state + 1))
            return;
    }
}

StepGuard::~StepGuard()
{
    g_state.fetch_sub(1);
}

bool StepUnderWay()
{
    return (g_state.load() & ~EXIT_CLAIMED) != 0;
}

bool ClaimExit()
{
    unsigned state = g_state.load();
    for (;;) {
        if ((state & ~EXIT_CLAIMED) != 0)
            return false;
        if (g_state.compare_exchange_weak(state, state | EXIT_CLAIMED))
            return true;
    }
}

} // namespace VexaUtil
