/*
 * Tests the engine's crash guard end to end, plus the pieces it is built from. Each engine test
 * forks a child that builds its own temp and program folders, points the environment at files in
 * its directory, runs a body in an engine thread and exits; the parent then reads back the error
 * report, the dump, the reporter's start record and the debugger output into an EngineRun. The
 * program at STAND_IN is expected to write each start's arguments as one tab-separated line to the
 * VEXA_REPORTER_RECORD file and to exit with VEXA_REPORTER_EXIT. The last tests check the
 * signal-to-code table, the buffered report file, which replaces only an earlier regular file, and
 * the spawn helper directly.
 */
#include "kernel/EngineCrashGuard.h"
#include "kernel/EngineReportContext.h"
#include "kernel/EngineReportFile.h"
#include "kernel/EngineSystemReport.h"
#include "kernel/KilnException.h"
#include "kernel/KilnThread.h"
#include "kernel/MessageBoxRequest.h"
#include "platform/DebugOutput.h"
#include "platform/SignalSafeSpawn.h"
#include "support/ChildProcess.h"
#include "support/DumpFileReader.h"
#include "support/Faults.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using TestSupport::ReadWholeFile;

// Path of the program started as the reporter; RunEngine links it into each child's program
// folder, and the spawn test starts it directly.
const std::string STAND_IN = std::string(VEXA_BIN_DIR) + "/product/DOviraDeruzi.exe";
// The patcher the reports name: a name with a space and an extension, in a folder of its own.
const std::string PROGRAM_NAME = "Zenthra Patcher.exe";

// What a child's engine run left behind, read by the parent.
struct EngineRun
{
    // Exit or signal status, captured output and the child's directory, all filled by RunInChild.
    TestSupport::ChildResult result;
    // Empty when the child left no report, since ReadWholeFile's result is used as is.
    std::string report;   // temp/ERRORLOG.TXT
    bool haveDump = false;
    // Valid only when haveDump is true; otherwise left default.
    TestSupport::DumpFile dump; // temp/CRASH.DMP
    // Parsed from reporter.txt: one line per start, split at tabs, so the program path comes first
    // and then the arguments.
    std::vector<std::vector<std::string>> reporterStarts; // one argument list per start
    // Text the child wrote to the VEXA_DEBUG_OUTPUT file.
    std::string debugOutput;
    // Builds a path inside the child's directory, e.g. Path("temp/ERRORLOG.TXT") gives
    // "<directory>/temp/ERRORLOG.TXT".
    std::string Path(const std::string& relative) const { return result.directory + "/" + relative; }
    // Removes the child's whole directory once the test has read it; skipped when RunInChild never
    // filled the directory.
    ~EngineRun()
    {
        if (!result.directory.empty())
            std::filesystem::remove_all(result.directory);
    }
};

// Defaults give a complete setup: the reporter exits with 0, the reporter link is made, and the
// temp folder exists.
struct EngineSetup
{
    // Passed to the reporter as VEXA_REPORTER_EXIT, so a test can make the reporter fail.
    int reporterExit = 0;
    // When false, program/ holds no reporter link, so starting the reporter fails.
    bool reporterPresent = true;
    // When false, temp/ is never made, so the report cannot be created under TEMP.
    bool temporaryFolderPresent = true;
};

