/*
 * Checks the patch archive format from both ends: PackPatchFolder and PatchArchiveWriter produce
 * it, and UnpackPatchArchive reads it into a folder and reports failures through status messages.
 * The helpers in the anonymous namespace build archive bytes on their own: a little-endian version
 * word, then for each item a name stream, with a content stream after it for files. The tests
 * compare packed output byte for byte with these helpers and round-trip a whole folder. They also
 * feed malformed, hostile, oversized or link-crossing input to the unpacker and expect it to fail
 * without writing outside the target folder. Two tests install a free-space query hook and clear
 * it again before checking anything.
 */
#include "patch/PatchArchive.h"

#include "patch/PatchArchiveWriter.h"

#include "kernel/StatusMessage.h"
#include "platform/DiskSpace.h"
#include "support/ScratchDirectory.h"
#include "support/StatusRecorder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

using namespace VexaPatch;

using namespace TestSupport;

namespace {

// Encodes a 32-bit value little-endian, low byte first: U32(1) gives the bytes 01 00 00 00, and
// U32(0x0102) gives 02 01 00 00.
std::string U32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// One compressed stream, written here with zlib itself so the test does not trust the writer.
std::string Stream(const std::string& content)
{
    // Empty content is a stream of zero blocks, just the count word, which is also what the packer
    // is expected to write for an empty file.
    if (content.empty())
        return U32(0);
    // compressBound gives the worst-case packed size, and compress then lowers size to the bytes
    // it actually used, so the resize below trims the buffer to the real data.
    uLongf size = compressBound(static_cast<uLong>(content.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(content.data()),
             static_cast<uLong>(content.size()));
    packed.resize(size);
    // A one-block stream: block count 1, packed length, unpacked length, then the zlib data.
    return U32(1) + U32(static_cast<uint32_t>(packed.size())) + U32(static_cast<uint32_t>(content.size())) +
           packed;
}

// A name stream is itself a compressed stream whose raw content is the UTF-16 unit count followed
// by each unit low byte first; u"ab" becomes 02 00 00 00 61 00 62 00 before compression.
std::string NameStream(const std::u16string& name)
{
    std::string raw = U32(static_cast<uint32_t>(name.size()));
    for (char16_t unit : name) {
        raw.push_back(static_cast<char>(unit & 0xFF));
        raw.push_back(static_cast<char>(unit >> 8));
    }
    return Stream(raw);
}

// Defaults to the current format version, so only the rejection test has to pass another value.
std::string Version(uint32_t version = PATCH_ARCHIVE_VERSION)
{
    return U32(version);
}
// A directory item is only its name stream, while File appends a content stream after the name.
std::string Directory(const std::u16string& name)
{
    return NameStream(name);
}
std::string File(const std::u16string& name, const std::string& content)
{
    return NameStream(name) + Stream(content);
}

// Every file below `root` by relative path, with its content; directories map to "<dir>".
std::map<std::string, std::string> Tree(const std::string& root)
{
    std::map<std::string, std::string> tree;
    // Directories get the marker value, so an empty directory lost in a round trip still makes two
    // trees differ.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        tree[relative] = entry.is_directory() ? "<dir>" : ReadWholeFile(entry.path().string());
    }
    return tree;
}

} // namespace

TEST(PatchArchive, PackedFolderUnpacksToTheSameTree)
{
    ScratchDirectory folder;
    // 300000 bytes of varying content make one file much larger than the others, which are empty,
    // tiny or all zeros.
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919) >> 5);
    WriteWholeFile(folder / "patch/addedFiles.txt", "Builtin\\new.ka\r\n");
    WriteWholeFile(folder / "patch/deletedFiles.txt", "");
    WriteWholeFile(folder / "patch/patchedFiles.txt", "x");
    WriteWholeFile(folder / "patch/data/Builtin/new.ka", big);
    WriteWholeFile(folder / "patch/data/Builtin/route-diff.ka", "diff");
    WriteWholeFile(folder / "patch/data/bin/Zenthra.exe.diff", std::string(5, '\0'));
    // An empty directory with a space in its name must survive packing, because Tree records it as
    // "<dir>".
    std::filesystem::create_directories(folder / "patch/data/Empty Folder");

    std::wstring error;
    ASSERT_TRUE(PackPatchFolder(folder.WidePath("patch"), folder.WidePath("patch.zip"), error)) << error;
    std::filesystem::create_directory(folder / "out");
    // Each test creates the target folder before it unpacks into it.
    ASSERT_TRUE(UnpackPatchArchive(folder.WidePath("patch.zip"), folder.WidePath("out")));
    // Equal maps mean the same relative paths, the same directories and the same bytes in every
    // file.
    EXPECT_EQ(Tree(folder / "out"), Tree(folder / "patch"));
}

