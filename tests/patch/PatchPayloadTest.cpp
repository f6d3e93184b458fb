/*
 * Tests the payload that WritePatchPayload appends to a copy of a program: a header on a 4096-byte
 * boundary past the program's end, the patch archives, and a directory of fixed-size entries.
 * PatchPayload opens such a file, picks the entries whose check file matches an installation, and
 * extracts their archives. ComputeFileMD5 supplies the lowercase hex digests the entries are
 * compared with. The fixture's program holds a decoy magic at 4096, so the real header lands at
 * 8192. Its Rewrite helpers change header or entry bytes in place to build damaged files, and
 * tests that need several variants call SetUp again to start each from a fresh patcher.
 */
#include "patch/PatchPayload.h"

#include "patch/FileMD5.h"
#include "patch/PatchPayloadWriter.h"

#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>

using namespace VexaPatch;

using namespace TestSupport;

namespace {

// Hashes with OpenSSL's EVP interface and prints each digest byte as two lowercase hex digits, the
// form ComputeFileMD5 is expected to return; hex holds two digits plus the terminator.
std::string Md5(const std::string& content)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(content.data(), content.size(), digest, &length, EVP_md5(), nullptr);
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        text += hex;
    }
    return text;
}

// Contents of the installed files, which the entries checksum so that a step applies only to a
// matching build.
const std::string EXE_40761 = "Zenthra.exe of build 40761";
const std::string EXE_41866 = "Zenthra.exe of build 41866";
const std::string DLL_40761 = "Other.dll of build 40761";

// A program of 5000 bytes with a decoy header at 4096 (the magic occurring by chance) and a
// payload of three steps; the installation holds build 40761.
class PatchPayloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The decoy magic copied to 4096 lies inside the 5000-byte program, so the writer's header
        // must go to the next boundary after it, which is 8192.
        std::string program(5000, 'P');
        std::memcpy(program.data() + 4096, PAYLOAD_MAGIC, sizeof PAYLOAD_MAGIC);
        WriteWholeFile(m_folder / "program", program);
        WriteWholeFile(m_folder / "one.zip", "archive one");
        WriteWholeFile(m_folder / "two.zip", std::string(70000, 'T'));
        WriteWholeFile(m_folder / "three.zip", "archive three");
        WriteWholeFile(m_folder / "install/bin/Zenthra.exe", EXE_40761);
        WriteWholeFile(m_folder / "install/bin/Other.dll", DLL_40761);
        // Each step gives the source build, target build, check path, the check file's MD5 and the
        // archive. Steps 0 and 2 both start from 40761, with different check files.
        std::vector<PayloadStep> steps{
            {"40761", "41866", "bin\\Zenthra.exe", Md5(EXE_40761), m_folder.WidePath("one.zip")},
            {"41866", "42000", "bin\\Zenthra.exe", Md5(EXE_41866), m_folder.WidePath("two.zip")},
            {"40761", "99999", "bin\\Other.dll", Md5(DLL_40761), m_folder.WidePath("three.zip")},
        };
        std::wstring error;
        ASSERT_TRUE(
            WritePatchPayload(m_folder.WidePath("program"), m_folder.WidePath("patcher"), steps, error))
            << error;
        // m_patcher keeps the written bytes, so the Rewrite helpers can change them and write them
        // back.
        m_patcher = ReadWholeFile(m_folder / "patcher");
    }

    // Rewrites the patcher with a changed header or entry.
    void Rewrite(const std::function<void(PayloadHeader&)>& change)
    {
        unsigned char bytes[PAYLOAD_HEADER_SIZE];
        // The header is read from 8192, where this fixture's payload begins.
        std::memcpy(bytes, m_patcher.data() + 8192, PAYLOAD_HEADER_SIZE);
        PayloadHeader header = DecodePayloadHeader(bytes);
        change(header);
        // Re-encoding keeps every field that change left alone exactly as it was decoded.
        EncodePayloadHeader(header, bytes);
        std::memcpy(m_patcher.data() + 8192, bytes, PAYLOAD_HEADER_SIZE);
        WriteWholeFile(m_folder / "patcher", m_patcher);
    }
    void RewriteEntry(uint32_t index, const std::function<void(unsigned char*)>& change)
    {
        unsigned char bytes[PAYLOAD_HEADER_SIZE];
        std::memcpy(bytes, m_patcher.data() + 8192, PAYLOAD_HEADER_SIZE);
        // Entries follow one another from the directory offset, so entry n starts n entry sizes
        // further on. Changes build up in m_patcher across calls.
        const size_t offset = DecodePayloadHeader(bytes).m_directoryOffset + PAYLOAD_ENTRY_SIZE * index;
        change(reinterpret_cast<unsigned char*>(m_patcher.data() + offset));
        WriteWholeFile(m_folder / "patcher", m_patcher);
    }

    ScratchDirectory m_folder;
    std::string m_patcher;
};

} // namespace