// Runs `body` in a forked child whose temporary folder, patcher program, reporter stand-in and
// debugger output all lie in the child's own directory. The reporter is started detached by a
// dying process, so its record is waited for (`reporterStartsExpected`) before it is read.
void RunEngine(EngineRun& run, const EngineSetup& setup, const std::function<void()>& body, size_t reporterStartsExpected)
{
    // Runs in the forked child, whose working directory is the directory the parent later reads
    // through run.Path.
    run.result = TestSupport::RunInChild([&] {
        char here[PATH_MAX];
        // Exit codes 90 and 91 mark a failed setup, so they differ from the 0 that a body
        // finishing normally gives.
        if (::getcwd(here, sizeof here) == nullptr)
            ::_exit(90);
        const std::string directory = here;
        if (setup.temporaryFolderPresent)
            ::mkdir((directory + "/temp").c_str(), 0700);
        ::mkdir((directory + "/program").c_str(), 0700);
        // The reporter is linked beside the patcher in program/, which is the folder named through
        // SetEngineReportProgram.
        if (setup.reporterPresent &&
            ::symlink(STAND_IN.c_str(), (directory + "/program/DOviraDeruzi.exe").c_str()) != 0)
            ::_exit(91);
        ::setenv("TEMP", (directory + "/temp").c_str(), 1);
        ::setenv("VEXA_REPORTER_RECORD", (directory + "/reporter.txt").c_str(), 1);
        ::setenv("VEXA_REPORTER_EXIT", std::to_string(setup.reporterExit).c_str(), 1);
        ::setenv("VEXA_DEBUG_OUTPUT", (directory + "/debug.txt").c_str(), 1);
        // The report names this path, and the reporter gets PROGRAM_NAME quoted, because the name
        // contains a space.
        Kiln::SetEngineReportProgram(directory + "/program/" + PROGRAM_NAME);
        // Anything the body prints goes to the captured output that tests search for "after" and
        // "box" lines.
        body();
        // Ends here: what the process reports at exit (the allocation tracker of a Debug build, on
        // the same debugger output) is not what these tests read.
        std::fflush(nullptr);
        ::_exit(0);
    });
    // Polls for up to about ten seconds (1000 tries of 10 ms) until the record holds the expected
    // number of lines. With 0 expected the first check already passes, so nothing waits.
    for (int i = 0; i < 1000; ++i) {
        const std::string record = ReadWholeFile(run.Path("reporter.txt"));
        if (static_cast<size_t>(std::count(record.begin(), record.end(), '\n')) >= reporterStartsExpected)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Read once more after the wait, so a record that never reached the count is still parsed as
    // far as it got.
    std::istringstream lines(ReadWholeFile(run.Path("reporter.txt")));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> arguments;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t'))
            arguments.push_back(field);
        run.reporterStarts.push_back(arguments);
    }
    // The report and dump are read only after the child has ended and the reporter was waited for.
    run.report = ReadWholeFile(run.Path("temp/ERRORLOG.TXT"));
    run.haveDump = std::filesystem::exists(run.Path("temp/CRASH.DMP"));
    if (run.haveDump)
        run.dump = TestSupport::ReadDumpFile(run.Path("temp/CRASH.DMP"));
    run.debugOutput = ReadWholeFile(run.Path("debug.txt"));
}

// Runs one body in an engine thread and waits for it; prints "after <result>" (0 when the body did
// not return) when the thread ended and the caller went on.
void RunInEngineThread(Kiln::ThreadBody body, void* argument = nullptr)
{
    // Lives on this stack frame and is handed to the thread by pointer; the thread writes result,
    // which stays 0 if the body throws or faults.
    struct Call
    {
        Kiln::ThreadBody body;
        void* argument;
        uint32_t result;
    } call{body, argument, 0};
    {
        // The scope around the thread ends it before call.result is printed.
        Kiln::Thread thread(
            [](void* p) -> uint32_t {
                auto* c = static_cast<Call*>(p);
                c->result = c->body(c->argument);
                return c->result;
            },
            &call, true);
        // Waits without a time limit, so "after" is printed only once the thread has finished.
        thread.Lock(Kiln::INFINITE);
    }
    // "after 0" means the body did not return, e.g. an engine exception ended the thread;
    // CountBody returns 1 and so gives "after 1".
    std::printf("after %u\n", call.result);
    std::fflush(stdout);
}

uint32_t ThrowFileEx(void*)
{
    // An engine exception: EngineExceptionLeavesReport expects its file, line and reason in the
    // report's first lines.
    throw Kiln::FileEx("KernelStandard\\File", 2130, "Write() File not open");
}

uint32_t ThrowSecondEngineException(void*)
{
    // A second engine exception with its own file and line, so a replaced report can be told apart
    // from the first.
    throw ZenthraEx("Zenthra\\Mission.cpp", 77, "second");
}

uint32_t WriteToNull(void*)
{
    // Faults, so the return below is not expected to be reached.
    TestSupport::DereferenceNull();
    return 1;
}

uint32_t OverflowTheStack(void*)
{
    // Recurses until the stack runs out; the tests expect SIGSEGV reported as a stack overflow.
    return static_cast<uint32_t>(TestSupport::Recurse(0));
}

uint32_t ThrowForeign(void*)
{
    // A C++ exception that is not an engine exception; it gets a crash report and dump, but only
    // its thread ends.
    throw std::runtime_error("not an engine exception");
}

uint32_t ThrowAssert(void*)
{
    // Triggers the shutdown chain rather than a report, as AssertionRunsTheShutdownChainInOrder
    // expects.
    throw Kiln::AssertEx("Kiln\\Check.cpp", 5, "IsValid()");
}