TEST(PatchArchive, WritesNamesAsTheFormatSays)
{
    ScratchDirectory folder;
    WriteWholeFile(folder / "patch/data/a.txt", "A");
    WriteWholeFile(folder / "patch/addedFiles.txt", "");
    WriteWholeFile(folder / "patch/deletedFiles.txt", "");
    WriteWholeFile(folder / "patch/patchedFiles.txt", "");
    std::wstring error;
    ASSERT_TRUE(PackPatchFolder(folder.WidePath("patch"), folder.WidePath("patch.zip"), error));
    // Name order, directories before their contents, ".\" names with "\" separators, and an
    // empty file with a stream of no blocks.
    const std::string expected =
        Version() + File(u".\\addedFiles.txt", "") + Directory(u".\\data") + File(u".\\data\\a.txt", "A") +
        File(u".\\deletedFiles.txt", "") + File(u".\\patchedFiles.txt", "");
    // The whole file is compared, so any difference in order, separators, version word or stream
    // layout fails the test.
    EXPECT_EQ(ReadWholeFile(folder / "patch.zip"), expected);
}

TEST(PatchArchive, UnpacksWellFormedEdgeCases)
{
    // Each archive here is valid even though it is unusual: a version word with no items, nested
    // directories, a zero-block file, a directory repeated with a trailing separator, and
    // forward-slash names.
    const std::pair<const char*, std::string> cases[] = {
        {"version only", Version()},
        {"directory then file", Version() + Directory(u".\\data") + Directory(u".\\data\\Builtin") +
                                    File(u".\\data\\Builtin\\route-diff.ka", "diff")},
        {"empty file", Version() + File(u".\\addedFiles.txt", "")},
        {"directory twice", Version() + Directory(u".\\data") + Directory(u".\\data\\")},
        {"slash separators", Version() + Directory(u"./data") + File(u"./data/x.txt", "x")},
    };
    for (const auto& [what, archive] : cases) {
        ScratchDirectory folder;
        WriteWholeFile(folder / "a.zip", archive);
        std::filesystem::create_directory(folder / "out");
        EXPECT_TRUE(UnpackPatchArchive(folder.WidePath("a.zip"), folder.WidePath("out"))) << what;
    }
    // A second pass over the nested case checks that the content really lands at the translated
    // path, not only that unpacking reports success.
    ScratchDirectory folder;
    WriteWholeFile(folder / "a.zip", cases[1].second);
    std::filesystem::create_directory(folder / "out");
    ASSERT_TRUE(UnpackPatchArchive(folder.WidePath("a.zip"), folder.WidePath("out")));
    EXPECT_EQ(ReadWholeFile(folder / "out/data/Builtin/route-diff.ka"), "diff");
}

