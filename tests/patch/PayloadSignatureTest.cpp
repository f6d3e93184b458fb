// The signature block of a standalone patcher's payload: readers that do not know it read the
// payload as before, and every byte that decides what is applied is covered.
#include "patch/PayloadSignature.h"

#include "kernel/PublisherKey.h"
#include "patch/PatchPayloadWriter.h"

#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace VexaPatch;
using namespace TestSupport;
using VexaUtil::PublisherKey;
using VexaUtil::SHA256Digest;

namespace {

class PayloadSignatureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PublisherKey::Generate(m_key));
        WriteWholeFile(m_folder / "program", std::string(5000, 'P'));
        WriteWholeFile(m_folder / "one.zip", std::string(9000, '1'));
        WriteWholeFile(m_folder / "two.zip", "archive two");
        // The second step starts where the first ends, which is why GetTargetBuild("41866") gives
        // "42010" and FindEntry("41866") gives 1 below.
        m_steps = {
            {"40761", "41866", "bin\\Zenthra.exe", std::string(32, 'a'), m_folder.WidePath("one.zip")},
            {"41866", "42010", "bin\\Zenthra.exe", std::string(32, 'b'), m_folder.WidePath("two.zip")},
        };
    }

    // Writes the payload from the program file and both steps, signed with key or unsigned when
    // key is null, and returns the narrow path; a failed write is only recorded, and the path is
    // still returned.
    std::string Write(const std::string& name, const PublisherKey* key)
    {
        std::wstring error;
        EXPECT_TRUE(
            WritePatchPayload(m_folder.WidePath("program"), m_folder.WidePath(name), m_steps, error, key));
        return m_folder / name;
    }

    // Opens a fresh PatchPayload on each call, so any bytes rewritten on disk since the last call
    // are the ones verified.
    PayloadVerification Verify(const std::string& path)
    {
        PatchPayload payload;
        EXPECT_EQ(payload.Open(Wide(path)), VEXARESULT_OK);
        return VerifyPayloadSignature(payload);
    }

    ScratchDirectory m_folder;
    PublisherKey m_key;
    std::vector<PayloadStep> m_steps;
};

} // namespace

TEST_F(PayloadSignatureTest, SignedPayloadReadsAsBeforeAndNamesItsSigner)
{
    const std::string plain = Write("plain", nullptr);
    const std::string signedPatcher = Write("signed", &m_key);

    PatchPayload payload;
    ASSERT_EQ(payload.Open(Wide(signedPatcher)), VEXARESULT_OK);
    std::vector<PayloadEntry> entries;
    ASSERT_EQ(payload.ReadEntries(entries), VEXARESULT_OK);
    ASSERT_EQ(entries.size(), 2u);
    // The header's total size equals the signed file's length, so it counts the signature block
    // too.
    EXPECT_EQ(payload.GetHeader()->m_totalSize, ReadWholeFile(signedPatcher).size());
    EXPECT_EQ(payload.GetTargetBuild("41866"), "42010");
    // Archives are extracted by source build; 40761 yields one.zip byte for byte.
    ASSERT_EQ(payload.ExtractPatch("40761", m_folder.WidePath("out.zip")), VEXARESULT_OK);
    EXPECT_EQ(ReadWholeFile(m_folder / "out.zip"), ReadWholeFile(m_folder / "one.zip"));
    // The block sits between the last archive and the directory.
    EXPECT_EQ(payload.GetHeader()->m_directoryOffset,
              entries[1].m_dataOffset + entries[1].m_dataSize + PayloadSignature::BlockSize(2));

    const PayloadVerification verification = VerifyPayloadSignature(payload);
    ASSERT_EQ(verification.m_status, PayloadVerification::PAYLOAD_SIGNED);
    EXPECT_EQ(verification.m_signerKey, m_key.RawPublic());
    ASSERT_EQ(verification.m_digests.size(), 2u);
    // The second entry's digest matches the SHA-256 of the text written to two.zip.
    EXPECT_EQ(verification.m_digests[1], SHA256Digest::OfBytes("archive two"));
    EXPECT_EQ(verification.FindEntry("41866"), 1);
    EXPECT_EQ(verification.FindEntry("39999"), -1);

    // A payload written without a key reads as unsigned, not as a bad signature.
    EXPECT_EQ(Verify(plain).m_status, PayloadVerification::PAYLOAD_UNSIGNED);
}

TEST_F(PayloadSignatureTest, EveryAlteredByteIsFound)
{
    const std::string path = Write("signed", &m_key);
    const std::string original = ReadWholeFile(path);
    PatchPayload payload;
    ASSERT_EQ(payload.Open(Wide(path)), VEXARESULT_OK);
    const uint64_t directory = payload.GetHeader()->m_directoryOffset;
    std::vector<PayloadEntry> entries;
    ASSERT_EQ(payload.ReadEntries(entries), VEXARESULT_OK);
    // The block ends where the directory begins, as the first test checks, so its start is the
    // directory offset less the size of a two-entry block.
    const uint64_t block = directory - PayloadSignature::BlockSize(2);
    // Closed here; each case below rewrites the file, and Verify reopens it.
    payload.Close();

    // Offsets count from the directory or from the block; the digest case skips the fixed part and
    // the first 32-byte digest, which lands five bytes into the second digest.
    const struct
    {
        const char* what;
        uint64_t offset;
    } cases[] = {
        {"target build of the first entry", directory + 420},
        {"archive size of the second entry", directory + PAYLOAD_ENTRY_SIZE + 460},
        {"check path", directory + 3},
        {"signer key", block + 20},
        {"signature", block + 60},
        {"digest of the second archive", block + PAYLOAD_SIGNATURE_FIXED_SIZE + 32 + 5},
        {"entry count of the block", block + 8},
    };
    for (const auto& c : cases) {
        std::string altered = original;
        // Flipping the lowest bit changes one byte and keeps the file's length; each case starts
        // again from the unaltered copy.
        altered[c.offset] ^= 0x01;
        WriteWholeFile(path, altered);
        // The case's name is printed when a flip goes unnoticed.
        EXPECT_EQ(Verify(path).m_status, PayloadVerification::PAYLOAD_BAD_SIGNATURE) << c.what;
    }

    // An archive byte leaves the directory's signature intact; its digest no longer matches.
    std::string altered = original;
    // one.zip holds 9000 bytes, so offset 4321 lies inside the first archive.
    altered[entries[0].m_dataOffset + 4321] ^= 0x01;
    WriteWholeFile(path, altered);
    ASSERT_EQ(payload.Open(Wide(path)), VEXARESULT_OK);
    const PayloadVerification verification = VerifyPayloadSignature(payload);
    // The signature still holds, so this change is only caught by digesting the archive and
    // comparing it with m_digests, as done next.
    ASSERT_EQ(verification.m_status, PayloadVerification::PAYLOAD_SIGNED);
    SHA256Digest::Value digest{};
    ASSERT_EQ(payload.DigestArchive(entries[0], digest), VEXARESULT_OK);
    EXPECT_NE(digest, verification.m_digests[0]);
    ASSERT_EQ(payload.DigestArchive(entries[1], digest), VEXARESULT_OK);
    EXPECT_EQ(digest, verification.m_digests[1]);
}