// The start the tests expect: the reporter's path inside the child, the quoted PROGRAM_NAME, and
// "-assert" only after an engine exception.
std::vector<std::string> ReporterArguments(const EngineRun& run, bool engineException)
{
    std::vector<std::string> arguments = {run.Path("program/DOviraDeruzi.exe"), "\"" + PROGRAM_NAME + "\""};
    if (engineException)
        arguments.push_back("-assert");
    return arguments;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The system section, shared by both reports, in its order and with its line ends.
void ExpectSystemSection(const std::string& report, const EngineRun& run)
{
    // Fixed markers of the system section, with CRLF line ends; the values between them vary per
    // machine and are not checked.
    const std::vector<std::string> lines = {
        "\r\nError occurred at ",
        "\r\n" + run.Path("program/" + PROGRAM_NAME) + ", run by ",
        "\r\nOperating system:  ",
        " processor(s), type ",
        "% memory in use.\r\n",
        " MBytes physical memory.\r\n",
        " MBytes physical memory free.\r\n",
        " MBytes paging file.\r\n",
        " MBytes paging file free.\r\n",
        " MBytes user address space.\r\n",
        " MBytes user address space free.\r\n",
    };
    // Each search starts where the last match ended, so the markers must appear in this order and
    // must not overlap.
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = report.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << report;
        at = found + line.size();
    }
}

TEST(EngineCrashGuard, EngineExceptionLeavesReportAndWaitsForTheReporter)
{
    EngineRun run;
    RunEngine(run, {}, [] { RunInEngineThread(ThrowFileEx); }, 1);
    EXPECT_TRUE(run.result.exited);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_TRUE(Contains(run.result.output, "after 0")) << run.result.output;

    // rfind at position 0 can only match at the start, so comparing it with 0 checks that the
    // report begins with this text.
    EXPECT_EQ(run.report.rfind("File: KernelStandard\\File\r\nLine: 2130\r\nClass: File\r\n"
                               "Reason: Write() File not open\r\nNo call stack available\r\n\r\n\r\n"
                               "Error occurred at ",
                               0),
              0u)
        << run.report;
    ExpectSystemSection(run.report, run);
    // Only crashes and foreign C++ exceptions write CRASH.DMP in these tests.
    EXPECT_FALSE(run.haveDump) << "an engine exception leaves no dump";
    EXPECT_EQ(run.reporterStarts, (std::vector<std::vector<std::string>>{ReporterArguments(run, true)}));
    // Without the engine log running, an engine exception writes nothing to the debugger output.
    EXPECT_EQ(run.debugOutput, "");
}

TEST(EngineCrashGuard, CrashInEngineThreadLeavesReportDumpAndReporter)
{
    EngineRun run;
    RunEngine(run, {}, [] { RunInEngineThread(WriteToNull); }, 1);
    EXPECT_TRUE(run.result.signalled);
    EXPECT_EQ(run.result.status, SIGSEGV);
    // The child dies from SIGSEGV before the thread can return, so no "after" line appears.
    EXPECT_FALSE(Contains(run.result.output, "after")) << "a fault is not resumed";

    const std::string& r = run.report;
    EXPECT_EQ(r.rfind("Zenthra Patcher caused an Access Violation (0xc0000005) \r\nin module kernel_tests at 0033:", 0), 0u)
        << r;
    // The report is expected to say the main thread, even though the fault happened in an engine
    // thread.
    EXPECT_TRUE(Contains(r, ".\r\n\r\nException handler called in main thread.\r\nError occurred at ")) << r;
    ExpectSystemSection(r, run);
    EXPECT_TRUE(Contains(r, " MBytes user address space free.\r\nWrite to location 00000000 caused an access violation.\r\n"
                            "\r\nContext:\r\nRDI:    0x"))
        << r;
    EXPECT_TRUE(Contains(r, "\r\nEFlags: 0x")) << r;
    EXPECT_TRUE(Contains(r, "\r\nBytes at CS:EIP:\r\n")) << r;
    EXPECT_FALSE(Contains(r, "Bytes at CS:EIP:\r\n?? ")) << "the faulting instruction is readable";
    EXPECT_TRUE(Contains(r, "\r\n\r\nStack:\r\n0x")) << r;
    // Module paths are absolute, so the module list's first entry starts with "/".
    EXPECT_TRUE(Contains(r, "\r\nModule 1\r\n/")) << r;
    EXPECT_TRUE(Contains(r, "/kernel_tests\r\nImage Base: 0x")) << r;
    EXPECT_TRUE(Contains(r, "Version Information:\r\n   Company:    ")) << r;
    const std::string end = "\r\n===== [end of ERRORLOG.TXT] =====\r\n";
    ASSERT_GE(r.size(), end.size());
    EXPECT_EQ(r.substr(r.size() - end.size()), end);

    ASSERT_TRUE(run.haveDump);
    EXPECT_EQ(run.dump.error, "");
    EXPECT_EQ(run.dump.signal, SIGSEGV);
    // The dump records the faulting address, 0 for the null write.
    EXPECT_EQ(run.dump.faultAddress, 0u);
    EXPECT_FALSE(run.dump.modules.empty());
    EXPECT_EQ(run.reporterStarts, (std::vector<std::vector<std::string>>{ReporterArguments(run, false)}));
    EXPECT_EQ(run.debugOutput, "ExceptionHandlerDOviraDeruzi> writing minidump\r\n");
}

