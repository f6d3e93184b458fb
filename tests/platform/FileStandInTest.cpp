// The file stand-ins: UTF-8 system paths, the no-follow walk inside a confined tree, moves that
// never replace and need only the folder's write permission.
#include "platform/ConfinedTree.h"
#include "platform/FileCopy.h"
#include "platform/FileMove.h"
#include "platform/FileOpen.h"
#include "platform/FileReplace.h"
#include "platform/PathParent.h"
#include "platform/SystemPath.h"

#include "support/ScratchDirectory.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using TestSupport::ReadWholeFile;
using TestSupport::ScratchDirectory;

// Permission bits of the path itself, without following a link, or -1 when the path cannot be
// examined.
int Mode(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

TEST(SystemPathTest, WideNamesBecomeUtf8AndComeBackUnchanged)
{
    struct Case
    {
        std::wstring wide;
        std::string narrow;
    };
    // Each case pairs a wide path with its UTF-8 bytes. Backslashes become slashes on the way out,
    // so converting back yields the wide text with slashes, as the loop builds. The cases cover
    // two-, three- and four-byte sequences, the last from a character outside the basic plane.
    const Case cases[] = {
        {L"C:\\Zenthra \u00c9dition\\bin\\a.exe", "C:/Zenthra \xc3\x89" "dition/bin/a.exe"},
        {L"/opt/Zenthra \u2013 Deluxe/", "/opt/Zenthra \xe2\x80\x93 Deluxe/"},
        {L"\u0416\u0443\u0440\u043d\u0430\u043b", "\xd0\x96\xd1\x83\xd1\x80\xd0\xbd\xd0\xb0\xd0\xbb"},
        {L"\U0001F600.txt", "\xf0\x9f\x98\x80.txt"},
        {L"plain/ascii.txt", "plain/ascii.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OS::ToSystemPath(c.wide), c.narrow);
        std::wstring back = c.wide;
        for (wchar_t& ch : back)
            if (ch == L'\\')
                ch = L'/';
        EXPECT_EQ(OS::FromSystemPath(c.narrow), back);
    }
    // A command line keeps its backslashes.
    EXPECT_EQ(OS::ToSystemText(L"\"a\\b\" \u00e9"), "\"a\\b\" \xc3\xa9");
    // Names on disk that are no UTF-8 (a Latin-1 "é", a cut sequence) reach the same file again.
    for (const std::string& raw : {std::string("caf\xe9.txt"), std::string("x\xe2\x80"), std::string("\xc0\xaf")}) {
        // Bytes that are not valid UTF-8 must survive the round trip exactly; otherwise a file
        // with such a name could not be reached again by the name read from disk.
        const std::wstring wide = OS::FromSystemPath(raw);
        EXPECT_EQ(OS::ToSystemPath(wide), raw);
    }
}

TEST(ConfinedTreeTest, LinkInPlaceOfAFolderIsNeverFollowed)
{
    ScratchDirectory dir;
    dir.WriteFile("install/sub/file.txt", "inside");
    dir.WriteFile("outside/file.txt", "outside");
    const std::string install = dir.Path("install");

    // Before confinement the system follows links as usual; afterwards the link is refused.
    ASSERT_EQ(rename(dir.Path("install/sub").c_str(), dir.Path("install/moved").c_str()), 0);
    // The real folder is moved aside and a link to the outside tree put in its place, so the same
    // path now leads outside.
    ASSERT_EQ(symlink(dir.Path("outside").c_str(), dir.Path("install/sub").c_str()), 0);
    {
        OS::PathParent free(install + "/sub/file.txt");
        EXPECT_EQ(free.Error(), 0);
        // With no ConfinedTree made yet, the parent resolves through the link and reports itself
        // unconfined.
        EXPECT_FALSE(free.Confined());
    }
    // Once this object exists, a link among a path's folders makes PathParent, MoveNoReplace and
    // CopyFile report ELOOP, OpenFile return -1 and ReplaceFile fail, also when the path holds .
    // or doubled slashes.
    const OS::ConfinedTree confined(install + "/");
    for (const std::string& path : {install + "/sub/file.txt", install + "/./sub//file.txt"}) {
        OS::PathParent parent(path);
        EXPECT_EQ(parent.Error(), ELOOP) << path;
        EXPECT_EQ(OS::OpenFile(path, O_RDONLY), -1);
        EXPECT_EQ(OS::MoveNoReplace(path, install + "/stolen.txt"), ELOOP);
        EXPECT_EQ(OS::CopyFile(dir.Path("install/moved/file.txt"), path, OS::CopyMode::Replace), ELOOP);
        EXPECT_NE(OS::ReplaceFile(install + "/moved/file.txt", path), 0);
    }
    // Climbing out of the tree with .. is refused with EPERM.
    EXPECT_EQ(OS::PathParent(install + "/../outside/file.txt").Error(), EPERM);
    // The last component is a link: opened without following, replaced without writing through it.
    ASSERT_EQ(symlink(dir.Path("outside/file.txt").c_str(), dir.Path("install/link.txt").c_str()), 0);
    EXPECT_EQ(OS::OpenFile(install + "/link.txt", O_RDONLY), -1);
    // Copying over a link replaces the link itself with a regular file; the file it pointed to
    // keeps its old content.
    EXPECT_EQ(OS::CopyFile(install + "/moved/file.txt", install + "/link.txt", OS::CopyMode::Replace), 0);
    EXPECT_EQ(ReadWholeFile(install + "/link.txt"), "inside");
    EXPECT_EQ(ReadWholeFile(dir.Path("outside/file.txt")), "outside");
    // Real folders still work.
    const int fd = OS::OpenFile(install + "/moved/file.txt", O_RDONLY);
    EXPECT_GE(fd, 0);
    close(fd);
}

TEST(FileMoveTest, MovesNeedOnlyTheFolderAndNeverReplace)
{
    ScratchDirectory dir;
    dir.WriteFile("readonly.txt", "old content");
    dir.WriteFile("taken.txt", "someone else's");
    ASSERT_EQ(chmod(dir.Path("readonly.txt").c_str(), 0444), 0);
    TestSupport::GiveToUnprivilegedUser(dir.Path());
    EXPECT_TRUE(TestSupport::RunUnprivileged([&] {
        // The unprivileged user owns only the folder, yet can probe and rename the read-only file,
        // since a rename needs write permission on the folder, not on the file. A move onto an
        // existing name fails with EEXIST rather than replacing it, and the round trip leaves the
        // content and mode 0444 unchanged.
        return OS::ProbeNotHeldOpen(dir.Path("readonly.txt")) == 0 &&
               OS::MoveNoReplace(dir.Path("readonly.txt"), dir.Path("taken.txt")) == EEXIST &&
               OS::MoveNoReplace(dir.Path("readonly.txt"), dir.Path("readonly.txt.pbk")) == 0 &&
               OS::MoveNoReplace(dir.Path("readonly.txt.pbk"), dir.Path("readonly.txt")) == 0;
    }));
    EXPECT_EQ(ReadWholeFile(dir.Path("readonly.txt")), "old content");
    EXPECT_EQ(ReadWholeFile(dir.Path("taken.txt")), "someone else's");
    EXPECT_EQ(Mode(dir.Path("readonly.txt")), 0444);

    // A file someone holds open is reported, also when we may only read it.
    const int held = open(dir.Path("readonly.txt").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    EXPECT_EQ(OS::ProbeNotHeldOpen(dir.Path("readonly.txt")), EBUSY);
    close(held);
    // A missing file gives ENOENT, distinct from EBUSY for a held one.
    EXPECT_EQ(OS::ProbeNotHeldOpen(dir.Path("missing.txt")), ENOENT);
}

TEST(FileReplaceTest, NewFileTakesTheOwnerAndModeOfTheOneItReplaces)
{
    ScratchDirectory dir;
    dir.WriteFile("log.dat", "old");
    dir.WriteFile("log.tmp", "new");
    ASSERT_EQ(chmod(dir.Path("log.dat").c_str(), 0640), 0);
    TestSupport::GiveToUnprivilegedUser(dir.Path("log.dat"));
    // Owner and mode are copied onto the new file before it replaces the old one, so the result
    // keeps 0640 and the unprivileged owner but holds the new text.
    EXPECT_EQ(OS::CopyOwnerAndMode(dir.Path("log.dat"), dir.Path("log.tmp")), 0);
    EXPECT_EQ(OS::ReplaceFile(dir.Path("log.tmp"), dir.Path("log.dat")), 0);
    struct stat info;
    ASSERT_EQ(stat(dir.Path("log.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_uid, TestSupport::UnprivilegedUserId());
    EXPECT_EQ(ReadWholeFile(dir.Path("log.dat")), "new");
}

} // namespace