TEST(FileMD5, DigestsWholeFilesAsLowercaseHex)
{
    ScratchDirectory folder;
    std::string large(3 * 1024 * 1024 + 5, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 31 + (i >> 13));
    // The three short inputs have fixed expected digests, and the large one is checked against the
    // OpenSSL helper.
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {large, Md5(large)}, // more than one read
    };
    for (const auto& [content, digest] : cases) {
        WriteWholeFile(folder / "sub/file.bin", content);
        std::wstring md5;
        ASSERT_TRUE(ComputeFileMD5(folder.WidePath("sub\\file.bin"), md5)); // either separator
        EXPECT_EQ(md5, Wide(digest));
    }
    // The failing calls, on a missing file and on a directory, must leave the output string as it
    // was.
    std::wstring untouched = L"keep";
    EXPECT_FALSE(ComputeFileMD5(folder.WidePath("missing.bin"), untouched));
    EXPECT_FALSE(ComputeFileMD5(folder.WidePath("sub"), untouched));
    EXPECT_EQ(untouched, L"keep");
}

TEST_F(PatchPayloadTest, FindsStepsThatFitAndExtractsThem)
{
    PatchPayload payload;
    ASSERT_EQ(payload.Open(m_folder.WidePath("patcher")), VEXARESULT_OK);
    EXPECT_EQ(payload.GetPayloadOffset(), 8192u); // past the decoy at 4096

    // Entries 0 and 2 both find their check files matching build 40761, so that source appears
    // once for each.
    EXPECT_EQ(payload.FindApplicableSources(m_folder.WidePath("install")),
              (std::vector<std::string>{"40761", "40761"}));
    WriteWholeFile(m_folder / "install/bin/Zenthra.exe", EXE_41866);
    std::filesystem::remove(m_folder / "install/bin/Other.dll");
    // Once the executable is at 41866 and the library is gone, only entry 1 matches; a trailing
    // separator on the installation path is accepted.
    EXPECT_EQ(payload.FindApplicableSources(m_folder.WidePath("install/")),
              (std::vector<std::string>{"41866"}));

    EXPECT_EQ(payload.GetTargetBuild("40761"), "41866"); // the first of two entries wins
    EXPECT_EQ(payload.GetTargetBuild("41866"), "42000");
    // A source build must match as a whole: a prefix or a longer string finds nothing.
    EXPECT_EQ(payload.GetTargetBuild("4076"), "");
    EXPECT_EQ(payload.GetTargetBuild("407610"), "");

    ASSERT_EQ(payload.ExtractPatch("40761", m_folder.WidePath("out1.zip")), VEXARESULT_OK);
    EXPECT_EQ(ReadWholeFile(m_folder / "out1.zip"), "archive one");
    ASSERT_EQ(payload.ExtractPatch("41866", m_folder.WidePath("out2.zip")), VEXARESULT_OK);
    EXPECT_EQ(ReadWholeFile(m_folder / "out2.zip"), std::string(70000, 'T'));
    EXPECT_EQ(payload.ExtractPatch("12345", m_folder.WidePath("out3.zip")), VEXARESULT_NOT_FOUND);
    // A missing parent folder gives NOT_PERMITTED, like the link and existing-file cases below.
    EXPECT_EQ(payload.ExtractPatch("40761", m_folder.WidePath("missing/out.zip")), VEXARESULT_NOT_PERMITTED);
    // The archive file is made new: never over an existing file, never through a planted link.
    WriteWholeFile(m_folder / "precious.txt", "precious");
    std::filesystem::create_symlink(m_folder / "precious.txt", m_folder / "planted.zip");
    EXPECT_EQ(payload.ExtractPatch("40761", m_folder.WidePath("planted.zip")), VEXARESULT_NOT_PERMITTED);
    EXPECT_EQ(payload.ExtractPatch("40761", m_folder.WidePath("out1.zip")), VEXARESULT_NOT_PERMITTED);
    EXPECT_EQ(ReadWholeFile(m_folder / "precious.txt"), "precious");

    std::vector<PayloadEntry> entries;
    ASSERT_EQ(payload.ReadEntries(entries), VEXARESULT_OK);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].m_checkPath, "bin\\Other.dll");
    EXPECT_EQ(entries[2].m_checkChecksum, Md5(DLL_40761));
    // Entry 1's size equals the 70000-byte archive it was written from.
    EXPECT_EQ(entries[1].m_dataSize, 70000u);
    // The program comes first, unchanged.
    EXPECT_EQ(m_patcher.substr(0, 5000), ReadWholeFile(m_folder / "program"));

    payload.Close();
    EXPECT_FALSE(payload.IsOpen());
    // After Close the offset reads UINT64_MAX, every lookup finds nothing, and extraction reports
    // INVALID_STATE.
    EXPECT_EQ(payload.GetPayloadOffset(), UINT64_MAX);
    EXPECT_TRUE(payload.FindApplicableSources(m_folder.WidePath("install")).empty());
    EXPECT_EQ(payload.GetTargetBuild("40761"), "");
    EXPECT_EQ(payload.ExtractPatch("40761", m_folder.WidePath("out4.zip")), VEXARESULT_INVALID_STATE);
}

