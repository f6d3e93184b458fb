/*
 * Runs each crash scenario in a child process through RunInChild, then inspects what the child
 * left: whether it exited or was signalled, its status, its printed trace lines and the files in
 * its directory. ReadDumpFile parses each dump into its signal, fault address, modules and frames.
 * ChildDirectory wraps one run and removes the child's directory afterwards. The scenarios cover
 * fatal paths while handlers are armed, dump naming with no overwriting, application dumps written
 * in place of the library dump, the bounded call-stack text and the handling of console signals.
 */
#include "kernel/CrashHandler.h"
#include "kernel/Assert.h"
#include "kernel/CallStack.h"
#include "kernel/TextConversion.h"
#include "platform/FatalSignals.h"
#include "support/ChildProcess.h"
#include "support/DumpFileReader.h"
#include "support/Faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using TestSupport::ChildResult;
using TestSupport::DereferenceNull;
using TestSupport::Recurse;
using TestSupport::HasLineStartingWith;
using TestSupport::RunInChild;

namespace {

// The file name the library dump is expected to have in each child's directory.
const std::string LIBRARY_DUMP = "Zenthra-12345.dmp";

struct ChildDirectory
{
    ChildResult result;
    // The child runs as soon as this is constructed, so result is complete before any member is
    // used.
    explicit ChildDirectory(const std::function<void()>& body) : result(RunInChild(body)) {}
    ~ChildDirectory()
    {
        // An empty directory means the run left nothing to remove.
        if (!result.directory.empty())
            std::filesystem::remove_all(result.directory);
    }
    TestSupport::DumpFile Dump(const std::string& name) const
    {
        return TestSupport::ReadDumpFile(result.directory + "/" + name);
    }
};

// Kept out of line so that it appears by name among the traced frames, which
// AssertionTracesItsCallerWithFileAndLine searches for.
__attribute__((noinline)) void FailAnInvariant()
{
    VexaUtil::Assert(false, "IsInIOCPThread()");
    asm volatile(""); // keeps the call from becoming a tail jump, so this frame stays on the stack
}

// Each way of dying while armed leaves exactly one library dump, the trace lines that say what
// happened, and an exit status that shows how the process ended.
struct FatalCase
{
    const char* name;
    std::function<void()> body;
    // When signalled is true, status is the signal that ended the child; otherwise it is the exit
    // code.
    bool signalled;
    int status;
    // The signal recorded in the dump; the assertion case records 0 even though the child ends
    // with SIGABRT.
    int dumpSignal;
    std::vector<std::string> lines; // prefixes of trace lines that must appear
};

TEST(CrashHandler, EveryFatalPathLeavesOneDumpTracesAndStatus)
{
    const std::vector<FatalCase> cases = {
        {"failed assertion",
         [] {
             VexaUtil::InstallCrashHandlers(true);
             FailAnInvariant();
         },
         true,
         SIGABRT,
         0,
         {"Assertion failed: IsInIOCPThread()", "CreateMiniDump: Zenthra-12345.dmp", "callstack: "}},
        {"null dereference",
         [] {
             VexaUtil::InstallCrashHandlers(true);
             DereferenceNull();
         },
         true,
         SIGSEGV,
         SIGSEGV,
         {"Fatal signal 11 (SIGSEGV) at address 0x0", "CreateMiniDump: Zenthra-12345.dmp", "callstack: "}},
        {"stack overflow",
         [] {
             VexaUtil::InstallCrashHandlers(true);
             Recurse(0);
         },
         true,
         SIGSEGV,
         SIGSEGV,
         {"Fatal signal 11 (SIGSEGV)", "CreateMiniDump: Zenthra-12345.dmp"}},
        {"stack overflow in a worker thread",
         [] {
             VexaUtil::InstallCrashHandlers(true);
             std::thread worker([] {
                 // Alternate signal stacks are set per thread in POSIX, so the worker sets up its
                 // own; otherwise a handler would have no stack to run on after the overflow.
                 OS::EnsureAlternateSignalStack();
                 Recurse(0);
             });
             worker.join();
         },
         true,
         SIGSEGV,
         SIGSEGV,
         {"Fatal signal 11 (SIGSEGV)", "CreateMiniDump: Zenthra-12345.dmp"}},
        {"abort",
         [] {
             VexaUtil::InstallCrashHandlers(true);
             std::abort();
         },
         true,
         SIGABRT,
         SIGABRT,
         {"Fatal signal 6 (SIGABRT)", "CreateMiniDump: Zenthra-12345.dmp"}},
        {"exit while armed",
         [] {
             VexaUtil::InstallCrashHandlers(true);
             // Exiting while armed still writes a dump and a call stack, but the child ends with
             // its own code, 7, and is not signalled.
             std::exit(7);
         },
         false,
         7,
         0,
         {"CreateMiniDump: Zenthra-12345.dmp", "callstack: "}},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildDirectory child(c.body);
        EXPECT_EQ(child.result.signalled, c.signalled);
        EXPECT_EQ(child.result.status, c.status);
        // Exactly one dump, with the library's name, whatever the path of the failure.
        EXPECT_EQ(child.result.files, std::vector<std::string>{LIBRARY_DUMP});
        for (const std::string& line : c.lines)
            EXPECT_TRUE(HasLineStartingWith(child.result.output, line)) << line << "\n"
                                                                        << child.result.output;
        TestSupport::DumpFile dump = child.Dump(LIBRARY_DUMP);
        EXPECT_EQ(dump.error, "");
        EXPECT_EQ(dump.signal, c.dumpSignal);
        EXPECT_FALSE(dump.modules.empty());
        EXPECT_FALSE(dump.frames.empty());
    }
}

TEST(CrashHandler, AssertionTracesItsCallerWithFileAndLine)
{
    ChildDirectory child([] {
        VexaUtil::InstallCrashHandlers(true);
        FailAnInvariant();
    });
    // One of the symbol lines names the function that failed the invariant and this file.
    const std::string& out = child.result.output;
    size_t at = out.find("FailAnInvariant");
    ASSERT_NE(at, std::string::npos) << out;
    // The line runs from the function name to the next newline, and it must also name this file
    // with a line number.
    size_t lineEnd = out.find('\n', at);
    std::string line = out.substr(at, lineEnd - at);
    EXPECT_NE(line.find("CrashHandlerTest.cpp:"), std::string::npos) << line;
    // The assertion's own lines come first, the dump and the stack after it.
    EXPECT_LT(out.find("Assertion failed:"), out.find("CreateMiniDump:"));
    EXPECT_LT(out.find("CreateMiniDump:"), out.find("callstack:"));
}

TEST(CrashHandler, DumpsAreWrittenOncePerProcessAndNeverOverwrite)
{
    // An earlier run's dump stays; this run's takes "_2". A snapshot followed by a failed assertion
    // gives one dump, yet the assertion is still traced and still ends the process.
    ChildDirectory child([] {
        // A relative path, so the file lands in the child's directory where the dumps are listed.
        std::ofstream(LIBRARY_DUMP) << "earlier run";
        VexaUtil::InstallCrashHandlers(true);
        // Two snapshots and a failed assertion give only one new dump, under the "_2" name because
        // the first name is taken.
        VexaUtil::WriteSnapshotDump();
        VexaUtil::WriteSnapshotDump();
        VexaUtil::Assert(false, "second");
    });
    EXPECT_TRUE(child.result.signalled);
    EXPECT_EQ(child.result.status, SIGABRT);
    EXPECT_EQ(child.result.files, (std::vector<std::string>{LIBRARY_DUMP, "Zenthra-12345_2.dmp"}));
    std::ifstream earlier(child.result.directory + "/" + LIBRARY_DUMP);
    std::string text((std::istreambuf_iterator<char>(earlier)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "earlier run");
    EXPECT_TRUE(HasLineStartingWith(child.result.output, "CreateMiniDump: Zenthra-12345_2.dmp"));
    EXPECT_TRUE(HasLineStartingWith(child.result.output, "Assertion failed: second"));
    EXPECT_EQ(child.Dump("Zenthra-12345_2.dmp").error, "");
}

TEST(CrashHandler, NormalExitAfterDisarmWritesNothing)
{
    ChildDirectory child([] {
        VexaUtil::InstallCrashHandlers(true);
        EXPECT_TRUE(VexaUtil::CrashHandlersArmed());
        // Compare "exit while armed": after disarming, exiting writes no dump.
        VexaUtil::DisarmCrashHandlers();
        std::exit(0);
    });
    EXPECT_TRUE(child.result.exited);
    EXPECT_EQ(child.result.status, 0);
    EXPECT_TRUE(child.result.files.empty());
}

void CallApplicationDump()
{
    VexaUtil::WriteApplicationDump();
}

TEST(CrashHandler, ApplicationReactionWritesTheApplicationDumpInstead)
{
    ChildDirectory child([] {
        VexaUtil::InstallCrashHandlers(true);
        VexaUtil::SetApplicationDumpName(L"patcher");
        // The handler writes the application dump, and it takes the place of the library dump, so
        // the child leaves exactly one file.
        VexaUtil::SetFatalExceptionHandler(CallApplicationDump);
        DereferenceNull();
    });
    EXPECT_TRUE(child.result.signalled);
    EXPECT_EQ(child.result.status, SIGSEGV);
    ASSERT_EQ(child.result.files.size(), 1u);
    const std::string& name = child.result.files[0];
    // "patcher-v35673-2026.12.12-13.05.09.dmp"
    EXPECT_EQ(name.rfind("patcher-v35673-", 0), 0u) << name;
    // Only the length and the separator positions are checked, so the run's actual time stamp does
    // not matter.
    ASSERT_EQ(name.size(), std::string("patcher-v35673-2026.12.12-13.05.09.dmp").size()) << name;
    for (size_t i : {19u, 22u, 28u, 31u})
        EXPECT_EQ(name[i], '.') << name;
    EXPECT_EQ(name[25], '-');
    TestSupport::DumpFile dump = child.Dump(name);
    EXPECT_EQ(dump.error, "");
    EXPECT_EQ(dump.signal, SIGSEGV);
    EXPECT_EQ(dump.faultAddress, 0u);
}

TEST(CrashHandler, ApplicationDumpNameAndSingleWrite)
{
    ChildDirectory child([] {
        VexaUtil::SetApplicationDumpName(L"patcher");
        // The first call writes the dump and the second returns false; the exit code 0 stands for
        // exactly that pair.
        bool first = VexaUtil::WriteApplicationDump();
        bool second = VexaUtil::WriteApplicationDump();
        std::exit(first && !second ? 0 : 1);
    });
    EXPECT_TRUE(child.result.exited);
    EXPECT_EQ(child.result.status, 0);
    ASSERT_EQ(child.result.files.size(), 1u);
    TestSupport::DumpFile dump = child.Dump(child.result.files[0]);
    EXPECT_EQ(dump.error, "");
    // A dump written outside any signal records signal 0.
    EXPECT_EQ(dump.signal, 0);
}

TEST(CrashHandler, ApplicationDumpNeverWritesThroughALinkAtItsName)
{
    ChildDirectory child([] {
        VexaUtil::SetApplicationDumpName(L"patcher");
        // The name is computed before any write, so a link can be planted at exactly that name,
        // pointing at "precious".
        const std::string name = VexaUtil::ToNarrow(VexaUtil::GetApplicationDumpName());
        std::ofstream("precious") << "not a dump";
        if (symlink("precious", name.c_str()) != 0 || !VexaUtil::WriteApplicationDump())
            std::exit(1);
        std::ifstream in("precious");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::exit(text == "not a dump" ? 0 : 2);
    });
    EXPECT_TRUE(child.result.exited);
    EXPECT_EQ(child.result.status, 0);
    // The dump is the file with "_2.dmp" in its name, written beside the link instead of through
    // it.
    ASSERT_EQ(child.result.files.size(), 3u); // the link, its target and the dump beside them
    const auto dump = std::find_if(child.result.files.begin(), child.result.files.end(),
                                   [](const std::string& file) { return file.find("_2.dmp") != std::string::npos; });
    ASSERT_NE(dump, child.result.files.end());
    EXPECT_EQ(child.Dump(*dump).error, "");
}

// Out of line, with the empty asm after the recursive call, so each level stays a real frame and
// the trace at depth 0 sees more than 100 of them.
__attribute__((noinline)) int TraceFromDepth(int depth)
{
    if (depth == 0) {
        VexaUtil::TraceCallStack(false);
        return 0;
    }
    int below = TraceFromDepth(depth - 1);
    asm volatile("");
    return below + 1;
}

TEST(CrashHandler, CallStackTextIsBounded)
{
    // 100 frames deep: at most 64 addresses, and the text stops once it reaches 511 characters.
    ChildDirectory child([] { TraceFromDepth(100); });
    const std::string& out = child.result.output;
    ASSERT_EQ(out.rfind("callstack: ", 0), 0u) << out;
    // 11 is the length of "callstack: "; what follows, up to the newline, is the address text.
    std::string addresses = out.substr(11, out.find('\n') - 11);
    // Counting spaces gives the number of address entries, capped at 64.
    size_t count = static_cast<size_t>(std::count(addresses.begin(), addresses.end(), ' '));
    EXPECT_LE(count, 64u);
    EXPECT_GE(addresses.size(), 511u);
    // The text reaches 511 characters, and the last entry may carry it over that mark by fewer
    // than 17.
    EXPECT_LT(addresses.size(), 511u + 17u);
}

// Atomic because the hook sets it while the child's loop below keeps reading it.
std::atomic<int> g_hookCalls{0};

// Console events: with shutdown allowed the signal ends the process without a dump; a front end's
// hook consumes them; with shutdown not allowed an interrupt only marks the exit as requested.
TEST(CrashHandler, ConsoleEvents)
{
    ChildDirectory allowed([] {
        VexaUtil::InstallCrashHandlers(true);
        // With shutdown allowed, SIGTERM ends the child by that signal; the endless sleep shows
        // that nothing else ends it.
        std::raise(SIGTERM);
        for (;;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    EXPECT_TRUE(allowed.result.signalled);
    EXPECT_EQ(allowed.result.status, SIGTERM);
    EXPECT_TRUE(allowed.result.files.empty());
    EXPECT_TRUE(
        HasLineStartingWith(allowed.result.output, "Console Window event handler called for CtrlType=6"));

    ChildDirectory hooked([] {
        VexaUtil::InstallCrashHandlers(true);
        VexaUtil::SetConsoleCancelHook([](int type) {
            // Adding 100 keeps even type 0 nonzero, so the wait loop sees the call; 100 therefore
            // means the hook got type 0.
            g_hookCalls = type + 100;
            return true;
        });
        std::raise(SIGINT);
        while (g_hookCalls == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        VexaUtil::DisarmCrashHandlers();
        std::exit(g_hookCalls == 100 ? 0 : 1);
    });
    EXPECT_TRUE(hooked.result.exited);
    EXPECT_EQ(hooked.result.status, 0);
    EXPECT_TRUE(hooked.result.files.empty());
    EXPECT_TRUE(
        HasLineStartingWith(hooked.result.output, "Console Window event handler called for CtrlType=0"));

    ChildDirectory held([] {
        // Shutdown not allowed: SIGINT only marks the exit as requested, and exit code 3 shows the
        // child went on running until it chose to stop.
        VexaUtil::InstallCrashHandlers(false);
        std::raise(SIGINT);
        while (!VexaUtil::IsExitRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        VexaUtil::DisarmCrashHandlers();
        std::exit(3);
    });
    EXPECT_TRUE(held.result.exited);
    EXPECT_EQ(held.result.status, 3);
    EXPECT_TRUE(held.result.files.empty());
}

} // namespace