TEST(PatchArchive, DamagedArchivesFail)
{
    // 5000 identical bytes compress to one small block, which gives a valid archive for the
    // corruption and truncation cases below.
    const std::string good =
        Version() + Directory(u".\\data") + File(u".\\data\\x.txt", std::string(5000, 'x'));
    std::string badBlock = good;
    // Flipping the byte three from the end changes the packed data of the file's block, and the
    // unpacker must reject it.
    badBlock[badBlock.size() - 3] ^= 0x55;
    // Each case breaks one rule: a wrong version, a cut-off version word, a file before its
    // directory, a file item with no content stream, a name count of 50 units with only 2 bytes
    // behind it, a name stream shorter than its count word, an unpaired UTF-16 surrogate, a name
    // split over two blocks, and a fully present name of 40000 units.
    const std::pair<const char*, std::string> cases[] = {
        {"version 2", Version(2) + File(u".\\a.txt", "a")},
        {"shorter than the version", "\x01\x00"},
        {"file before its directory",
         Version() + File(u".\\data\\Builtin\\x.txt", "x") + Directory(u".\\data\\Builtin")},
        {"file without content stream", Version() + NameStream(u".\\a.txt")},
        {"corrupt content", badBlock},
        {"name longer than its stream", Version() + Stream(U32(50) + "ab")},
        {"name of three bytes", Version() + Stream("abc")},
        {"lone surrogate", Version() + File(u".\\a\xD800.txt", "a")},
        {"name stream of two blocks", Version() + U32(2) + Stream("x").substr(4) + Stream("y").substr(4)},
        {"huge name", Version() + Stream(U32(40000) + std::string(80000, 'a'))},
    };
    for (const auto& [what, archive] : cases) {
        ScratchDirectory folder;
        WriteWholeFile(folder / "a.zip", archive);
        std::filesystem::create_directory(folder / "out");
        EXPECT_FALSE(UnpackPatchArchive(folder.WidePath("a.zip"), folder.WidePath("out"))) << what;
    }
    // Every cut of a good archive that is not at an item boundary fails.
    const size_t itemBoundary = Version().size() + Directory(u".\\data").size();
    // Stepping by 7 samples cuts across the name stream, the block header and the packed data
    // without trying every offset.
    for (size_t cut = 5; cut < good.size(); cut += 7) {
        if (cut == itemBoundary)
            continue;
        ScratchDirectory folder;
        WriteWholeFile(folder / "a.zip", good.substr(0, cut));
        std::filesystem::create_directory(folder / "out");
        EXPECT_FALSE(UnpackPatchArchive(folder.WidePath("a.zip"), folder.WidePath("out"))) << cut;
    }
    ScratchDirectory folder;
    std::filesystem::create_directory(folder / "out");
    // An archive file that does not exist also makes unpacking fail.
    EXPECT_FALSE(UnpackPatchArchive(folder.WidePath("missing.zip"), folder.WidePath("out")));
}

TEST(PatchArchive, HostileNamesAreRefusedAndWriteNothingOutside)
{
    // These names point above the folder, are absolute, carry a drive or a colon, name the folder
    // itself, are empty, or contain a NUL unit; the last one is built with an explicit length of 9
    // so the NUL is kept.
    const std::u16string names[] = {
        u"..\\evil.txt",
        u".\\..\\evil.txt",
        u".\\data\\..\\..\\evil.txt",
        u"../evil.txt",
        u"\\tmp\\evil.txt",
        u"/tmp/evil.txt",
        u"C:\\evil.txt",
        u"C:evil.txt",
        u".\\a:stream.txt",
        u".\\",
        u".\\.",
        u"",
        std::u16string(u".\\a\0b.txt", 9),
    };
    for (const std::u16string& name : names) {
        ScratchDirectory folder;
        // The target is two levels down, so an escape by one or two parent steps would land in
        // deep or in the scratch folder, and both places are checked below.
        std::filesystem::create_directories(folder / "deep/out/data");
        WriteWholeFile(folder / "a.zip", Version() + File(name, "evil"));
        StatusRecorder status;
        // Each failing case is labelled by the length of its name.
        EXPECT_FALSE(UnpackPatchArchive(folder.WidePath("a.zip"), folder.WidePath("deep/out")))
            << name.size();
        // The refusal must also be reported as a status error, not only signalled by the return
        // value.
        EXPECT_TRUE(status.Has(StatusError, L"cannot be unpacked")) << name.size();
        EXPECT_FALSE(std::filesystem::exists(folder / "deep/evil.txt"));
        EXPECT_FALSE(std::filesystem::exists(folder / "evil.txt"));
        EXPECT_FALSE(std::filesystem::exists("/tmp/evil.txt"));
        // Tree sees only the data folder the test made, so nothing was written inside the target
        // either.
        EXPECT_EQ(Tree(folder / "deep/out").size(), 1u); // only the data folder made by the test
    }
    // A directory name that would leave the folder is refused as well.
    ScratchDirectory folder;
    std::filesystem::create_directory(folder / "out");
    // Directory items are checked too: creating this one would place escape next to out.
    WriteWholeFile(folder / "a.zip", Version() + Directory(u".\\..\\escape"));
    EXPECT_FALSE(UnpackPatchArchive(folder.WidePath("a.zip"), folder.WidePath("out")));
    EXPECT_FALSE(std::filesystem::exists(folder / "escape"));
}