TEST_F(PatchPayloadTest, FilesThatDoNotHoldAWholePayloadAreRefused)
{
    const std::string program = ReadWholeFile(m_folder / "program");
    // The payload is moved to start at 5100, which is off every 4096 boundary, so no header is
    // found there.
    std::string misaligned = std::string(5000, 'P') + std::string(100, '\0') + m_patcher.substr(8192);
    // A byte more or less than the payload describes gives an IO error, and so does a file cut off
    // inside the archives.
    const std::pair<const char*, std::string> files[] = {
        {"one byte appended", m_patcher + "x"},
        {"one byte cut", m_patcher.substr(0, m_patcher.size() - 1)},
        {"cut into the archives", m_patcher.substr(0, 8192 + 40)},
    };
    for (const auto& [what, content] : files) {
        WriteWholeFile(m_folder / "damaged", content);
        PatchPayload payload;
        EXPECT_EQ(payload.Open(m_folder.WidePath("damaged")), VEXARESULT_IO_ERROR) << what;
        EXPECT_FALSE(payload.IsOpen()) << what;
    }
    // A file with no header at any boundary gives NOT_SUPPORTED, which is kept apart from a header
    // that does not fit its file.
    const std::pair<const char*, std::string> headerless[] = {
        {"a program without payload", std::string(5000, 'P')},
        {"header not at a multiple of 4096", misaligned},
        {"empty file", ""},
    };
    for (const auto& [what, content] : headerless) {
        WriteWholeFile(m_folder / "damaged", content);
        PatchPayload payload;
        EXPECT_EQ(payload.Open(m_folder.WidePath("damaged")), VEXARESULT_NOT_SUPPORTED) << what;
    }
    WriteWholeFile(m_folder / "decoy", program);
    PatchPayload payload;
    EXPECT_EQ(payload.Open(m_folder.WidePath("decoy")), VEXARESULT_IO_ERROR); // a header, but not this file's
    EXPECT_EQ(payload.Open(m_folder.WidePath("missing")), VEXARESULT_IO_ERROR);
    ASSERT_EQ(payload.Open(m_folder.WidePath("patcher")), VEXARESULT_OK);
    EXPECT_EQ(payload.Open(m_folder.WidePath("missing")), VEXARESULT_IO_ERROR);
    EXPECT_FALSE(payload.IsOpen()); // a failed open closes what was open
}

TEST_F(PatchPayloadTest, DirectoryOutsideTheFileIsRefused)
{
    // Each change makes the directory leave the file or collide with something: it starts past the
    // end, starts near the top of the 64-bit range where an added size would wrap, lands on the
    // header itself, or counts more entries than were written.
    const std::pair<const char*, std::function<void(PayloadHeader&)>> cases[] = {
        {"directory past the end", [](PayloadHeader& h) { h.m_directoryOffset = h.m_totalSize + 1; }},
        {"directory far past the end", [](PayloadHeader& h) { h.m_directoryOffset = UINT64_MAX - 10; }},
        {"directory overlapping the header", [](PayloadHeader& h) { h.m_directoryOffset = 8192; }},
        {"one entry too many", [](PayloadHeader& h) { h.m_entryCount += 1; }},
        {"huge entry count", [](PayloadHeader& h) { h.m_entryCount = UINT32_MAX; }},
    };
    for (const auto& [what, change] : cases) {
        // SetUp rebuilds the patcher, so every case starts from the unaltered file.
        SetUp();
        Rewrite(change);
        PatchPayload payload;
        EXPECT_EQ(payload.Open(m_folder.WidePath("patcher")), VEXARESULT_IO_ERROR) << what;
    }
}

