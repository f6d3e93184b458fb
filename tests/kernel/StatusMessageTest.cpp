/*
 * Checks that status messages reach the front end only through the callback installed with
 * SetPatchCallbacks, also when sent from another thread, and that ShouldContinue reports what the
 * continue callback answers.
 */
#include "kernel/StatusMessage.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

std::vector<std::pair<int32_t, std::wstring>> g_received;

void Record(int32_t level, const wchar_t* text)
{
    g_received.emplace_back(level, text);
}

TEST(StatusMessage, DroppedWithoutCallbackDeliveredWithOne)
{
    g_received.clear();
    VexaPatch::SetPatchCallbacks(nullptr, nullptr, nullptr);
    VexaPatch::SendStatusMessage(VexaPatch::StatusError, L"lost");
    EXPECT_TRUE(g_received.empty());
    EXPECT_TRUE(VexaPatch::ShouldContinue());

    // The second argument answers ShouldContinue and the third receives the messages; join makes
    // the worker's call to Record finish before the checks read g_received.
    EXPECT_TRUE(VexaPatch::SetPatchCallbacks(
        nullptr, [] { return false; }, Record));
    std::thread worker([] { VexaPatch::SendStatusMessage(VexaPatch::StatusWarning, L"from worker"); });
    worker.join();
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0].first, VexaPatch::StatusWarning);
    EXPECT_EQ(g_received[0].second, L"from worker");
    EXPECT_FALSE(VexaPatch::ShouldContinue());
    VexaPatch::SetPatchCallbacks(nullptr, nullptr, nullptr);
}

} // namespace
