/*
 * Tests how the patcher relaunches itself with elevated rights when the installation cannot be
 * written. BuildRelaunchParameters turns a RelaunchState (repair mode, servers, final build,
 * current build, install path) into one parameter string, and a round-trip test splits and parses
 * that string back into the same run settings. ElevationRelaunch is driven through
 * RelaunchServices, whose write check, administrator check, message box and onexit hooks record
 * into an Observed. The launch goes either to a fake OS::ElevatedLaunch or to the real launcher
 * with a pkexec script placed on PATH.
 */
#include "app/ElevationRelaunch.h"
#include "app/CommandLine.h"
#include "app/PatcherStartup.h"
#include "kernel/MessageBoxRequest.h"
#include "kernel/Messages.h"
#include "kernel/RunSettings.h"
#include "platform/CommandLineSplitter.h"
#include "support/FakeProgram.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>
#include <wx/defs.h>
#include <wx/string.h>

#include <filesystem>

namespace {

using VexaPatch::BuildRelaunchParameters;
using VexaPatch::RelaunchState;

// The string always begins with --admin and always carries --final=, even when empty. --repair
// appears only in repair mode, and servers are joined with ';' inside one quoted --server. The
// current build and the quoted path come last, so an empty current build leaves two blanks.
TEST(ElevationRelaunch, ParametersOfEveryExample)
{
    struct Case
    {
        const char* name;
        RelaunchState state;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"download run, directory ending in a separator",
         {false, {L"s1", L"s2"}, "41866", "40761", L"C:\\Games\\Zenthra\\"},
         "--admin --server=\"s1;s2\" --final=41866 40761 \"C:\\Games\\Zenthra\\\""},
        {"download run on a Linux path",
         {false, {L"s1", L"s2"}, "41866", "40761", L"/opt/Zenthra/"},
         "--admin --server=\"s1;s2\" --final=41866 40761 \"/opt/Zenthra/\""},
        {"repair without servers, empty final build",
         {true, {}, "", "40761", L"/opt/Zenthra/"},
         "--admin --repair --final= 40761 \"/opt/Zenthra/\""},
        {"empty current build: two blanks after the final build",
         {false, {}, "41866", "", L"/opt/Zenthra/"},
         "--admin --final=41866  \"/opt/Zenthra/\""},
        {"three servers in one option",
         {false, {L"a.example", L"10.0.0.2", L"ftp.example"}, "", "40761", L"/z/"},
         "--admin --server=\"a.example;10.0.0.2;ftp.example\" --final= 40761 \"/z/\""},
        {"nothing known", {}, "--admin --final=  \"\""},
        {"letters beyond ASCII stay intact",
         {false, {}, "", "40761", L"/opt/Z\u00e9nthra \u0416/"},
         "--admin --final= 40761 \"/opt/Z\xc3\xa9nthra \xd0\x96/\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildRelaunchParameters(c.state), c.expected) << c.name;
}

// Records the launch instead of starting anything.
struct FakeLaunch : OS::ElevatedLaunch
{
    // grant chooses between Ran and Refused; exitCode is reported in both cases.
    bool grant = true;
    int calls = 0;
    std::string program, parameters;
    int exitCode = 0;
    // Counts the calls and keeps the program and the parameters for the expectations.
    OS::ElevatedResult RunElevatedAndWait(const std::string& p, const std::string& params) override
    {
        ++calls;
        program = p;
        parameters = params;
        OS::ElevatedResult result;
        result.outcome = grant ? OS::ElevatedResult::Ran : OS::ElevatedResult::Refused;
        result.exitCode = exitCode;
        return result;
    }
};

// Filled by the hooks from ServicesFor, and by RecordingMessageBox through g_hookSeen.
struct Observed
{
    int boxes = 0;
    std::wstring text, caption;
    int onExitRuns = 0;
    std::wstring testedPath;
};

// The lambdas capture seen by reference, so it must outlive the returned services. When writable
// is false, the write check reports the main program under bin as failing with EACCES; otherwise
// it returns the default result, which these tests treat as writable.
VexaPatch::RelaunchServices ServicesFor(Observed& seen, bool writable, OS::ElevatedLaunch* launcher)
{
    VexaPatch::RelaunchServices services;
    services.checkWriteAccess = [&seen, writable](const std::wstring& path) {
        seen.testedPath = path;
        VexaPatch::WriteAccessResult result;
        if (!writable)
            result = {VexaPatch::WriteAccessResult::Probe::MainProgram, path + L"bin/Zenthra.exe", EACCES};
        return result;
    };
    // Not an administrator by default; AdministratorIsNeverRelaunched replaces this hook.
    services.isAdministrator = [] { return false; };
    services.showMessageBox = [&seen](const std::wstring& text, const std::wstring& caption) {
        ++seen.boxes;
        seen.text = text;
        seen.caption = caption;
    };
    services.runOnExitProgram = [&seen] { ++seen.onExitRuns; };
    services.launcher = launcher;
    return services;
}

// The repair run shared by several tests; the parameter string expected for it appears in
// GrantedOrRefusedTheFirstCopyExits.
const RelaunchState REPAIR = {true, {}, "", "40761", L"/opt/Zenthra/"};

// The write check receives the install path itself, nothing is launched or shown, the onexit
// program does not run, and no "parm:" trace reaches standard output.
TEST(ElevationRelaunch, WritableInstallationNeedsNoRelaunch)
{
    Observed seen;
    FakeLaunch launch;
    testing::internal::CaptureStdout();
    bool relaunched = VexaPatch::ElevationRelaunch("moxen-patcher", REPAIR, ServicesFor(seen, true, &launch));
    std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(relaunched);
    EXPECT_EQ(seen.testedPath, L"/opt/Zenthra/");
    EXPECT_EQ(launch.calls, 0);
    EXPECT_EQ(seen.boxes, 0);
    EXPECT_EQ(seen.onExitRuns, 0);
    EXPECT_EQ(trace.find("parm:"), std::string::npos);
}

// Whether the launch is granted or refused, the first copy reports a relaunch and runs the onexit
// program once. Only a refusal shows a box: its text starts with message 132, names the file that
// cannot be written, and its caption is message 134.
TEST(ElevationRelaunch, GrantedOrRefusedTheFirstCopyExits)
{
    for (bool grant : {true, false}) {
        SCOPED_TRACE(grant ? "granted" : "refused");
        Observed seen;
        FakeLaunch launch;
        launch.grant = grant;
        testing::internal::CaptureStdout();
        bool relaunched =
            VexaPatch::ElevationRelaunch("./moxen-patcher", REPAIR, ServicesFor(seen, false, &launch));
        std::string trace = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(relaunched);
        EXPECT_EQ(launch.calls, 1);
        EXPECT_EQ(launch.program, "./moxen-patcher");
        EXPECT_EQ(launch.parameters, "--admin --repair --final= 40761 \"/opt/Zenthra/\"");
        // The parameters are traced on standard output as "parm: " followed by the string and a
        // newline.
        EXPECT_NE(trace.find("parm: --admin --repair --final= 40761 \"/opt/Zenthra/\"\n"), std::string::npos)
            << trace;
        EXPECT_EQ(seen.boxes, grant ? 0 : 1);
        if (!grant) {
            EXPECT_EQ(seen.text.rfind(VexaPatch::LoadMessage(132), 0), 0u) << "message 132 first";
            EXPECT_NE(seen.text.find(L"/opt/Zenthra/bin/Zenthra.exe cannot be opened for writing"),
                      std::wstring::npos)
                << "then what is not writable";
            EXPECT_EQ(seen.caption, VexaPatch::LoadMessage(134));
            EXPECT_FALSE(seen.text.empty());
        }
        EXPECT_EQ(seen.onExitRuns, 1);
    }
}

// Globals written by RecordingMessageBox, which receives no context of its own.
Observed g_hookSeen;
long g_hookStyle = 0;

// Answers wxOK and keeps the style, so the test can check that the box was shown with wxOK alone.
int RecordingMessageBox(const std::wstring& text, const std::wstring& caption, long style)
{
    ++g_hookSeen.boxes;
    g_hookSeen.text = text;
    g_hookSeen.caption = caption;
    g_hookStyle = style;
    return wxOK;
}

// The real launcher with a pkexec that refuses, put first on PATH, and the front end's message box:
// the failure box once, then the onexit program.
TEST(ElevationRelaunch, RefusingPkexecShowsTheBoxOnce)
{
    // mkdtemp replaces the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/vexa-relaunch-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(pattern);
    // The pkexec script records that it was called, then exits with 126; the expectations below
    // show this is handled as a refusal, with the message 132 box.
    TestSupport::WriteScript(dir, "pkexec", "touch \"" + (dir / "asked").string() + "\"\nexit 126\n");
    // This script records that it ran; the file being absent afterwards shows the elevated copy
    // was never started.
    std::filesystem::path program =
        TestSupport::WriteScript(dir, "moxen-patcher", "touch \"" + (dir / "ran").string() + "\"\n");
    Observed seen;
    VexaPatch::RelaunchServices services = ServicesFor(seen, false, nullptr);
    // With the service box set to null, the failure message goes through the hook installed on the
    // next line.
    services.showMessageBox = nullptr;
    VexaPatch::SetMessageBoxHook(RecordingMessageBox);
    {
        // The script directory comes first on PATH so this pkexec is found; /usr/bin and /bin keep
        // sh and touch available to the scripts.
        TestSupport::ScopedPath path(dir.string() + ":/usr/bin:/bin");
        testing::internal::CaptureStdout();
        EXPECT_TRUE(VexaPatch::ElevationRelaunch(program.string(), REPAIR, services));
        testing::internal::GetCapturedStdout();
    }
    // Cleared before the checks so later tests run without the hook.
    VexaPatch::SetMessageBoxHook(nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir / "asked"));
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
    EXPECT_EQ(g_hookSeen.boxes, 1);
    EXPECT_EQ(g_hookSeen.text.rfind(VexaPatch::LoadMessage(132), 0), 0u);
    EXPECT_EQ(g_hookSeen.caption, VexaPatch::LoadMessage(134));
    EXPECT_EQ(g_hookStyle, static_cast<long>(wxOK));
    EXPECT_EQ(seen.onExitRuns, 1);
    std::filesystem::remove_all(dir);
}

// What the first copy passes, split as the elevated copy's command line is split and read by its
// start-up, gives the elevated copy the same run settings: blanks, quotes and letters beyond ASCII in
// the path and the servers survive.
TEST(ElevationRelaunch, ParametersReadBackIntoTheSameRunSettings)
{
    // The cases put blanks, double quotes, backslashes and characters beyond ASCII into paths and
    // servers, in both download and repair runs.
    const std::vector<RelaunchState> cases = {
        {false,
         {L"http://a.example/patches x", L"ftp.example"},
         "41866",
         "40761",
         L"/tmp/Zenthra \"Deluxe\" \u2013 \u00c9dition/"},
        {true, {}, "", "40761", L"/opt/Zenthra Sim/"},
        {false, {L"s1"}, "41866", "40761", L"/opt/a\\\"b\\/"},
    };
    for (const RelaunchState& state : cases) {
        const std::string parameters = BuildRelaunchParameters(state);
        SCOPED_TRACE(parameters);
        std::vector<std::wstring> arguments;
        // The split arguments are UTF-8 and are widened with wxString::FromUTF8, then passed
        // through CleanUpArguments before parsing.
        for (const std::string& argument : OS::SplitCommandLine("moxen-patcher " + parameters))
            arguments.push_back(wxString::FromUTF8(argument).ToStdWstring());
        VexaPatch::PatcherStartup::CleanUpArguments(arguments);
        std::vector<wchar_t*> argv;
        for (std::wstring& argument : arguments)
            argv.push_back(argument.data());
        // argv ends with a null entry, which the argc passed below does not count.
        argv.push_back(nullptr);

        VexaPatch::RunSettings::ResetForTesting();
        VexaPatch::ApplicationValues values;
        ASSERT_TRUE(VexaPatch::ProcessCommandLine(static_cast<int>(arguments.size()), argv.data(), values));
        VexaPatch::RunSettings& settings = VexaPatch::RunSettings::Get();
        EXPECT_TRUE(values.adminSwitch);
        EXPECT_EQ(settings.GetRepairMode(), state.repairMode);
        EXPECT_EQ(settings.GetServerCandidates(), state.serverCandidates);
        EXPECT_EQ(settings.GetFinalBuild(), state.finalBuild);
        EXPECT_EQ(settings.GetCurrentBuild(), state.currentBuild);
        EXPECT_EQ(settings.GetInstallPath(), state.installPath);
    }
    VexaPatch::RunSettings::ResetForTesting();
}

// The first copy ends with the elevated copy's status; without pkexec the box says so.
TEST(ElevationRelaunch, ExitStatusOfTheElevatedCopyAndNoPkexec)
{
    // With the fake launcher, the first copy's status is the elevated copy's exit code, 7.
    Observed seen;
    FakeLaunch launch;
    launch.exitCode = 7;
    int status = -1;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(
        VexaPatch::ElevationRelaunch("./moxen-patcher", REPAIR, ServicesFor(seen, false, &launch), &status));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 7);