TEST_F(PatchPayloadTest, EntriesAreReadWithinTheirBounds)
{
    // An archive range outside the file is refused before any output is made.
    for (const auto& [offset, size] :
         {std::pair<uint64_t, uint64_t>{8192, 1u << 30}, {UINT64_MAX - 5, 10}, {m_patcher.size() + 1, 0}}) {
        SetUp();
        RewriteEntry(0, [&](unsigned char* entry) {
            for (int i = 0; i < 8; ++i) {
                // As this test writes them, bytes 452 and 460 of an entry hold its archive offset
                // and size, each 8 bytes little-endian.
                entry[452 + i] = static_cast<unsigned char>(offset >> (8 * i));
                entry[460 + i] = static_cast<unsigned char>(size >> (8 * i));
            }
        });
        PatchPayload payload;
        ASSERT_EQ(payload.Open(m_folder.WidePath("patcher")), VEXARESULT_OK);
        // Open still succeeds; ExtractPatch catches the bad range and creates no output file.
        EXPECT_EQ(payload.ExtractPatch("40761", m_folder.WidePath("out.zip")), VEXARESULT_IO_ERROR);
        EXPECT_FALSE(std::filesystem::exists(m_folder / "out.zip"));
    }

    // Texts without terminators are cut at the field's last byte.
    SetUp();
    // Entry 1's 32-byte source build field at 388 is filled with '7' and given no terminator.
    RewriteEntry(1, [](unsigned char* entry) { std::memset(entry + 388, '7', 32); });
    PatchPayload payload;
    ASSERT_EQ(payload.Open(m_folder.WidePath("patcher")), VEXARESULT_OK);
    // Read back, the field is cut to 31 characters, so the 31-character key finds entry 1's target
    // and the 32-character key finds nothing.
    EXPECT_EQ(payload.GetTargetBuild(std::string(31, '7')), "42000");
    EXPECT_EQ(payload.GetTargetBuild(std::string(32, '7')), "");
}

TEST_F(PatchPayloadTest, CheckFilesMustMatchExactlyAndLieInside)
{
    // secret.txt, outside the installation, has the content entry 0 checks for, so only the path
    // check can refuse it.
    WriteWholeFile(m_folder / "secret.txt", EXE_40761);
    RewriteEntry(0, [](unsigned char* entry) {
        // The 256-byte check path field is cleared and then given a parent step.
        std::memset(entry, 0, 256);
        std::memcpy(entry, "..\\secret.txt", 13);
    });
    RewriteEntry(2, [](unsigned char* entry) {
        // With entry 2's 32-character checksum in upper case, the match must fail, so checksums
        // are compared exactly.
        for (int i = 256; i < 256 + 32; ++i)
            entry[i] = static_cast<unsigned char>(std::toupper(entry[i]));
    });
    PatchPayload payload;
    ASSERT_EQ(payload.Open(m_folder.WidePath("patcher")), VEXARESULT_OK);
    // Entry 1 needs the 41866 executable, which is not installed, so no entry applies.
    EXPECT_TRUE(payload.FindApplicableSources(m_folder.WidePath("install")).empty());
}

TEST_F(PatchPayloadTest, EmptyDirectory)
{
    std::wstring error;
    // An empty step list still produces a patcher that opens.
    ASSERT_TRUE(WritePatchPayload(m_folder.WidePath("program"), m_folder.WidePath("empty"), {}, error));
    PatchPayload payload;
    ASSERT_EQ(payload.Open(m_folder.WidePath("empty")), VEXARESULT_OK);
    EXPECT_EQ(payload.ExtractPatch("40761", m_folder.WidePath("out.zip")), VEXARESULT_NOT_FOUND);
    EXPECT_TRUE(payload.FindApplicableSources(m_folder.WidePath("install")).empty());
    EXPECT_EQ(payload.GetTargetBuild("40761"), "");
}

TEST_F(PatchPayloadTest, WriterRefusesWhatTheDirectoryCannotHold)
{
    // Each step breaks one limit: a 32-character build that leaves no room in its field, a
    // 256-character check path, a parent step in the path, or a missing archive.
    const std::vector<PayloadStep> cases[] = {
        {{std::string(32, '1'), "2", "a.txt", "x", m_folder.WidePath("one.zip")}},
        {{"1", "2", std::string(256, 'a'), "x", m_folder.WidePath("one.zip")}},
        {{"1", "2", "..\\a.txt", "x", m_folder.WidePath("one.zip")}},
        {{"1", "2", "a.txt", "x", m_folder.WidePath("missing.zip")}},
    };
    for (const auto& steps : cases) {
        std::wstring error;
        EXPECT_FALSE(WritePatchPayload(m_folder.WidePath("program"), m_folder.WidePath("bad"), steps, error));
        EXPECT_FALSE(error.empty());
        // A refused write leaves no output file.
        EXPECT_FALSE(std::filesystem::exists(m_folder / "bad"));
    }
}
