/*
 * Runs the VexaUtil path and file helpers and the log-path functions against real files on Linux.
 * Each test makes its own ScratchDirectory, builds files, directories and links with
 * std::filesystem, calls the helper under test, and then checks the result with filesystem queries
 * or by reading files back. Paths are passed as wide strings that mix slashes and backslashes, so
 * the tests also fix that the helpers accept either separator. The log-path test changes
 * process-wide settings (log directory and overwrite flag) and resets both at its end, so tests
 * that run later are unaffected.
 */
#include "kernel/FileUtil.h"
#include "kernel/LogFilePath.h"
#include "kernel/PathStatus.h"
#include "kernel/VexaDataBufferFile.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Writes content to path, replacing any earlier file of that name.
void Touch(const std::string& path, const std::string& content = "x")
{
    // The temporary stream is destroyed at the end of this statement, so the data is flushed and
    // the file closed before Touch returns.
    std::ofstream(path, std::ios::binary) << content;
}

TEST(FileUtil, PathTexts)
{
    using VexaUtil::JoinPath;
    // JoinPath drops every leading separator of the second part, of either kind, and puts exactly
    // one '/' between the two parts.
    EXPECT_EQ(JoinPath(L"C:/game", L"\\bin/x.exe"), L"C:/game/bin/x.exe");
    // A trailing backslash on the base already counts as the separator: "/opt/game\\" + "bin"
    // gives "/opt/game\\bin" and no '/' is added.
    EXPECT_EQ(JoinPath(L"/opt/game\\", L"bin"), L"/opt/game\\bin");
    EXPECT_EQ(JoinPath(L"/opt/game/", L"//bin"), L"/opt/game/bin");
    // An empty base returns the second part as given, leading backslash included.
    EXPECT_EQ(JoinPath(L"", L"\\bin"), L"\\bin");
    // An empty second part still gets the separator, so the result ends in '/'.
    EXPECT_EQ(JoinPath(L"dir", L""), L"dir/");

    struct Case
    {
        std::wstring path;
        std::string name, stem, extension;
    };
    // Each row gives a path and its expected FileName, Stem and Extension. Stem keeps the
    // directory and drops only the last extension: "/a/b/file.tar.gz" gives "/a/b/file.tar" and
    // "gz". A dot in a directory ("v1.2", "dir.d/") is not an extension, and a trailing dot gives
    // an empty extension and a stem without the dot.
    const Case cases[] = {
        {L"/a/b/file.tar.gz", "file.tar.gz", "/a/b/file.tar", "gz"},
        {L"c:\\v1.2\\readme", "readme", "c:\\v1.2\\readme", ""},
        {L"dir.d/", "", "dir.d/", ""},
        {L"plain", "plain", "plain", ""},
        {L"trailing.", "trailing.", "trailing", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VexaUtil::FileName(c.path), c.name);
        EXPECT_EQ(VexaUtil::Stem(c.path), c.stem);
        EXPECT_EQ(VexaUtil::Extension(c.path), c.extension);
    }

    // RelativePath removes the base and the separator after it. The last case shows that a base
    // which is not a prefix only loses the leading '/' of the path.
    EXPECT_EQ(VexaUtil::RelativePath(L"/game/data/x.bin", L"/game"), L"data/x.bin");
    // Slashes and backslashes match each other while the base is compared, but the remainder keeps
    // its own backslashes.
    EXPECT_EQ(VexaUtil::RelativePath(L"C:\\game\\data\\x.bin", L"C:/game/"), L"data\\x.bin");
    EXPECT_EQ(VexaUtil::RelativePath(L"/other/x", L"/game"), L"other/x");
    EXPECT_EQ(VexaUtil::NormalizeSeparators(L"a\\b/c"), L"a/b/c");
}

TEST(FileUtil, MakeDirectory)
{
    TestSupport::ScratchDirectory dir;
    // Three new levels, backslashes and a trailing separator.
    EXPECT_TRUE(VexaUtil::MakeDirectory(dir.WidePath() + L"\\one\\two/three\\"));
    EXPECT_TRUE(fs::is_directory(dir.Path("one/two/three")));
    // A directory that already exists counts as success.
    EXPECT_TRUE(VexaUtil::MakeDirectory(dir.WidePath("one/two")));

    Touch(dir.Path("file"));
    // errno is cleared so that the EEXIST check reflects only this call.
    errno = 0;
    EXPECT_FALSE(VexaUtil::MakeDirectory(dir.WidePath("file")));
    EXPECT_EQ(errno, EEXIST);
    // A regular file partway along the path makes creation fail.
    EXPECT_FALSE(VexaUtil::MakeDirectory(dir.WidePath("file/below")));
    EXPECT_FALSE(VexaUtil::MakeDirectory(L""));

    // The failure is reported only as printed text, so stdout is captured to check the message and
    // the errno it contains.
    testing::internal::CaptureStdout();
    // One 300-character component is longer than the usual 255-byte name limit, so the system call
    // fails with ENAMETOOLONG.
    EXPECT_FALSE(VexaUtil::MakeDirectory(dir.WidePath(std::string(300, 'n'))));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("MakeDirectory> CreateDirectoryW returned err " +
                                                          std::to_string(ENAMETOOLONG) + "\n"),
              std::string::npos);
}