    char pattern[] = "/tmp/vexa-relaunch-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(pattern);
    {
        // With only an empty directory on PATH and no launcher given, no pkexec is found. The
        // status becomes RELAUNCH_FAILED, and the single box names pkexec and the file but does
        // not include message 132.
        TestSupport::ScopedPath path(dir.string()); // no pkexec on PATH
        testing::internal::CaptureStdout();
        EXPECT_TRUE(VexaPatch::ElevationRelaunch("./moxen-patcher", REPAIR, ServicesFor(seen, false, nullptr),
                                                 &status));
        testing::internal::GetCapturedStdout();
    }
    std::filesystem::remove_all(dir);
    EXPECT_EQ(status, VexaPatch::RELAUNCH_FAILED);
    EXPECT_EQ(seen.boxes, 1);
    EXPECT_NE(seen.text.find(L"pkexec"), std::wstring::npos);
    EXPECT_EQ(seen.text.find(VexaPatch::LoadMessage(132)), std::wstring::npos) << "no blame on the user's rights";
    EXPECT_NE(seen.text.find(L"/opt/Zenthra/bin/Zenthra.exe"), std::wstring::npos);
    EXPECT_EQ(seen.caption, VexaPatch::LoadMessage(134));
}

// Root gains nothing from pkexec: nothing is started, and the box says what cannot be written and
// what to do, without telling root to log in with administrative access.
TEST(ElevationRelaunch, AdministratorIsNeverRelaunched)
{
    Observed seen;
    FakeLaunch launch;
    VexaPatch::RelaunchServices services = ServicesFor(seen, false, &launch);
    // For an administrator the write failure is final: nothing is launched, no "parm:" trace is
    // written, the status is RELAUNCH_FAILED, and the one box omits both the administrative-access
    // advice and pkexec. The onexit program still runs once.
    services.isAdministrator = [] { return true; };
    int status = -1;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(VexaPatch::ElevationRelaunch("./moxen-patcher", REPAIR, services, &status));
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(launch.calls, 0);
    EXPECT_EQ(trace.find("parm:"), std::string::npos);
    EXPECT_EQ(status, VexaPatch::RELAUNCH_FAILED);
    EXPECT_EQ(seen.boxes, 1);
    EXPECT_EQ(seen.text.find(L"Administrative access"), std::wstring::npos) << std::string(wxString(seen.text).utf8_str());
    EXPECT_EQ(seen.text.find(L"pkexec"), std::wstring::npos);
    EXPECT_NE(seen.text.find(L"/opt/Zenthra/bin/Zenthra.exe cannot be opened for writing"), std::wstring::npos);
    EXPECT_EQ(seen.onExitRuns, 1);
}

} // namespace