TEST(EngineCrashGuard, StackOverflowInEngineThreadIsReported)
{
    EngineRun run;
    RunEngine(run, {}, [] { RunInEngineThread(OverflowTheStack); }, 1);
    EXPECT_TRUE(run.result.signalled);
    EXPECT_EQ(run.result.status, SIGSEGV);
    // Only the start of the report is printed on failure, to keep the message short.
    EXPECT_EQ(run.report.rfind("Zenthra Patcher caused a Stack Overflow (0xc00000fd) \r\nin module kernel_tests at ", 0), 0u)
        << run.report.substr(0, 400);
    EXPECT_TRUE(Contains(run.report, "\r\n\r\nStack:\r\n0x")) << "the stack up from the fault is readable";
    const std::string end = "\r\n===== [end of ERRORLOG.TXT] =====\r\n";
    EXPECT_TRUE(run.report.size() > end.size() && run.report.substr(run.report.size() - end.size()) == end);
    ASSERT_TRUE(run.haveDump);
    EXPECT_EQ(run.dump.error, "");
    EXPECT_EQ(run.reporterStarts, (std::vector<std::vector<std::string>>{ReporterArguments(run, false)}));
}

TEST(EngineCrashGuard, ForeignExceptionIsReportedAndEndsOnlyItsThread)
{
    EngineRun run;
    RunEngine(run, {}, [] { RunInEngineThread(ThrowForeign); }, 1);
    // Exits normally and prints "after 0": the caller goes on after the foreign exception.
    EXPECT_TRUE(run.result.exited);
    EXPECT_TRUE(Contains(run.result.output, "after 0"));
    EXPECT_EQ(run.report.rfind("Zenthra Patcher caused a Microsoft C++ Exception (0xe06d7363) \r\n", 0), 0u) << run.report;
    EXPECT_FALSE(Contains(run.report, "caused an access violation"));
    ASSERT_TRUE(run.haveDump);
    EXPECT_EQ(run.dump.error, "");
    // Signal 0 marks a dump taken for a C++ exception rather than for a signal.
    EXPECT_EQ(run.dump.signal, 0);
    EXPECT_EQ(run.reporterStarts, (std::vector<std::vector<std::string>>{ReporterArguments(run, false)}));
}

TEST(EngineCrashGuard, ReporterThatFailsEndsTheProcessWithCodeZero)
{
    EngineRun run;
    EngineSetup setup;
    // A reporter exit of 3 counts as failure; the test expects the process to end with status 0
    // before the body goes on.
    setup.reporterExit = 3;
    RunEngine(run, setup, [] {
        RunInEngineThread(ThrowFileEx);
        // If the process carried on, this would end it with status 9 and fail the status check.
        std::exit(9); // not reached: the reporter's verdict ends the process
    }, 1);
    EXPECT_TRUE(run.result.exited);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_FALSE(Contains(run.result.output, "after"));
    EXPECT_EQ(run.reporterStarts.size(), 1u);
}

// Holds every box shown in the child, in order; ThrowOnFirstBox uses its size to pick the box to
// fail.
std::vector<std::wstring> g_boxes;
int RecordBox(const std::wstring& text, const std::wstring& caption, long)
{
    g_boxes.push_back(caption + L": " + text);
    // Also printed, so the parent can see boxes in the child's captured output.
    std::printf("box %ls: %ls\n", caption.c_str(), text.c_str());
    std::fflush(stdout);
    // Acts as if the box was shown and answered with 0.
    return 0;
}

