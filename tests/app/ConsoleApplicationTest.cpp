#include "app/console/ConsoleApplication.h"
#include "app/console/ConsoleFrontEnd.h"
#include "patch/APThread.h"
#include "support/DeathScratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

class ThrowingJob : public VexaPatch::APThread
{
public:
    explicit ThrowingJob(VexaPatch::JobOwner* owner) : APThread(owner) {}

protected:
    ExitCode Body() override { throw std::runtime_error("the job threw"); }
};

// The application dumps in a folder.
std::set<fs::path> ApplicationDumps(const fs::path& folder)
{
    std::set<fs::path> dumps;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("patcher-v35673-", 0) == 0 && entry.path().extension() == ".dmp")
            dumps.insert(entry.path());
    }
    return dumps;
}

// The console patcher in repair mode, on an installation in the current directory, with a job that
// throws in place of the repair job; exits with the patcher's status.
[[noreturn]] void RunRepairWithAThrowingJob()
{
    const fs::path here = fs::current_path();
    fs::create_directories(here / "root");
    fs::create_directories(here / "install");
    ::setenv("VEXA_ROOT", (here / "root").c_str(), 1);
    ::setenv("TEMP", (here / "tmp").c_str(), 1);
    VexaPatch::ConsoleFrontEnd::SetJobFactory(
        [](VexaPatch::JobOwner* owner) -> VexaPatch::APThread* { return new ThrowingJob(owner); });
    std::string program = "moxen-patcher-cli";
    std::string repair = "--repair";
    std::string install = (here / "install").string() + "/";
    char* argv[] = {program.data(), repair.data(), install.data(), nullptr};
    std::exit(VexaPatch::ConsoleApplication::Run(3, argv));
}

// A worker whose body throws, in the whole console patcher: the application dump is written, as the
// window writes it, then the box "Unhandled Exception" on standard error and the exit with -1. The
// dump lands in the program's own folder, which start-up makes the current directory.
TEST(ConsoleApplicationDeathTest, WorkerThatThrowsLeavesTheApplicationDump)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DeathScratch scratch;
    const fs::path programFolder = fs::read_symlink("/proc/self/exe").parent_path();
    const std::set<fs::path> before = ApplicationDumps(programFolder);

    EXPECT_EXIT(
        {
            scratch.Enter();
            RunRepairWithAThrowingJob();
        },
        ::testing::ExitedWithCode(255), "Fatal Error: Unhandled Exception");

    std::set<fs::path> added;
    for (const fs::path& dump : ApplicationDumps(programFolder)) {
        if (before.count(dump) == 0)
            added.insert(dump);
    }
    ASSERT_EQ(added.size(), 1u) << "one application dump in " << programFolder;
    EXPECT_GT(fs::file_size(*added.begin()), 0u);
    for (const fs::path& dump : added)
        fs::remove(dump);
}

} // namespace
