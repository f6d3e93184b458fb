/*
 * Tests RebuildAssetDatabase and the progress thread that fills a gauge over a number of minutes.
 * RebuildAssetDatabase runs the utility in the installation's bin directory with "repairdatabase
 * patcher", forwards its output as status messages and moves a progress gauge. Each test installs
 * a shell script as that utility under a scratch install path kept in RunSettings. A
 * StatusRecorder collects the messages and gauge events sent from any thread. The callback passed
 * to the rebuild ends the utility once it returns true.
 */
#include "assetdb/RebuildAssetDatabase.h"
#include "assetdb/ZADHackProgressThread.h"
#include "assetdb/ZADRepairProgressThread.h"
#include "assetdb/ZADRepairThread.h"
#include "kernel/RunSettings.h"
#include "kernel/StatusMessage.h"
#include "kernel/TextConversion.h"
#include "kernel/WorkerEvents.h"
#include "support/ScratchDirectory.h"
#include "support/StatusRecorder.h"
#include "support/ToolkitEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace VexaPatch;
namespace fs = std::filesystem;

namespace {

// Registers the toolkit environment before any test runs; gtest takes ownership of the object, and
// the variable only forces the registration at static initialisation.
testing::Environment* const g_toolkit =
    testing::AddGlobalTestEnvironment(new TestSupport::ToolkitEnvironment);

class RebuildAssetDatabaseTest : public testing::Test
{
protected:
    // The install path carries a trailing "/", and bin is created up front so that WriteUtility
    // can place its script there.
    void SetUp() override
    {
        m_root = m_dir.Path();
        fs::create_directories(m_root / "bin");
        RunSettings::ResetForTesting();
        RunSettings::Get().SetInstallPath(VexaUtil::ToWide(m_root.string() + "/"));
    }
    void TearDown() override { RunSettings::ResetForTesting(); }

    // Installs a shell script as the product's utility.
    void WriteUtility(const std::string& script)
    {
        const fs::path path = m_root / "bin" / "ZenthraUtil.exe";
        std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
        // Gives the owner execute permission so that the script runs despite its .exe name, using
        // the interpreter named on its first line.
        fs::permissions(path, fs::perms::owner_all);
    }

    // Skips the first message, which is the "updating database" header. What remains is exactly
    // the text the utility printed.
    std::wstring Forwarded()
    {
        const auto messages = m_recorder.Messages();
        std::wstring text;
        for (size_t i = 1; i < messages.size(); ++i)
            text += messages[i].second;
        return text;
    }

    TestSupport::ScratchDirectory m_dir;
    fs::path m_root;
    // What the rebuild sent, from any thread.
    TestSupport::StatusRecorder m_recorder;
};

// The script exits with 3 unless its first two arguments are "repairdatabase patcher", so the x's
// appear only for that call. At most 8191 characters per message means the 20000 x's need at least
// three messages, because 2 × 8191 = 16382.
TEST_F(RebuildAssetDatabaseTest, ForwardsTheUtilityOutputInChunksAndFillsTheGauge)
{
    // 20000 bytes in one burst: more than one read of the runner.
    WriteUtility("test \"$1 $2\" = \"repairdatabase patcher\" || exit 3\n"
                 "head -c 20000 /dev/zero | tr '\\0' x");
    RebuildAssetDatabase([] { return false; });
    const auto messages = m_recorder.Messages();
    const auto gauge = m_recorder.Events();

    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0], std::make_pair(int32_t{StatusInfo}, std::wstring(MSG_UPDATING_DATABASE)));
    for (size_t i = 1; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].first, StatusInfo);
        EXPECT_LE(messages[i].second.size(), 8191u);
    }
    EXPECT_EQ(Forwarded(), std::wstring(20000, L'x'));

    // Half full at the start, full at the end.
    ASSERT_GE(gauge.size(), 4u);
    // The gauge opens at GAUGE_RANGE and GAUGE_START, and it ends with range 1 and value 1, which
    // is full.
    EXPECT_EQ(gauge[0], std::make_pair(int{WORKER_EVENT_GAUGE_RANGE}, ZADRepairProgressThread::GAUGE_RANGE));
    EXPECT_EQ(gauge[1], std::make_pair(int{WORKER_EVENT_GAUGE_VALUE}, ZADRepairProgressThread::GAUGE_START));
    const size_t n = gauge.size();
    EXPECT_EQ(gauge[n - 2], std::make_pair(int{WORKER_EVENT_GAUGE_RANGE}, int32_t{1}));
    EXPECT_EQ(gauge[n - 1], std::make_pair(int{WORKER_EVENT_GAUGE_VALUE}, int32_t{1}));
}

