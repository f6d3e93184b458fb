#include "app/console/ConsoleProgressBar.h"
#include "app/DownloadProgressText.h"
#include "kernel/Messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace VexaPatch;

constexpr uint64_t KB = 1024;
constexpr uint64_t MIB = 1024 * 1024;

// The window's line: minutes left at the rate so far, message 175 up to an hour (at least one
// minute), message 174 beyond; nothing without a total.
TEST(DownloadProgressText, WindowStatusLine)
{
    const int32_t language = g_messageLanguage.exchange(LANGUAGE_ENGLISH);
    struct Case
    {
        uint64_t received, total;
        double seconds;
        std::wstring text;
    };
    const Case cases[] = {
        {0, 0, 5.0, L""},
        {512 * KB, 0, 5.0, L""},
        // No time has passed, nothing arrived yet: no estimate, shown as the minimum.
        {0, 1000 * KB, 0.0, L"Download Progress 0 kB of 1000 kB, 1 min remaining"},
        {100 * KB, 1000 * KB, 0.0, L"Download Progress 100 kB of 1000 kB, 1 min remaining"},
        {0, 1000 * KB, 3.0, L"Download Progress 0 kB of 1000 kB, 1 min remaining"},
        // 100 kB in 60 s: 900 kB take 9 minutes.
        {100 * KB, 1000 * KB, 60.0, L"Download Progress 100 kB of 1000 kB, 9 min remaining"},
        // 60 minutes is still message 175; 61 is message 174.
        {10 * KB, 610 * KB, 60.0, L"Download Progress 10 kB of 610 kB, 60 min remaining"},
        {10 * KB, 620 * KB, 60.0, L"Download Progress 10 kB of 620 kB, 1 hr 1 min remaining"},
        {1 * KB, 10000 * KB, 60.0, L"Download Progress 1 kB of 10000 kB, 166 hr 39 min remaining"},
        // More than announced (a server that lied): nothing left.
        {2000 * KB, 1000 * KB, 10.0, L"Download Progress 2000 kB of 1000 kB, 1 min remaining"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DownloadStatusText(c.received, c.total, c.seconds), c.text)
            << c.received << " of " << c.total << " in " << c.seconds;
    }
    g_messageLanguage = language;
}

TEST(DownloadProgressText, ConsoleLine)
{
    struct Case
    {
        uint64_t received, total;
        double seconds;
        std::string text;
    };
    const Case cases[] = {
        {0, 0, 0.0, "0.0 MiB"},
        {3 * MIB, 0, 2.0, "3.0 MiB, 1.5 MiB/s"},
        {0, 40 * MIB, 1.0, "0.0 MiB of 40.0 MiB"},
        {10 * MIB, 40 * MIB, 5.0, "10.0 MiB of 40.0 MiB, 2.0 MiB/s, 0:15 left"},
        {1 * MIB, 4000 * MIB, 1.0, "1.0 MiB of 4000.0 MiB, 1.0 MiB/s, 1:06:39 left"},
        {40 * MIB, 40 * MIB, 4.0, "40.0 MiB of 40.0 MiB, 10.0 MiB/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DownloadProgressLine(c.received, c.total, c.seconds), c.text) << c.text;
}

// The console's bar during a download: the share received, then the line; a shorter line later
// clears the rest of the old one, and the end of the download takes the bar off its line.
TEST(DownloadProgressText, ConsoleBarShowsTheDownload)
{
    ConsoleProgressBar& bar = ConsoleProgressBar::Get();
    testing::internal::CaptureStderr();
    bar.SetEnabled(true);
    bar.SetDownload(10 * MIB, 40 * MIB, 5.0);
    bar.SetDownload(10 * MIB, 0, 5.0);
    bar.EndDownload();
    bar.SetEnabled(false);
    const std::string drawn = testing::internal::GetCapturedStderr();
    EXPECT_EQ(drawn, "\r" + ConsoleProgressBar::Render(250, 1000, 40) + "  10.0 MiB of 40.0 MiB, 2.0 MiB/s, 0:15 left\033[K" +
                         "\r" + ConsoleProgressBar::Render(0, 1000, 40) + "  10.0 MiB, 2.0 MiB/s\033[K" + "\r\033[K");
}

} // namespace
