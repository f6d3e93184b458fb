#include "app/ElevationRelaunch.h"
#include "kernel/MessageBoxRequest.h"
#include "kernel/Messages.h"
#include "support/FakeProgram.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <wx/defs.h>

namespace {

using VexaPatch::BuildRelaunchParameters;
using VexaPatch::RelaunchState;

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
    bool grant = true;
    int calls = 0;
    std::string program, parameters;
    bool RunElevatedAndWait(const std::string& p, const std::string& params) override
    {
        ++calls;
        program = p;
        parameters = params;
        return grant;
    }
};

struct Observed
{
    int boxes = 0;
    std::wstring text, caption;
    int onExitRuns = 0;
    std::wstring testedPath;
};

VexaPatch::RelaunchServices ServicesFor(Observed& seen, bool writable, OS::ElevatedLaunch* launcher)
{
    VexaPatch::RelaunchServices services;
    services.hasWriteAccess = [&seen, writable](const std::wstring& path) {
        seen.testedPath = path;
        return writable;
    };
    services.showMessageBox = [&seen](const std::wstring& text, const std::wstring& caption) {
        ++seen.boxes;
        seen.text = text;
        seen.caption = caption;
    };
    services.runOnExitProgram = [&seen] { ++seen.onExitRuns; };
    services.launcher = launcher;
    return services;
}

const RelaunchState REPAIR = {true, {}, "", "40761", L"/opt/Zenthra/"};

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
        EXPECT_NE(trace.find("parm: --admin --repair --final= 40761 \"/opt/Zenthra/\"\n"), std::string::npos)
            << trace;
        EXPECT_EQ(seen.boxes, grant ? 0 : 1);
        if (!grant) {
            EXPECT_EQ(seen.text, VexaPatch::LoadMessage(132));
            EXPECT_EQ(seen.caption, VexaPatch::LoadMessage(134));
            EXPECT_FALSE(seen.text.empty());
        }
        EXPECT_EQ(seen.onExitRuns, 1);
    }
}

Observed g_hookSeen;
long g_hookStyle = 0;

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
    char pattern[] = "/tmp/vexa-relaunch-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(pattern);
    TestSupport::WriteScript(dir, "pkexec", "touch \"" + (dir / "asked").string() + "\"\nexit 126\n");
    std::filesystem::path program =
        TestSupport::WriteScript(dir, "moxen-patcher", "touch \"" + (dir / "ran").string() + "\"\n");
    Observed seen;
    VexaPatch::RelaunchServices services = ServicesFor(seen, false, nullptr);
    services.showMessageBox = nullptr;
    VexaPatch::SetMessageBoxHook(RecordingMessageBox);
    {
        TestSupport::ScopedPath path(dir.string() + ":/usr/bin:/bin");
        testing::internal::CaptureStdout();
        EXPECT_TRUE(VexaPatch::ElevationRelaunch(program.string(), REPAIR, services));
        testing::internal::GetCapturedStdout();
    }
    VexaPatch::SetMessageBoxHook(nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir / "asked"));
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
    EXPECT_EQ(g_hookSeen.boxes, 1);
    EXPECT_EQ(g_hookSeen.text, VexaPatch::LoadMessage(132));
    EXPECT_EQ(g_hookSeen.caption, VexaPatch::LoadMessage(134));
    EXPECT_EQ(g_hookStyle, static_cast<long>(wxOK));
    EXPECT_EQ(seen.onExitRuns, 1);
    std::filesystem::remove_all(dir);
}

} // namespace