// A report that cannot be made says so on the debugger output and does nothing else: no reporter,
// no message box; a crash then goes on to the process's own crash handling.
TEST(EngineCrashGuard, ReportThatCannotBeCreatedIsOnlyNamedOnTheDebuggerOutput)
{
    // plantLink both makes the temp folder and plants a link at the report's name; without it the
    // temp folder is missing.
    struct Case
    {
        const char* name;
        Kiln::ThreadBody body;
        bool plantLink;
        bool signalled;
    };
    // Each way of failing is tried with an engine exception and with a crash; only the crash ends
    // the child by a signal.
    const std::vector<Case> cases = {
        {"engine exception, no temporary folder", ThrowFileEx, false, false},
        {"crash, no temporary folder", WriteToNull, false, true},
        {"engine exception, a link planted at the report's name", ThrowFileEx, true, false},
        {"crash, a link planted at the report's name", WriteToNull, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run;
        EngineSetup setup;
        // The temp folder exists only when a link must be planted in it.
        setup.temporaryFolderPresent = c.plantLink;
        RunEngine(run, setup, [&] {
            // Hooked so that any box would show up as a "box" line.
            VexaPatch::SetMessageBoxHook(RecordBox);
            if (c.plantLink) {
                // Written in the child's working directory, where the link points; after the run
                // it must still say "keep".
                std::ofstream("victim.txt") << "keep";
                char here[PATH_MAX];
                if (::getcwd(here, sizeof here) == nullptr ||
                    ::symlink((std::string(here) + "/victim.txt").c_str(), "temp/ERRORLOG.TXT") != 0)
                    ::_exit(92);
            }
            RunInEngineThread(c.body);
        }, 0);
        EXPECT_EQ(run.result.signalled, c.signalled);
        // The only trace of the failure, in every case.
        EXPECT_EQ(run.debugOutput, "Error creating exception report\r\n");
        EXPECT_TRUE(run.reporterStarts.empty());
        EXPECT_FALSE(Contains(run.result.output, "box "));
        EXPECT_FALSE(run.haveDump);
        if (c.plantLink) {
            EXPECT_EQ(ReadWholeFile(run.Path("victim.txt")), "keep");
        }
    }
}

// Only the first crash report of the process is written: a reported C++ exception takes it, and a
// later crash goes on to the process's crash handling. Engine exception reports, by contrast, are
// allowed again after each one and replace the report.
TEST(EngineCrashGuard, OnlyTheFirstCrashWritesWhileEngineExceptionsReportEachTime)
{
    {
        // A foreign exception followed by a crash in one process.
        EngineRun run;
        RunEngine(run, {}, [] {
            RunInEngineThread(ThrowForeign);
            RunInEngineThread(WriteToNull);
        }, 1);
        // The crash is not reported and goes on to its SIGSEGV.
        EXPECT_TRUE(run.result.signalled);
        EXPECT_EQ(run.result.status, SIGSEGV);
        EXPECT_EQ(run.report.rfind("Zenthra Patcher caused a Microsoft C++ Exception", 0), 0u);
        // Only the first report started the reporter.
        EXPECT_EQ(run.reporterStarts.size(), 1u);
        EXPECT_EQ(run.dump.signal, 0) << "the dump is the first report's";
    }
    {
        EngineRun run;
        // Two engine exceptions: each one reports, and each starts the reporter, so two starts are
        // waited for.
        RunEngine(run, {}, [] {
            RunInEngineThread(ThrowFileEx);
            RunInEngineThread(ThrowSecondEngineException);
        }, 2);
        EXPECT_TRUE(run.result.exited);
        EXPECT_EQ(run.reporterStarts.size(), 2u);
        // The report now starts with the second exception's file, so the first report was
        // replaced, not added to.
        EXPECT_EQ(run.report.rfind("File: Zenthra\\Mission.cpp\r\nLine: 77\r\nClass: Zenthra Error\r\nReason: second\r\n", 0), 0u)
            << run.report;
    }
}

// After g_boxes.clear(), the first box recorded makes the size 1, so only that box throws; later
// boxes return 0.
int ThrowOnFirstBox(const std::wstring& text, const std::wstring& caption, long style)
{
    RecordBox(text, caption, style);
    if (g_boxes.size() == 1)
        throw std::runtime_error("no window");
    return 0;
}

// Atomic because it is incremented in an engine thread and read by the caller.
std::atomic<int> g_bodiesRun{0};
uint32_t CountBody(void*)
{
    // Returns the new count, so the first run prints "after 1".
    return static_cast<uint32_t>(++g_bodiesRun);
}

// A reporter that cannot start is said in a box; when even that fails, the "(0)" box follows and
// the engine runs no further thread body.
TEST(EngineCrashGuard, FailedReportStopsAllFurtherEngineBodies)
{
    EngineRun run;
    EngineSetup setup;
    // With no reporter link the reporter cannot start, so a box says so.
    setup.reporterPresent = false;
    RunEngine(run, setup, [] {
        VexaPatch::SetMessageBoxHook(RecordBox);
        RunInEngineThread(ThrowFileEx);
        RunInEngineThread(CountBody);
        VexaPatch::SetMessageBoxHook(ThrowOnFirstBox);
        // Cleared so that ThrowOnFirstBox fails on the next box, the one from the second
        // ThrowFileEx.
        g_boxes.clear();
        RunInEngineThread(ThrowFileEx);
        RunInEngineThread(CountBody);
        // Both values are read after all four threads, to show the body counter and the fatal
        // flag.
        std::printf("bodies %d fatal %d\n", g_bodiesRun.load(), Kiln::IsEngineFatal() ? 1 : 0);
    }, 0);
    EXPECT_TRUE(run.result.exited);
    // Trace: the first exception gives a box and "after 0"; CountBody runs ("after 1"). The second
    // exception's box throws, so the "(0)" box follows; CountBody no longer runs ("after 0"). The
    // count stays 1 and the engine is fatal.
    const std::string expected = "box Fatal Error: An error occurred trying to display the fatal error window!\n"
                                 "after 0\n"
                                 "after 1\n"
                                 "box Fatal Error: An error occurred trying to display the fatal error window!\n"
                                 "box Fatal Error: An error occurred trying to display the fatal error window! (0)\n"
                                 "after 0\n"
                                 "after 0\n"
                                 "bodies 1 fatal 1\n";
    EXPECT_EQ(run.result.output, expected);
}

// Shared by the callbacks and printed by the child after both assertions.
std::vector<std::string> g_calls;
void FirstCallback()
{
    g_calls.push_back("first");
}
void SecondCallback()
{
    g_calls.push_back("second");
    // A shutdown started from inside the chain must not start the chain again, or "first" and
    // "second" would repeat.
    Kiln::CriticalShutdown(); // from inside the chain: must not run it again
}
void ThrowingCallback()
{
    g_calls.push_back("throwing");
    // A failing callback; the chain is expected to stop here, and the shutdown failure goes to the
    // channel.
    throw std::runtime_error("shutdown failed");
}

// An engine assertion runs the shutdown chain in order and writes no report; with the engine log
// running, the "ExceptionHandler" channel tells the shutdown and its failure.
TEST(EngineCrashGuard, AssertionRunsTheShutdownChainInOrder)
{
    EngineRun run;
    RunEngine(run, {}, [] {
        // Chained in order First, Second; the first assertion runs both.
        Kiln::ChainShutdownCallback(FirstCallback);
        Kiln::ChainShutdownCallback(SecondCallback);
        RunInEngineThread(ThrowAssert);
        // Added after the first assertion, so only the second run sees Throwing and the last
        // First.
        Kiln::ChainShutdownCallback(ThrowingCallback);
        Kiln::ChainShutdownCallback(FirstCallback);
        Kiln::SetEngineLogRunning(true);
        RunInEngineThread(ThrowAssert);
        for (const std::string& call : g_calls)
            std::printf("%s\n", call.c_str());
        std::printf("threads %d\n", Kiln::GuardedThreadCount());
    }, 0);
    EXPECT_TRUE(run.result.exited);
    // Trace: the first run gives first, second; the second gives first, second, throwing, and the
    // last First is cut off by the throw. No guarded thread is left afterwards.
    EXPECT_EQ(run.result.output, "after 0\nafter 0\nfirst\nsecond\nfirst\nsecond\nthrowing\nthreads 0\n");
    // An assertion writes no report and starts no reporter.
    EXPECT_EQ(run.report, "");
    EXPECT_TRUE(run.reporterStarts.empty());
    // The channel's lines: level mark (none), the time since the log started (none: 0), the text.
    EXPECT_EQ(run.debugOutput, "    0:00.0 : Critical Shutdown ...\r\n    0:00.0 : Critical Shutdown failure!\r\n");
}

TEST(EngineCrashGuard, EngineExceptionIsToldOnTheExceptionChannelWhileTheLogRuns)
{
    EngineRun run;
    RunEngine(run, {}, [] {
        Kiln::SetEngineLogRunning(true);
        RunInEngineThread(ThrowFileEx);
    }, 1);
    // Only lines the ExceptionHandler channel writes while the log runs; the exception line uses
    // LF where the shutdown line uses CRLF.
    EXPECT_EQ(run.debugOutput,
              "    0:00.0 : ** EXCEPTION **\n   No call stack available\r\n\n\r\n    0:00.0 : Critical Shutdown ...\r\n");
}

TEST(EngineSystemReport, SignalsMapToTheExceptionTable)
{
    struct Case
    {
        int signal;
        int code;
        uint64_t address;
        uint32_t expected;
        const char* text;
    };
    // The low end of the stack given to ExceptionCodeOfSignal; only addresses compared with it
    // matter.
    const uint64_t stackLow = 0x7f0000100000;
    // Each case gives a signal, its si_code and a fault address, with the code and text expected
    // from the table.
    const std::vector<Case> cases = {
        {SIGSEGV, SEGV_MAPERR, 0, 0xC0000005, "an Access Violation"},
        {SIGSEGV, SEGV_ACCERR, stackLow - 8, 0xC00000FD, "a Stack Overflow"},
        {SIGSEGV, SEGV_ACCERR, stackLow - 2 * 1024 * 1024, 0xC0000005, "an Access Violation"},
        {SIGBUS, BUS_ADRALN, 0x1001, 0x80000002, "a Datatype Misalignment"},
        {SIGBUS, BUS_ADRERR, 0x1000, 0xC0000006, "an In Page Error"},
        {SIGILL, ILL_ILLOPC, 0, 0xC000001D, "an Illegal Instruction"},
        {SIGILL, ILL_PRVOPC, 0, 0xC0000096, "a Privileged Instruction"},
        {SIGFPE, FPE_INTDIV, 0, 0xC0000094, "an Integer Divide by Zero"},
        {SIGFPE, FPE_FLTDIV, 0, 0xC000008E, "a Float Divide by Zero"},
        {SIGFPE, FPE_FLTSUB, 0, 0xC000008C, "a Array Bounds Exceeded"},
        {SIGABRT, SI_TKILL, 0, 0x40000015, "an Unknown exception type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The fault address and stackLow decide between a stack overflow and an access violation
        // for SEGV_ACCERR: 8 bytes below stackLow counts as an overflow, 2 MiB below does not.
        const uint32_t code = Kiln::ExceptionCodeOfSignal(c.signal, c.code, c.address, stackLow);
        EXPECT_EQ(code, c.expected);
        // The description text is looked up from the code, not from the signal.
        EXPECT_STREQ(Kiln::ExceptionDescription(code), c.text);
    }
    EXPECT_STREQ(Kiln::ExceptionDescription(Kiln::EXCEPTION_CODE_CPP), "a Microsoft C++ Exception");
    EXPECT_STREQ(Kiln::ExceptionDescription(Kiln::EXCEPTION_CODE_NO_MEMORY), "a No Memory");
}

// Pieces wait in the 8 KiB buffer until more than 7168 bytes are pending before the next one;
// each piece is cut at 1024 characters.
TEST(EngineReportFile, PiecesAreBufferedAndCut)
{
    TestSupport::ScratchDirectory scratch;
    const std::string path = scratch / "ERRORLOG.TXT";
    // Create returns a file descriptor, or a negative value when it will not make the file.
    const int fd = Kiln::EngineReportFile::Create(path.c_str());
    ASSERT_GE(fd, 0);
    // Measures what has reached the file, so data still in the buffer is not counted.
    auto written = [&] {
        struct stat status = {};
        ::stat(path.c_str(), &status);
        return static_cast<size_t>(status.st_size);
    };
    const std::string piece(1000, 'a');
    {
        Kiln::EngineReportFile report(fd);
        // Before each Print, the amount pending is at most 7000, never above 7168, so the 8000
        // bytes stay buffered.
        for (int i = 0; i < 8; ++i)
            report.Print("%s", piece.c_str());
        EXPECT_EQ(written(), 0u) << "8000 bytes pending, and no piece found more than 7168 waiting";
        // 8000 pending is above 7168, so they are written before this piece is buffered.
        report.Print("%s", piece.c_str());
        EXPECT_EQ(written(), 8000u);
        // 3000 characters are cut to 1024.
        report.Put(std::string(3000, 'b').c_str());
        // 1030 'c' plus "|7" is cut at 1024, so only 'c' characters remain.
        report.Print("%s|%d", std::string(1030, 'c').c_str(), 7);
        // Close writes what is left: this piece, the 'b' piece and the 'c' piece, 3048 bytes.
        EXPECT_TRUE(report.Close());
    }
    const std::string text = ReadWholeFile(path);
    // 9000 'a', then 1024 'b', then 1024 'c'.
    EXPECT_EQ(text.size(), 9000u + 1024u + 1024u);
    EXPECT_EQ(text.substr(9000, 1024), std::string(1024, 'b'));
    EXPECT_EQ(text.substr(10024), std::string(1024, 'c')) << "the piece's tail is cut off";
    struct stat status = {};
    ::stat(path.c_str(), &status);
    // Only the owner may read and write the report.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// The report replaces an earlier report of ours, and nothing else.
TEST(EngineReportFile, CreateReplacesOnlyAnEarlierReportOfOurs)
{
    struct Case
    {
        const char* name;
        std::function<void(const TestSupport::ScratchDirectory&, const std::string&)> plant;
        bool created;
    };
    // Only a missing file or an earlier regular report may be replaced; links, a FIFO and a folder
    // are refused.
    const std::vector<Case> cases = {
        {"nothing there", [](const auto&, const std::string&) {}, true},
        {"an earlier report",
         [](const auto&, const std::string& path) { std::ofstream(path) << "earlier report, longer than the new"; },
         true},
        {"a symbolic link",
         [](const auto& s, const std::string& path) { ASSERT_EQ(::symlink(s.WriteFile("victim", "keep").c_str(), path.c_str()), 0); },
         false},
        {"a dangling symbolic link",
         [](const auto& s, const std::string& path) { ASSERT_EQ(::symlink((s / "nowhere").c_str(), path.c_str()), 0); },
         false},
        {"a hard link to another file",
         [](const auto& s, const std::string& path) { ASSERT_EQ(::link(s.WriteFile("victim", "keep").c_str(), path.c_str()), 0); },
         false},
        {"a FIFO", [](const auto&, const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
        {"a folder", [](const auto&, const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::ScratchDirectory scratch;
        const std::string path = scratch / "ERRORLOG.TXT";
        // Plants whatever is at the report's name before Create runs.
        c.plant(scratch, path);
        const int fd = Kiln::EngineReportFile::Create(path.c_str());
        EXPECT_EQ(fd >= 0, c.created);
        if (fd >= 0) {
            Kiln::EngineReportFile report(fd);
            report.Put("new");
            EXPECT_TRUE(report.Close());
            EXPECT_EQ(ReadWholeFile(path), "new");
        }
        // Whatever the case, the victim a link pointed to must keep its contents.
        if (std::filesystem::exists(scratch / "victim")) {
            EXPECT_EQ(ReadWholeFile(scratch / "victim"), "keep");
        }
    }
}

TEST(SignalSafeSpawn, StartsProgramsAndTellsWhenOneCannotStart)
{
    TestSupport::ScratchDirectory scratch;
    const std::string record = scratch / "record.txt";
    ::setenv("VEXA_REPORTER_RECORD", record.c_str(), 1);
    ::setenv("VEXA_REPORTER_EXIT", "4", 1);
    char program[PATH_MAX];
    // Copied into a writable buffer, because argv is an array of non-const char pointers.
    std::snprintf(program, sizeof program, "%s", STAND_IN.c_str());
    // Quoted like PROGRAM_NAME in a reporter start, so the space stays inside one argument.
    char argument[] = "\"Zenthra Patcher.exe\"";
    char* argv[] = {program, argument, nullptr};
    pid_t child = 0;
    // child receives the started process's id, which is then waited for.
    ASSERT_TRUE(OS::SpawnSignalSafe(program, argv, child));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    // The record holds the program path and the argument, tab-separated on one line.
    EXPECT_EQ(ReadWholeFile(record), STAND_IN + "\t\"Zenthra Patcher.exe\"\n");

    char missing[] = "/nonexistent/DOviraDeruzi.exe";
    char* missingArgv[] = {missing, nullptr};
    // A program that does not exist makes SpawnSignalSafe return false rather than leave a failed
    // child.
    EXPECT_FALSE(OS::SpawnSignalSafe(missing, missingArgv, child));
    ::unsetenv("VEXA_REPORTER_RECORD");
    ::unsetenv("VEXA_REPORTER_EXIT");
}

} // namespace