// DeleteTree must remove links as entries and never descend into or delete what they point to.
TEST(FileUtil, DeleteTreeRemovesLinksWithoutFollowingThem)
{
    TestSupport::ScratchDirectory dir;
    fs::create_directories(dir.Path("outside/keep"));
    Touch(dir.Path("outside/keep/precious"));
    fs::create_directories(dir.Path("tree/a/b"));
    Touch(dir.Path("tree/top"));
    Touch(dir.Path("tree/a/b/deep"));
    // Three kinds of link inside the tree: one to a directory outside it, one to a file outside
    // it, and one to nothing.
    fs::create_directory_symlink(dir.Path("outside"), dir.Path("tree/a/link-to-dir"));
    fs::create_symlink(dir.Path("outside/keep/precious"), dir.Path("tree/link-to-file"));
    fs::create_symlink(dir.Path("nowhere"), dir.Path("tree/a/b/dangling"));

    // The trailing backslash and the backslash separators must be accepted.
    EXPECT_TRUE(VexaUtil::DeleteTree(dir.WidePath() + L"\\tree\\"));
    // symlink_status is used so that a leftover dangling link would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path("tree"))));
    // The file reached through both links must keep its content.
    EXPECT_EQ(TestSupport::ReadWholeFile(dir.Path("outside/keep/precious")), "x");

    // A link in place of the tree itself is not entered.
    fs::create_directory_symlink(dir.Path("outside"), dir.Path("root-link"));
    EXPECT_FALSE(VexaUtil::DeleteTree(dir.WidePath("root-link")));
    EXPECT_TRUE(fs::exists(dir.Path("outside/keep/precious")));

    // An empty path and a missing path both fail.
    EXPECT_FALSE(VexaUtil::DeleteTree(L""));
    EXPECT_FALSE(VexaUtil::DeleteTree(dir.WidePath("missing")));
    fs::create_directory(dir.Path("empty"));
    // An empty directory is removed and reported as success.
    EXPECT_TRUE(VexaUtil::DeleteTree(dir.WidePath("empty")));
}

// Makes a file that even root cannot remove (the immutable flag), or undoes that.
bool SetImmutable(const std::string& path, bool on)
{
    // The flag ioctls work on a read-only descriptor, so no write access to the file is needed.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    // The current flags are read first so that only the immutable bit changes.
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    // Setting the immutable bit needs extra privilege. On failure the function returns false and
    // the caller skips the test.
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    // The descriptor is closed on every path once open has succeeded.
    close(fd);
    return ok;
}

TEST(FileUtil, DeleteTreeKeepsGoingPastFilesItCannotRemove)
{
    TestSupport::ScratchDirectory dir;
    fs::create_directories(dir.Path("tree/sub"));
    Touch(dir.Path("tree/a"));
    // The file that cannot be removed sits among siblings and beside a subdirectory, so the test
    // shows that removal continues past it.
    Touch(dir.Path("tree/stuck"));
    Touch(dir.Path("tree/z"));
    Touch(dir.Path("tree/sub/inner"));
    // Skips where the file system or the process's rights do not allow the flag.
    if (!SetImmutable(dir.Path("tree/stuck"), true)) {
        GTEST_SKIP() << "this file system cannot make a file undeletable";
    }
    // The result is false because one entry is left behind.
    EXPECT_FALSE(VexaUtil::DeleteTree(dir.WidePath("tree")));
    // The flag is cleared before the checks so that ScratchDirectory can remove the file when it
    // cleans up.
    SetImmutable(dir.Path("tree/stuck"), false);
    EXPECT_FALSE(fs::exists(dir.Path("tree/a")));
    EXPECT_FALSE(fs::exists(dir.Path("tree/z")));
    EXPECT_FALSE(fs::exists(dir.Path("tree/sub")));
    EXPECT_TRUE(fs::exists(dir.Path("tree/stuck")));
}

