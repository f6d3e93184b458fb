// Private run folders: made with mode 0700 and the process id in the name; the folders of ended
// runs are removed, without following any link, and nothing else is touched.
#include "platform/TemporaryFolder.h"

#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace TestSupport;

namespace {

// The id of a process that has ended (a child that was reaped).
long EndedProcess()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

TEST(RunFolder, IsPrivateAndNamesItsProcess)
{
    ScratchDirectory base;
    const std::string folder = OS::MakeRunFolder(base.Path());
    ASSERT_FALSE(folder.empty());
    struct stat status {};
    ASSERT_EQ(lstat(folder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(OS::RunFolderProcess(fs::path(folder).filename().string()), static_cast<long>(getpid()));
    EXPECT_NE(OS::MakeRunFolder(base.Path()), folder);

    for (const char* name : {"vexa-run-", "vexa-run-12-abc", "vexa-run--abcdef", "vexa-run-x1-abcdef",
                             "other-12-abcdef", "vexa-run-99999999999-abcdef"})
        EXPECT_EQ(OS::RunFolderProcess(name), 0) << name;
}

TEST(RunFolder, OnlyFoldersOfEndedRunsAreRemovedAndNoLinkIsFollowed)
{
    ScratchDirectory base;
    ScratchDirectory outside;
    outside.WriteFile("keep/file.txt", "outside");
    const std::string ended = "vexa-run-" + std::to_string(EndedProcess()) + "-";
    const std::string alive = "vexa-run-" + std::to_string(getpid()) + "-abcdef";
    base.WriteFile(ended + "aaaaaa/step/data/big.bin", "unpacked");
    fs::create_directory_symlink(outside / "keep", base / (ended + "aaaaaa/step/link"));
    fs::create_symlink(outside / "keep/file.txt", base / (ended + "aaaaaa/file-link"));
    fs::create_directory_symlink(outside / "keep", base / (ended + "bbbbbb")); // a link, not a folder
    base.WriteFile(alive + "/archive.zip", "this run's");
    base.WriteFile("unrelated/file.txt", "not ours");

    EXPECT_EQ(OS::RemoveFoldersOfEndedRuns(base.Path()), 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / (ended + "aaaaaa"))));
    EXPECT_TRUE(fs::is_symlink(base / (ended + "bbbbbb")));
    EXPECT_TRUE(fs::exists(base / (alive + "/archive.zip")));
    EXPECT_TRUE(fs::exists(base / "unrelated/file.txt"));
    EXPECT_EQ(ReadWholeFile(outside / "keep/file.txt"), "outside");
}

} // namespace