TEST(PatchArchive, SymbolicLinksInTheUnpackFolderAreNotFollowed)
{
    ScratchDirectory folder;
    std::filesystem::create_directories(folder / "out");
    std::filesystem::create_directories(folder / "elsewhere");
    // out/data leads to elsewhere, and out/file.txt is a link to a file not yet present there, so
    // writing through either one would put a file into elsewhere.
    std::filesystem::create_directory_symlink(folder / "elsewhere", folder / "out/data");
    std::filesystem::create_symlink(folder / "elsewhere/target.txt", folder / "out/file.txt");
    for (const std::u16string& name : {std::u16string(u".\\data\\x.txt"), std::u16string(u".\\file.txt")}) {
        WriteWholeFile(folder / "a.zip", Version() + File(name, "evil"));
        EXPECT_FALSE(UnpackPatchArchive(folder.WidePath("a.zip"), folder.WidePath("out")));
    }
    // elsewhere staying empty shows that neither the directory link nor the dangling file link was
    // written through.
    EXPECT_TRUE(std::filesystem::is_empty(folder / "elsewhere"));
}

// A small archive whose content would not fit the unpack folder's free space stops before it
// writes that content, and says why.
TEST(PatchArchive, ContentLargerThanTheFreeSpaceStopsUnpacking)
{
    ScratchDirectory folder;
    std::filesystem::create_directory(folder / "out");
    // 3 MiB of zeros pack into a few KiB; the folder has 2 MiB free.
    WriteWholeFile(folder / "a.zip", Version() + File(u".\\a.txt", std::string(1 << 20, 'a')) +
                                         File(u".\\b.txt", std::string(2 << 20, '\0')));
    // The hook replaces the real free-space query and reports 2 MiB, which is below the 1 MiB plus
    // 2 MiB the two items unpack to.
    OS::SetFreeSpaceQueryForTesting([](const std::string&, uint64_t& bytes) {
        bytes = 2 << 20;
        return true;
    });
    StatusRecorder status;
    EXPECT_FALSE(UnpackPatchArchive(folder.WidePath("a.zip"), folder.WidePath("out")));
    // The hook is cleared before any check, so later tests see the real query again.
    OS::SetFreeSpaceQueryForTesting(nullptr);
    // The expected text gives both sizes in whole MiB: 3 needed and 2 free.
    EXPECT_TRUE(status.Sent(StatusError, L"The patch archive " + folder.WidePath("a.zip") +
                                             L" cannot be unpacked: its content needs 3 MiB, more than the 2 "
                                             L"MiB free in " +
                                             folder.WidePath("out") + L"."));
    EXPECT_FALSE(std::filesystem::exists(folder / "out/b.txt"));
}

