#include "platform/ElevatedLaunch.h"
#include "support/FakeProgram.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct LaunchFixture : testing::Test
{
    fs::path dir;
    void SetUp() override
    {
        char pattern[] = "/tmp/vexa-elevate-XXXXXX";
        dir = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Read(const std::string& name)
    {
        std::ifstream in(dir / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// A pkexec that grants: it records what it was asked and runs the command. The started program
// records its arguments one per line, and the platform root it sees.
TEST_F(LaunchFixture, GrantedRunsTheProgramWithSplitArgumentsAndItsEnvironment)
{
    TestSupport::WriteScript(dir, "pkexec",
                             "echo \"$1\" > \"" + (dir / "pkexec-first").string() + "\"\nexec \"$@\"\n");
    fs::path program = TestSupport::WriteScript(
        dir, "patcher",
        "for a in \"$@\"; do echo \"$a\"; done > \"" + (dir / "arguments").string() +
            "\"\necho \"$VEXA_ROOT\" > \"" + (dir / "root").string() + "\"\nexit 3\n");
    TestSupport::ScopedPath path(dir.string() + ":/usr/bin:/bin");
    ::setenv("VEXA_ROOT", "/tmp/vexa root", 1);

    const OS::ElevatedResult result = OS::SystemElevatedLaunch().RunElevatedAndWait(
        program.string(), "--admin --server=\"s1;s2\" --final=41866 40761 \"/opt/Zenthra Sim/\"");
    ::unsetenv("VEXA_ROOT");

    EXPECT_EQ(result.outcome, OS::ElevatedResult::Ran);
    EXPECT_EQ(result.exitCode, 3); // the elevated copy's own status, for the first copy to exit with
    EXPECT_EQ(Read("pkexec-first"), "/usr/bin/env\n");
    EXPECT_EQ(Read("arguments"), "--admin\n--server=s1;s2\n--final=41866\n40761\n/opt/Zenthra Sim/\n");
    EXPECT_EQ(Read("root"), "/tmp/vexa root\n");
}

TEST_F(LaunchFixture, RefusedOrMissingPkexecIsFailure)
{
    fs::path program = TestSupport::WriteScript(dir, "patcher", "touch \"" + (dir / "ran").string() + "\"\n");
    {
        // No pkexec anywhere on PATH.
        TestSupport::ScopedPath path(dir.string());
        EXPECT_EQ(OS::SystemElevatedLaunch().RunElevatedAndWait(program.string(), "--admin").outcome,
                  OS::ElevatedResult::NoLauncher);
    }
    {
        // Nor for a user who may not search one of the folders on PATH (the search then fails with
        // EACCES, not ENOENT): still no pkexec, not a refusal.
        const fs::path closed = dir / "closed";
        fs::create_directories(closed);
        fs::permissions(closed, fs::perms::owner_all);
        TestSupport::GiveToUnprivilegedUser(dir.string());
        if (::geteuid() == 0)
            ::chown(closed.c_str(), 0, 0);
        TestSupport::ScopedPath path(closed.string() + ":" + dir.string());
        EXPECT_TRUE(TestSupport::RunUnprivileged([&] {
            return OS::SystemElevatedLaunch().RunElevatedAndWait(program.string(), "--admin").outcome ==
                   OS::ElevatedResult::NoLauncher;
        }));
    }
    for (int code : {126, 127}) {
        SCOPED_TRACE(code);
        TestSupport::WriteScript(dir, "pkexec", "exit " + std::to_string(code) + "\n");
        TestSupport::ScopedPath path(dir.string() + ":/usr/bin:/bin");
        EXPECT_EQ(OS::SystemElevatedLaunch().RunElevatedAndWait(program.string(), "--admin").outcome,
                  OS::ElevatedResult::Refused);
    }
    EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(ElevatedLaunch, BareProgramNameMeansThisExecutable)
{
    std::vector<std::string> arguments = OS::ElevatedLaunchArguments("moxen-patcher", "--admin");
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self));
    ASSERT_GE(arguments.size(), 4u);
    EXPECT_EQ(arguments[0], "pkexec");
    EXPECT_EQ(arguments[arguments.size() - 2], std::string(self, static_cast<size_t>(n)));
    EXPECT_EQ(arguments.back(), "--admin");
}

} // namespace