// No script is written, so launching fails. The error follows the header, and the gauge is still
// set full.
TEST_F(RebuildAssetDatabaseTest, MissingUtilityIsReportedAndTheRebuildEnds)
{
    RebuildAssetDatabase([] { return false; });
    const auto messages = m_recorder.Messages();
    const auto gauge = m_recorder.Events();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], std::make_pair(int32_t{StatusError}, std::wstring(MSG_REPAIR_LAUNCH_FAILED)));
    ASSERT_FALSE(gauge.empty());
    EXPECT_EQ(gauge.back(), std::make_pair(int{WORKER_EVENT_GAUGE_VALUE}, int32_t{1}));
}

TEST_F(RebuildAssetDatabaseTest, CancelEndsTheUtilityAndKeepsWhatItPrinted)
{
    const fs::path marker = m_root / "started";
    // exec replaces the shell with sleep, so ending the utility's process ends the sleep itself.
    // The marker file appears only after the echo.
    WriteUtility("echo indexing\ntouch '" + marker.string() + "'\nexec sleep 300");
    // Cancelled once the utility has printed its line; the sleep would otherwise hold the rebuild
    // for five minutes.
    RebuildAssetDatabase([&] { return fs::exists(marker); });
    EXPECT_EQ(Forwarded(), L"indexing\n");
}

// The recorder is created before the thread starts so that it sees every event. A duration of 0
// gives a range of 0 and a value of 0 and nothing else.
TEST(ZADHackProgressThreadTest, ZeroMinutesSetsAnEmptyRangeAtOnce)
{
    TestSupport::StatusRecorder recorder;
    ZADHackProgressThread thread(0);
    ASSERT_EQ(thread.Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
    thread.Wait();
    const auto gauge = recorder.Events();
    const std::vector<std::pair<int, int32_t>> expected = {{WORKER_EVENT_GAUGE_RANGE, 0},
                                                           {WORKER_EVENT_GAUGE_VALUE, 0}};
    EXPECT_EQ(gauge, expected);
}

// 6 minutes is 360000 ms, and the range is twice that at 720000. Stopping early jumps the value to
// 360000, which is half full.
TEST(ZADHackProgressThreadTest, StoppingSetsTheGaugeHalfFull)
{
    TestSupport::StatusRecorder recorder;
    ZADHackProgressThread thread(6);
    ASSERT_EQ(thread.Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
    thread.StopRunning();
    thread.Wait();
    const auto gauge = recorder.Events();
    ASSERT_GE(gauge.size(), 2u);
    EXPECT_EQ(gauge.front(), std::make_pair(int{WORKER_EVENT_GAUGE_RANGE}, int32_t{720000}));
    EXPECT_EQ(gauge.back(), std::make_pair(int{WORKER_EVENT_GAUGE_VALUE}, int32_t{360000}));
}

TEST(ZADHackProgressThreadTest, HugeDurationsStillFitTheGauge)
{
    EXPECT_EQ(ZADHackProgressThread::TotalMilliseconds(6), 360000);
    // Even for UINT32_MAX minutes, twice the total stays within INT32_MAX, so the total is capped
    // at half of it or less and the range cannot overflow.
    EXPECT_LE(int64_t{2} * ZADHackProgressThread::TotalMilliseconds(UINT32_MAX), int64_t{INT32_MAX});
}

} // namespace
