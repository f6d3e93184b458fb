// The allocation tracker's report, read from the debugger output of the probe program
// (AllocationTrackerProbe.cpp), which runs one scenario per start.
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

// Needed so that the probe's environment can be built from this process's own environment.
extern char** environ;

namespace {

// Every report is framed by these two strings; the tests check that the report starts and ends
// with them.
const char* const HEADER = "\n\n>>>>>>>>>> DEBUG ALLOCATION >>>>>>>>>>\n\n";
const char* const FOOTER = "\n\n<<<<<<<<<< DEBUG ALLOCATION <<<<<<<<<<\n\n";

struct ProbeRun
{
    // status is the exit code when exited is true and the signal number when signalled is true;
    // both stay false when the spawn fails.
    bool exited = false;
    bool signalled = false;
    int status = 0;
    std::string output;                       // standard output
    // Filled from whitespace-separated pairs of tokens; when a name repeats, its last value wins.
    std::map<std::string, std::string> marks; // "name value" lines of standard output
    std::string report;                       // the debugger output
    std::vector<std::string> lines;           // the debugger output, line by line
};

// Starts the probe with one scenario argument, its standard output sent to a file and its debugger
// output to another file in a fresh scratch folder. It waits for the probe to end, then reads both
// files.
ProbeRun RunProbe(const std::string& scenario)
{
    TestSupport::ScratchDirectory dir;
    const std::string probe = VEXA_BIN_DIR "/tests/alloc-tracker-probe";
    const std::string debugOutput = "VEXA_DEBUG_OUTPUT=" + dir / "debug.txt";
    std::vector<char*> environment;
    // Drops any inherited VEXA_DEBUG_OUTPUT entry (rfind at position 0 tests for the prefix), so
    // the one added below is the only one.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::string(*entry).rfind("VEXA_DEBUG_OUTPUT=", 0) != 0)
            environment.push_back(*entry);
    environment.push_back(const_cast<char*>(debugOutput.c_str()));
    // posix_spawn needs both the environment and the argument array to end in a null pointer.
    environment.push_back(nullptr);
    char* arguments[] = {const_cast<char*>(probe.c_str()), const_cast<char*>(scenario.c_str()), nullptr};

    const std::string outputPath = dir / "output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncates, so every run starts from an empty output file.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    // posix_spawn returns an error number itself rather than -1.
    const int spawned = posix_spawn(&child, probe.c_str(), &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ProbeRun run;
    // The default run has exited false, so the tests' ASSERT_TRUE(run.exited) also stops them.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << probe;
        return run;
    }
    int status = 0;
    // Calls waitpid again whenever it returns an error, until the child's status is collected.
    while (waitpid(child, &status, 0) < 0) {
    }
    run.exited = WIFEXITED(status);
    run.signalled = WIFSIGNALED(status);
    run.status = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    run.output = TestSupport::ReadWholeFile(outputPath);
    std::istringstream marks(run.output);
    // For example, the output "line1 57\nthread 1234\n" gives line1 -> 57 and thread -> 1234.
    for (std::string name, value; marks >> name >> value;)
        run.marks[name] = value;
    run.report = TestSupport::ReadWholeFile(dir / "debug.txt");
    std::istringstream lines(run.report);
    // getline strips the '\n', so an empty report line becomes "", which the leak test looks for
    // after each site.
    for (std::string line; std::getline(lines, line);)
        run.lines.push_back(line);
    return run;
}

// A report line "<file>(<line>): <text>" whose file is the probe's source; returns the line number,
// -1 when `line` is not one.
int ProbeLine(const std::string& line, const std::string& text)
{
    // Built once. The groups are the path ending in the probe's source name, the line number and
    // the text, and the text must equal `text` exactly.
    static const std::regex form(R"(^(.*AllocationTrackerProbe\.cpp)\((\d+)\): (.*)$)");
    std::smatch match;
    if (!std::regex_match(line, match, form) || match[3] != text)
        return -1;
    // Group 2 holds only digits, so stoi always finds a number.
    return std::stoi(match[2]);
}

// Index of the first report line that is `text` from the probe's source, or -1.
int FindProbeLine(const ProbeRun& run, const std::string& text, int* sourceLine = nullptr)
{
    for (size_t i = 0; i < run.lines.size(); ++i) {
        const int number = ProbeLine(run.lines[i], text);
        if (number >= 0) {
            // Written only on a match, so a caller's 0 survives a miss, and then the comparison
            // with the expected line fails as well.
            if (sourceLine != nullptr)
                *sourceLine = number;
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Counts whole lines that are exactly equal, including duplicates.
int CountLines(const ProbeRun& run, const std::string& line)
{
    int count = 0;
    for (const std::string& each : run.lines)
        count += each == line ? 1 : 0;
    return count;
}

TEST(AllocationTrackerTest, ProgramThatReleasesEverythingReportsNoLeaks)
{
    // Every form of the operators, aligned blocks, guard-page blocks, another thread.
    const ProbeRun run = RunProbe("clean");
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.status, 0);
    // Nothing may appear between the header and the summary line.
    EXPECT_EQ(run.report, std::string(HEADER) + "\n\nA total of 0 leaks at 0 locations.\n" + FOOTER);
}

TEST(AllocationTrackerTest, LeaksAreListedBySiteWithSizeThreadAndCallers)
{
    const ProbeRun run = RunProbe("leak");
    ASSERT_TRUE(run.exited);
    // rfind at position 0 returns 0 only when the report begins with the header.
    ASSERT_EQ(run.report.rfind(HEADER, 0), 0u) << run.report;

    // Sites in order of size: 24 (main thread), 3 x 40 (main thread), 56 (another thread).
    struct Site
    {
        std::string text;
        std::string line;
    };
    // at() throws if the probe printed no such mark, which fails the test.
    const Site sites[] = {
        {"1 memory block of size 24 was never freed (thread id " + run.marks.at("thread") + ").",
         run.marks.at("line1")},
        {"3 memory blocks of size 40 were never freed (thread id " + run.marks.at("thread") + ").",
         run.marks.at("line3")},
        {"1 memory block of size 56 was never freed (thread id " + run.marks.at("otherThread") + ").",
         run.marks.at("lineOther")},
    };
    int previous = -1;
    for (const Site& site : sites) {
        SCOPED_TRACE(site.text);
        int sourceLine = 0;
        const int index = FindProbeLine(run, site.text, &sourceLine);
        // Starting at -1, this fails both when a site is missing (index -1) and when the sites
        // appear out of order.
        ASSERT_GT(index, previous) << run.report;
        EXPECT_EQ(std::to_string(sourceLine), site.line);
        // The further frames of the site, up to 18 in all, then an empty line.
        size_t end = static_cast<size_t>(index) + 1;
        // Counts the caller lines that follow the site line.
        while (end < run.lines.size() && run.lines[end].ends_with("): Called from."))
            ++end;
        // The span counts the site line itself, so 2 means at least one caller.
        EXPECT_GE(end - static_cast<size_t>(index), 2u) << "the scenario's caller is listed";
        // 14 callers plus the site line make 15 lines.
        EXPECT_LE(end - static_cast<size_t>(index), 15u) << "at most 18 frames, 4 of them before the site";
        ASSERT_LT(end, run.lines.size());
        EXPECT_EQ(run.lines[end], "");
        previous = index;
    }
    // 5 leaks is 1 + 3 + 1, and the 3 locations are the three sites.
    EXPECT_EQ(CountLines(run, "A total of 5 leaks at 3 locations."), 1) << run.report;
    EXPECT_TRUE(run.report.ends_with(FOOTER));
}

TEST(AllocationTrackerTest, UnknownReleasesAreReportedAndNotFreed)
{
    struct Case
    {
        const char* scenario;
        const char* what;
    };
    // Were either block freed, the C library would end the probe ("free(): invalid pointer",
    // "double free detected").
    const Case cases[] = {
        {"unknown", "a block that never came from the allocation operators"},
        {"double", "a block released twice"},
    };
    // Each scenario gets its own probe run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProbeRun run = RunProbe(c.scenario);
        ASSERT_TRUE(run.exited) << run.report;
        EXPECT_EQ(run.status, 0);
        int sourceLine = 0;
        EXPECT_GE(FindProbeLine(run, "unknown memory block starting at " + run.marks.at("block") + " freed.",
                                &sourceLine),
                  0)
            << run.report;
        // When the line was not found, sourceLine stays 0 and this check fails too.
        EXPECT_EQ(std::to_string(sourceLine), run.marks.at("line"));
        EXPECT_EQ(CountLines(run, "A total of 0 leaks at 0 locations."), 1) << run.report;
    }
}

TEST(AllocationTrackerTest, BlockFromBeforeTheTrackerIsReportedAndFreedOnce)
{
    const ProbeRun run = RunProbe("early");
    ASSERT_TRUE(run.exited) << run.report;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.marks.at("freed"), "1") << "the first release gives the block back";
    int sourceLine = 0;
    const std::string unknown = "unknown memory block starting at " + run.marks.at("block") + " freed.";
    const int first = FindProbeLine(run, unknown, &sourceLine);
    ASSERT_GE(first, 0) << run.report;
    EXPECT_EQ(std::to_string(sourceLine), run.marks.at("line"));
    // The second release is reported as well; the block, malloc's again by then, stays allocated.
    int count = 0;
    // ProbeLine accepts any file prefix, where CountLines would need the full line.
    for (const std::string& line : run.lines)
        count += ProbeLine(line, unknown) >= 0 ? 1 : 0;
    // One report for each of the two releases.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(CountLines(run, "A total of 0 leaks at 0 locations."), 1) << run.report;
}

TEST(AllocationTrackerTest, RunTimeTrackingListsItsOwnSection)
{
    const ProbeRun run = RunProbe("runtime");
    ASSERT_TRUE(run.exited);
    const size_t section = run.report.find("\n\n----------- RUN-TIME ALLOCATIONS ------------\n\n");
    ASSERT_NE(section, std::string::npos) << run.report;
    int sourceLine = 0;
    const int runTime =
        FindProbeLine(run, "2 memory blocks of size 72 were allocated at run-time.", &sourceLine);
    ASSERT_GE(runTime, 0) << run.report;
    EXPECT_EQ(std::to_string(sourceLine), run.marks.at("line"));
    // The block released after run-time release was switched on left the run-time map.
    EXPECT_EQ(CountLines(run, "A total of 2 leaks at 1 locations."), 1) << run.report;
    EXPECT_EQ(CountLines(run, "A total of 2 run-time allocation at 1 locations."), 1) << run.report;
    EXPECT_TRUE(run.report.ends_with(FOOTER));
}

TEST(AllocationTrackerTest, CallbackReceivesEveryReportLine)
{
    const ProbeRun run = RunProbe("callback");
    ASSERT_TRUE(run.exited);
    EXPECT_NE(run.report.find("A total of 1 leaks at 1 locations."), std::string::npos) << run.report;
    // The probe writes each line the callback receives to standard output, so its output must
    // equal the debugger output byte for byte.
    EXPECT_EQ(run.output, run.report);
}

TEST(AllocationTrackerTest, GuardPagesStopAnOverrunAtOnce)
{
    for (const char* scenario : {"overrun-after", "overrun-before"}) {
        SCOPED_TRACE(scenario);
        const ProbeRun run = RunProbe(scenario);
        EXPECT_TRUE(run.signalled);
        // For a signalled run, RunProbe stores the signal number in status.
        EXPECT_EQ(run.status, SIGSEGV);
        // The probe printed "written" and nothing more, so the overrun stopped it.
        EXPECT_EQ(run.output, "written\n");
    }
}

} // namespace