TEST(FileUtil, MoveFile)
{
    TestSupport::ScratchDirectory dir;
    Touch(dir.Path("a"), "A");
    Touch(dir.Path("b"), "B");
    // A missing source fails.
    EXPECT_FALSE(VexaUtil::MoveFile(dir.WidePath("missing"), dir.WidePath("c")));
    // Never replaces.
    EXPECT_FALSE(VexaUtil::MoveFile(dir.WidePath("a"), dir.WidePath("b")));
    // The refused move must leave the destination's content unchanged.
    EXPECT_EQ(TestSupport::ReadWholeFile(dir.Path("b")), "B");
    {
        // A file someone holds open stays where it is.
        VexaDataBufferFile held(dir.WidePath("a"), ACCESS_MODE_READ);
        ASSERT_TRUE(held.IsOpen());
        // While held keeps the source open, the move fails and the source stays in place.
        EXPECT_FALSE(VexaUtil::MoveFile(dir.WidePath("a"), dir.WidePath("c")));
        EXPECT_TRUE(fs::exists(dir.Path("a")));
    }
    // Once held has gone out of scope the move succeeds, and the source path may use a backslash
    // separator.
    EXPECT_TRUE(VexaUtil::MoveFile(dir.WidePath() + L"\\a", dir.WidePath("c")));
    EXPECT_EQ(TestSupport::ReadWholeFile(dir.Path("c")), "A");
    EXPECT_FALSE(fs::exists(dir.Path("a")));
    fs::create_directory(dir.Path("d"));
    // A directory is refused as a source.
    EXPECT_FALSE(VexaUtil::MoveFile(dir.WidePath("d"), dir.WidePath("e")));
}