// A folder that fills up while unpacking is reported as full, not as a damaged archive. Needs a
// small file system of its own (a tmpfs, which root can mount).
TEST(PatchArchive, FullFolderIsReportedAsNoSpaceLeft)
{
    ScratchDirectory folder;
    const std::string small = folder.MakeDirectory("small");
    // Mounting a 1 MiB tmpfs needs root; without it the test is skipped rather than failed.
    if (std::system(("mount -t tmpfs -o size=1m tmpfs '" + small + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    // 3 MiB of varying bytes, so the unpacked file outgrows the 1 MiB mount.
    std::string content(3 << 20, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 13);
    WriteWholeFile(folder / "a.zip", Version() + File(u".\\big.bin", content));
    // The free space is taken to suffice, as when another program fills the disk meanwhile.
    OS::SetFreeSpaceQueryForTesting([](const std::string&, uint64_t& bytes) {
        // Reporting 1 TiB free lets the up-front space check pass, so the failure has to come from
        // the write itself.
        bytes = 1ull << 40;
        return true;
    });
    StatusRecorder status;
    const bool unpacked = UnpackPatchArchive(folder.WidePath("a.zip"), Wide(small));
    OS::SetFreeSpaceQueryForTesting(nullptr);
    // Unmounting and clearing the hook both happen before any check, so they run on every path
    // through the test.
    std::system(("umount '" + small + "'").c_str());
    EXPECT_FALSE(unpacked);
    EXPECT_TRUE(status.Sent(StatusError, L"The patch archive " + folder.WidePath("a.zip") +
                                             L" cannot be unpacked: no space left in " + Wide(small) + L"."));
    // Running out of space must not be reported as damage, so no message may mention damage.
    EXPECT_FALSE(status.Has(StatusError, L"damaged"));
}

TEST(PatchArchive, PackRefusesWhatTheFormatCannotCarry)
{
    // Each case adds one thing the format cannot carry: a file with no dot, a directory with a
    // dot, a link, a backslash inside a name, or a name that is not ASCII.
    const std::pair<const char*, std::function<void(const ScratchDirectory&)>> cases[] = {
        {"file without a dot",
         [](const ScratchDirectory& f) { WriteWholeFile(f / "patch/data/README", "x"); }},
        {"directory with a dot",
         [](const ScratchDirectory& f) { std::filesystem::create_directories(f / "patch/data/v1.2"); }},
        {"symbolic link",
         [](const ScratchDirectory& f) {
             WriteWholeFile(f / "patch/a.txt", "x");
             std::filesystem::create_symlink(f / "patch/a.txt", f / "patch/b.txt");
         }},
        {"name with a backslash",
         [](const ScratchDirectory& f) { WriteWholeFile(f / "patch/a\\b.txt", "x"); }},
        {"name that is not ASCII",
         [](const ScratchDirectory& f) { WriteWholeFile(f / "patch/caf\xC3\xA9.txt", "x"); }},
    };
    // The three list files are written every time, so only the added item can make packing fail.
    for (const auto& [what, make] : cases) {
        ScratchDirectory folder;
        WriteWholeFile(folder / "patch/addedFiles.txt", "");
        WriteWholeFile(folder / "patch/deletedFiles.txt", "");
        WriteWholeFile(folder / "patch/patchedFiles.txt", "");
        make(folder);
        std::wstring error;
        EXPECT_FALSE(PackPatchFolder(folder.WidePath("patch"), folder.WidePath("patch.zip"), error)) << what;
        EXPECT_FALSE(error.empty()) << what;
        // A refused pack leaves no partial archive behind.
        EXPECT_FALSE(std::filesystem::exists(folder / "patch.zip")) << what;
    }
    // A writer whose target cannot be created reports this through IsOpen.
    PatchArchiveWriter writer(L"/nonexistent-dir/x.zip");
    EXPECT_FALSE(writer.IsOpen());
}

TEST(PatchArchive, WriterRefusesUnsafeNames)
{
    ScratchDirectory folder;
    PatchArchiveWriter writer(folder.WidePath("a.zip"));
    ASSERT_TRUE(writer.IsOpen());
    // Each refused call returns VEXARESULT_INVALID_ARGUMENT: a parent step, a dotted directory, a
    // drive path, and a file with no dot.
    EXPECT_EQ(writer.AddDirectory(L".\\..\\up"), VEXARESULT_INVALID_ARGUMENT);
    EXPECT_EQ(writer.AddDirectory(L".\\dir.d"), VEXARESULT_INVALID_ARGUMENT);
    EXPECT_EQ(writer.AddFileData(L"C:\\x.txt", "x", 1), VEXARESULT_INVALID_ARGUMENT);
    EXPECT_EQ(writer.AddFileData(L".\\noext", "x", 1), VEXARESULT_INVALID_ARGUMENT);
    EXPECT_EQ(writer.AddFileData(L".\\ok.txt", "x", 1), VEXARESULT_OK);
    EXPECT_EQ(writer.Close(), VEXARESULT_OK);
    // The archive holds only the accepted file, so the refused calls wrote nothing.
    EXPECT_EQ(ReadWholeFile(folder / "a.zip"), Version() + File(u".\\ok.txt", "x"));
}
