// What the console patcher writes: status lines in UTF-8 with exactly one line end, and a progress
// bar that fits the terminal and never goes back within one stage.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "app/console/ConsoleProgressBar.h"
#include "app/console/ConsoleStatusPrinter.h"
#include "kernel/Messages.h"

namespace {

using VexaPatch::ConsoleProgressBar;
using VexaPatch::ConsoleStatusPrinter;

// Message 187 in each language, as the console prints it in that language.
TEST(ConsoleStatusPrinter, TextsInTheUsersLanguageAreUtf8)
{
    struct Case
    {
        int32_t language;
        const char* utf8;
    };
    const Case cases[] = {
        {VexaPatch::LANGUAGE_ENGLISH, "Ready to install from local patch file.\n"},
        {VexaPatch::LANGUAGE_GERMAN, "Bereit zur Installation aus der lokalen Patchdatei.\n"},
        {VexaPatch::LANGUAGE_FRENCH,
         "Pr\xc3\xaat \xc3\xa0 installer depuis le fichier de correctif local.\n"},
        {VexaPatch::LANGUAGE_RUSSIAN,
         "\xd0\x93\xd0\xbe\xd1\x82\xd0\xbe\xd0\xb2\xd0\xbe \xd0\xba "
         "\xd1\x83\xd1\x81\xd1\x82\xd0\xb0\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xba\xd0\xb5 "
         "\xd0\xb8\xd0\xb7 \xd0\xbb\xd0\xbe\xd0\xba\xd0\xb0\xd0\xbb\xd1\x8c\xd0\xbd"
         "\xd0\xbe\xd0\xb3\xd0\xbe \xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb\xd0\xb0 "
         "\xd0\xbe\xd0\xb1\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xbb\xd0\xb5\xd0\xbd\xd0\xb8\xd1\x8f.\n"},
    };
    const int32_t saved = VexaPatch::g_messageLanguage;
    for (const Case& c : cases) {
        VexaPatch::g_messageLanguage = c.language;
        EXPECT_EQ(ConsoleStatusPrinter::Format(0, VexaPatch::LoadMessage(187), false), c.utf8) << c.language;
    }
    VexaPatch::g_messageLanguage = saved;
    // German umlauts and a path with letters beyond Latin-1 too.
    EXPECT_EQ(ConsoleStatusPrinter::Format(0, L"n\u00f6tigen \u2013 /opt/\u0416", false),
              "n\xc3\xb6tigen \xe2\x80\x93 /opt/\xd0\x96\n");
}

TEST(ConsoleStatusPrinter, OneLineEndPerMessage)
{
    const std::vector<std::pair<std::wstring, std::string>> cases = {
        {L"Writing asset database... done.\n", "Writing asset database... done.\n"},
        {L"Checking files\r\n", "Checking files\n"},
        {L"first\nsecond\n", "first\nsecond\n"},
        {L"Patching...\n", "Patching...\n"},
        {L"\nUpdating Zenthra asset database...", "\nUpdating Zenthra asset database...\n"},
        {L"", "\n"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ConsoleStatusPrinter::Format(0, text, false), expected);
    EXPECT_EQ(ConsoleStatusPrinter::Format(2, L"failed\n", true), "\033[31mfailed\033[0m\n");
}

// The line never reaches the last column: the bar shrinks first, then the text after it is cut.
TEST(ConsoleProgressBar, LineFitsTheTerminal)
{
    const std::string download = "12.0 MiB of 40.0 MiB, 2.1 MiB/s, 13 s left";
    struct Case
    {
        int columns;
        std::string extra;
        std::string expected;
    };
    const Case cases[] = {
        {0, "", "[####################....................]  50%"},
        {200, "", "[####################....................]  50%"},
        {30, "", "[###########...........]  50%"},
        {80, download, "[##############..............]  50%  " + download},
        {40, download, "[#####.....]  50%  12.0 MiB of 40.0 MiB"},
        {12, "", "[#####....."},
    };
    for (const Case& c : cases) {
        const std::string line = ConsoleProgressBar::Line(50, 100, c.extra, c.columns);
        EXPECT_EQ(line, c.expected) << c.columns;
        if (c.columns > 0) {
            EXPECT_LT(static_cast<int>(line.size()), c.columns);
        }
    }
}

// The percentages the bar shows, in order, for a job's gauge operations: a lower value within a stage
// is ignored, a new range starts a new stage at 0. In a child, since the bar is process-wide and ends
// for good with Finish.
TEST(ConsoleProgressBar, NeverGoesBackWithinAStage)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(ends[1], STDERR_FILENO);
        ConsoleProgressBar& bar = ConsoleProgressBar::Get();
        bar.SetEnabled(true);
        bar.SetRange(100);
        for (int value : {60, 40, 70, 70})
            bar.SetValue(value);
        bar.SetRange(10);
        bar.SetValue(1);
        bar.Finish();
        _exit(0);
    }
    close(ends[1]);
    std::string drawn;
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
        drawn.append(buffer, static_cast<size_t>(n));
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);

    std::vector<int> percents;
    const std::regex percent("\\] +([0-9]+)%");
    for (auto it = std::sregex_iterator(drawn.begin(), drawn.end(), percent); it != std::sregex_iterator(); ++it)
        percents.push_back(std::stoi((*it)[1]));
    EXPECT_EQ(percents, (std::vector<int>{0, 60, 70, 0, 10})) << drawn;
    EXPECT_NE(drawn.rfind("\r\033[K"), std::string::npos) << "the bar is taken off its line at the end";
}

} // namespace