TEST(FileUtil, CreateDeleteAndExamineFiles)
{
    TestSupport::ScratchDirectory dir;
    // A new file is created with "\r\n" as its content, not left empty.
    EXPECT_TRUE(VexaUtil::CreateNewFile(dir.WidePath("new")));
    EXPECT_EQ(TestSupport::ReadWholeFile(dir.Path("new")), "\r\n");
    // CreateNewFile fails if the file already exists or its parent directory is missing.
    EXPECT_FALSE(VexaUtil::CreateNewFile(dir.WidePath("new")));
    EXPECT_FALSE(VexaUtil::CreateNewFile(dir.WidePath("no/such/dir")));

    EXPECT_TRUE(VexaUtil::FileExists(dir.WidePath("new")));
    EXPECT_FALSE(VexaUtil::IsDirectory(dir.WidePath("new")));
    // The scratch directory itself is a directory.
    EXPECT_TRUE(VexaUtil::IsDirectory(dir.WidePath()));
    // A missing path is no directory.
    EXPECT_FALSE(VexaUtil::IsDirectory(dir.WidePath("missing")));

    // Sizes beyond 4 GiB come through whole (a sparse file costs nothing).
    {
        std::ofstream big(dir.Path("big"), std::ios::binary);
    }
    // 5 GiB + 7 bytes, 5368709127, needs more than 32 bits. Because the file is sparse, the test
    // costs no disk space.
    fs::resize_file(dir.Path("big"), (uint64_t(5) << 30) + 7);
    // Starts at 1 so that the later check can see the function set size to 0 on failure.
    uint64_t size = 1;
    EXPECT_EQ(VexaUtil::GetFileSize(dir.WidePath("big"), size), VEXARESULT_OK);
    EXPECT_EQ(size, (uint64_t(5) << 30) + 7);
    EXPECT_EQ(VexaUtil::GetFileSize(dir.WidePath("missing"), size), VEXARESULT_IO_ERROR);
    EXPECT_EQ(size, 0u);

    int64_t time = 0;
    EXPECT_EQ(VexaUtil::GetFileTime(dir.WidePath("new"), time), VEXARESULT_OK);
    // The modification time is in seconds since the epoch. A 60-second window allows for slow
    // runs.
    EXPECT_NEAR(double(time), double(::time(nullptr)), 60.0);
    EXPECT_EQ(VexaUtil::GetFileTime(dir.WidePath("missing"), time), VEXARESULT_IO_ERROR);
    EXPECT_EQ(time, 0);

    // Mode 0444 becomes 0644: ClearReadOnly adds owner write and leaves the group and other bits
    // alone.
    chmod(dir.Path("new").c_str(), 0444);
    EXPECT_TRUE(VexaUtil::ClearReadOnly(dir.WidePath("new")));
    struct stat info;
    ASSERT_EQ(stat(dir.Path("new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_FALSE(VexaUtil::ClearReadOnly(dir.WidePath("missing")));

    EXPECT_FALSE(VexaUtil::DeleteFile(L""));
    // Deleting a directory through DeleteFile fails.
    EXPECT_FALSE(VexaUtil::DeleteFile(dir.WidePath()));
    EXPECT_TRUE(VexaUtil::DeleteFile(dir.WidePath("new")));
    // A second delete fails because the file is already gone.
    EXPECT_FALSE(VexaUtil::DeleteFile(dir.WidePath("new")));

    // PathStatus gives 0 for an existing file. It gives 2 both for a missing path and for a path
    // that goes below a regular file.
    EXPECT_EQ(Kiln::PathStatus(dir.WidePath("big")), 0);
    EXPECT_EQ(Kiln::PathStatus(dir.WidePath("missing")), 2);
    EXPECT_EQ(Kiln::PathStatus(dir.WidePath("big/below")), 2);
}

TEST(FileUtil, ListDirectoryAndTempNames)
{
    TestSupport::ScratchDirectory dir;
    fs::create_directory(dir.Path("sub"));
    Touch(dir.Path("b"));
    Touch(dir.Path("a"));
    // The set starts with a stale entry so the test can show ListDirectory clears it before
    // filling it.
    std::set<std::wstring> entries{L"stale"};
    EXPECT_EQ(VexaUtil::ListDirectory(dir.WidePath() + L"\\", entries), VEXARESULT_OK);
    // Entries are full paths, subdirectories included, and the trailing backslash on the input is
    // not doubled in them.
    EXPECT_EQ(entries, (std::set<std::wstring>{dir.WidePath("a"), dir.WidePath("b"), dir.WidePath("sub")}));
    EXPECT_EQ(VexaUtil::ListDirectory(dir.WidePath("missing"), entries), VEXARESULT_NOT_FOUND);
    // A failed listing also leaves the set empty.
    EXPECT_TRUE(entries.empty());

    // Temporary names are the directory, "file" and a counter. The counter rises by one with each
    // call, and no file is created.
    std::wstring first = VexaUtil::MakeTempFileName(dir.WidePath());
    std::wstring second = VexaUtil::MakeTempFileName(dir.WidePath());
    ASSERT_EQ(first.rfind(dir.WidePath("file"), 0), 0u);
    unsigned a = std::stoul(first.substr(dir.WidePath("file").size()));
    unsigned b = std::stoul(second.substr(dir.WidePath("file").size()));
    EXPECT_EQ(b, a + 1);
    EXPECT_FALSE(fs::exists(first));
}

TEST(FileUtil, LogFilePathsNeverOverwriteUnlessAsked)
{
    TestSupport::ScratchDirectory dir;
    // Log root given with a backslash separator, and "default" as the subdirectory used when a
    // call passes none.
    Kiln::SetLogDirectory(dir.WidePath() + L"\\logs", L"default");
    std::wstring path;
    // An empty subdirectory selects the default, and the directory is created on the way.
    Kiln::MakeLogFilePath(L"Zenthra-12345.dmp", L"", path);
    EXPECT_EQ(path, dir.WidePath("logs/default/Zenthra-12345.dmp"));
    EXPECT_TRUE(fs::is_directory(dir.Path("logs/default")));
    Touch(dir.Path("logs/default/Zenthra-12345.dmp"));
    Touch(dir.Path("logs/default/Zenthra-12345_2.dmp"));
    // The name and its "_2" form are both taken, so the next free number is put before the
    // extension: "_3".
    Kiln::MakeLogFilePath(L"Zenthra-12345.dmp", L"", path);
    EXPECT_EQ(path, dir.WidePath("logs/default/Zenthra-12345_3.dmp"));
    // An explicit subdirectory with a trailing separator works, and a name without an extension
    // gets no suffix.
    Kiln::MakeLogFilePath(L"system", L"own\\", path);
    EXPECT_EQ(path, dir.WidePath("logs/own/system"));

    Kiln::SetLogOverwrite(true);
    // With overwrite on, the plain name comes back even though it is taken, and the existing file
    // is removed.
    Kiln::MakeLogFilePath(L"Zenthra-12345.dmp", L"", path);
    EXPECT_EQ(path, dir.WidePath("logs/default/Zenthra-12345.dmp"));
    EXPECT_FALSE(fs::exists(dir.Path("logs/default/Zenthra-12345.dmp")));

    Kiln::SetLogOverwrite(false);
    // With no log directory set, the name is returned unchanged.
    Kiln::SetLogDirectory(L"", L"");
    Kiln::MakeLogFilePath(L"name.txt", L"", path);
    EXPECT_EQ(path, L"name.txt");
}

} // namespace
