// The detached signature of a patch catalogue and the archive digests of its records.
#include "net/CatalogueSignature.h"

#include "kernel/VexaDataBufferMemoryStatic.h"
#include "net/PatchCatalogue.h"

#include <gtest/gtest.h>

using namespace VexaPatch;
using VexaUtil::PublisherKey;

namespace {

// A 64-digit hexadecimal digest placed in both records; the tests only compare it after parsing
// and never compute it.
const std::string DIGEST = "9825b1a9f817b5de933091a0e0dc1e43fed6102764ed52feafb199202bd54153";

std::string Catalogue()
{
    // Two records whose versions chain, each naming its archive and digest; these exact bytes are
    // what gets signed.
    return PatchCatalogue::FormatRecord("40761", "41866", "setup.exe", "40761_to_41866.zip", DIGEST) +
           PatchCatalogue::FormatRecord("41866", "42010", "setup.exe", "41866_to_42010.zip", DIGEST);
}

} // namespace

TEST(CatalogueSignature, SignedBytesRoundTripThroughTheFile)
{
    PublisherKey key;
    ASSERT_TRUE(PublisherKey::Generate(key));
    const std::string catalogue = Catalogue();
    CatalogueSignature signature;
    // Sign needs the private half of the key; the result carries the signer's public key and the
    // signature.
    ASSERT_TRUE(CatalogueSignature::Sign(key, catalogue, signature));

    CatalogueSignature read;
    // Formatting and parsing back must keep the signer key and a signature that still verifies.
    ASSERT_TRUE(CatalogueSignature::Parse(signature.Format(), read));
    EXPECT_EQ(read.m_signerKey, key.RawPublic());
    EXPECT_TRUE(read.Verify(catalogue));

    // Every byte counts, line ends included.
    for (const size_t at : {size_t{0}, catalogue.find("41866"), catalogue.size() - 1}) {
        std::string altered = catalogue;
        altered[at] ^= 0x01;
        EXPECT_FALSE(read.Verify(altered)) << at;
    }
    EXPECT_FALSE(read.Verify(catalogue + "\n"));

    // A public key alone cannot sign.
    PublisherKey publicOnly;
    ASSERT_TRUE(PublisherKey::FromRawPublic(key.RawPublic(), publicOnly));
    EXPECT_FALSE(CatalogueSignature::Sign(publicOnly, catalogue, read));
}

TEST(CatalogueSignature, OnlyWellFormedFilesAreSignatures)
{
    PublisherKey key;
    ASSERT_TRUE(PublisherKey::Generate(key));
    CatalogueSignature signature;
    ASSERT_TRUE(CatalogueSignature::Sign(key, "catalogue", signature));
    const std::string good = signature.Format();
    // Cuts the formatted text into its signer-key line and signature line, each with its newline,
    // so variants can be rebuilt from them.
    const std::string keyLine =
        good.substr(good.find("signer-key"), good.find("signature:") - good.find("signer-key"));
    const std::string signatureLine = good.substr(good.find("signature:"));

    // Parse accepts CR LF ends and blank lines. It requires the ed25519 scheme, a full hexadecimal
    // key and signature, each name once, no other lines, and a size within MAX_FILE_SIZE.
    const struct
    {
        const char* what;
        std::string text;
        bool valid;
    } cases[] = {
        {"as written", good, true},
        {"CR LF lines and blank lines",
         "\r\nsignature-scheme: ed25519\r\n\r\n" + keyLine.substr(0, keyLine.size() - 1) + "\r\n" +
             signatureLine,
         true},
        {"empty", "", false},
        {"another scheme", "signature-scheme: rsa\n" + keyLine + signatureLine, false},
        {"no scheme", keyLine + signatureLine, false},
        {"key too short", "signature-scheme: ed25519\nsigner-key: abcd\n" + signatureLine, false},
        {"signature not hexadecimal",
         "signature-scheme: ed25519\n" + keyLine + "signature: " + std::string(128, 'z') + "\n", false},
        {"a name twice", good + keyLine, false},
        {"an unknown line", good + "comment: hello\n", false},
        {"a line without colon", good + "hello\n", false},
        {"larger than the bound", good + std::string(CatalogueSignature::MAX_FILE_SIZE, '\n'), false},
    };
    for (const auto& c : cases) {
        CatalogueSignature parsed;
        EXPECT_EQ(CatalogueSignature::Parse(c.text, parsed), c.valid) << c.what;
        if (c.valid) {
            // A valid parse must also give a signature that verifies the signed text.
            EXPECT_TRUE(parsed.Verify("catalogue")) << c.what;
        }
    }
}

TEST(CatalogueSignature, RecordsCarryTheirArchiveDigestAndOlderRecordsStillLoad)
{
    // The third record is formatted without a digest and still loads, with an empty digest.
    const std::string text =
        Catalogue() + PatchCatalogue::FormatRecord("42010", "42100", "setup.exe", "old.zip");
    auto buffer = VexaDataBufferMemoryStatic::CopyOf(text);
    PatchCatalogue catalogue;
    // The base URL is joined to each archive name to form its download address.
    ASSERT_TRUE(catalogue.Parse(*buffer, L"http://server/"));
    ASSERT_NE(catalogue.Find("40761"), nullptr);
    EXPECT_EQ(catalogue.Find("40761")->patchDataSHA256, DIGEST);
    ASSERT_NE(catalogue.Find("42010"), nullptr);
    EXPECT_EQ(catalogue.Find("42010")->patchDataSHA256, "");
    EXPECT_EQ(catalogue.Find("42010")->patchDataURL, L"http://server/old.zip");
}
