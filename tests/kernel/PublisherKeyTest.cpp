// Publisher keys, SHA-256 digests and the trusted-key folder: what signing and checking patches
// rests on.
#include "kernel/PublisherKey.h"
#include "kernel/SHA256Digest.h"
#include "kernel/TrustedKeys.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"

#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <sys/stat.h>

using namespace TestSupport;
using VexaUtil::PublisherKey;
using VexaUtil::SHA256Digest;
using VexaUtil::TrustedKeys;

namespace {

PublisherKey NewKey()
{
    PublisherKey key;
    EXPECT_TRUE(PublisherKey::Generate(key));
    return key;
}

} // namespace

TEST(PublisherKey, SignaturesVerifyOnlyForTheirMessageAndKey)
{
    const PublisherKey key = NewKey();
    const PublisherKey other = NewKey();
    const std::string message = "source-version: 40761\ntarget-version: 41866\n";
    std::string signature;
    ASSERT_TRUE(key.Sign(message, signature));
    EXPECT_EQ(signature.size(), PublisherKey::SIGNATURE_SIZE);
    EXPECT_TRUE(key.Verify(message, signature));

    std::string alteredMessage = message;
    alteredMessage[17] ^= 1;
    std::string alteredSignature = signature;
    alteredSignature[5] ^= 0x40;
    EXPECT_FALSE(key.Verify(alteredMessage, signature));
    EXPECT_FALSE(key.Verify(message, alteredSignature));
    EXPECT_FALSE(key.Verify(message, signature.substr(1)));
    EXPECT_FALSE(other.Verify(message, signature));

    // A public key alone checks but cannot sign.
    PublisherKey publicOnly;
    ASSERT_TRUE(PublisherKey::FromRawPublic(key.RawPublic(), publicOnly));
    EXPECT_TRUE(publicOnly.Verify(message, signature));
    EXPECT_FALSE(publicOnly.Sign(message, signature));
    EXPECT_EQ(publicOnly.Fingerprint(), key.Fingerprint());
    EXPECT_NE(other.Fingerprint(), key.Fingerprint());
}

TEST(PublisherKey, PemFilesRoundTripAndAreNeverReplaced)
{
    ScratchDirectory dir;
    const PublisherKey key = NewKey();
    std::string error;
    ASSERT_TRUE(key.SavePrivate(dir / "key.pem", error)) << error;
    ASSERT_TRUE(key.SavePublic(dir / "key.pub", error)) << error;
    struct stat info
    {
    };
    ASSERT_EQ(stat((dir / "key.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    PublisherKey signer;
    PublisherKey checker;
    ASSERT_TRUE(PublisherKey::LoadPrivate(dir / "key.pem", signer, error)) << error;
    ASSERT_TRUE(PublisherKey::LoadPublic(dir / "key.pub", checker, error)) << error;
    EXPECT_FALSE(checker.HasPrivate());
    std::string signature;
    ASSERT_TRUE(signer.Sign("catalogue", signature));
    EXPECT_TRUE(checker.Verify("catalogue", signature));

    const std::string before = ReadWholeFile(dir / "key.pem");
    EXPECT_FALSE(NewKey().SavePrivate(dir / "key.pem", error));
    EXPECT_EQ(ReadWholeFile(dir / "key.pem"), before);
}

TEST(PublisherKey, FilesThatHoldNoUsableKeyAreRefused)
{
    ScratchDirectory dir;
    const PublisherKey key = NewKey();
    std::string error;
    ASSERT_TRUE(key.SavePublic(dir / "key.pub", error));
    ASSERT_TRUE(key.SavePrivate(dir / "key.pem", error));
    const struct
    {
        std::string name;
        std::string contents; // empty: the file is not written
        bool asPrivate;
    } cases[] = {
        {"missing.pem", "", true},
        {"garbage.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", true},
        {"oversized.pub", std::string(PublisherKey::MAX_KEY_FILE_SIZE + 1, 'A'), false},
        // A public key where the private key is asked for, and the other way round.
        {"public-as-private.pem", ReadWholeFile(dir / "key.pub"), true},
        {"private-as-public.pub", ReadWholeFile(dir / "key.pem"), false},
    };
    for (const auto& c : cases) {
        if (!c.contents.empty())
            WriteWholeFile(dir / c.name, c.contents);
        PublisherKey loaded;
        error.clear();
        const bool ok = c.asPrivate ? PublisherKey::LoadPrivate(dir / c.name, loaded, error)
                                    : PublisherKey::LoadPublic(dir / c.name, loaded, error);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_FALSE(loaded.IsValid()) << c.name;
        EXPECT_NE(error.find(c.name), std::string::npos) << c.name << ": " << error;
    }
}

TEST(SHA256Digest, KnownDigestsOfBytesBuffersAndHex)
{
    // FIPS 180-2 example "abc".
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(SHA256Digest::ToHex(SHA256Digest::OfBytes("abc")), abc);

    // A buffer larger than one read chunk, from its position on.
    const std::string big(3 * 1024 * 1024 + 7, 'x');
    VexaDataBufferMemoryDynamic buffer;
    ASSERT_EQ(buffer.WriteData("abc", 3), VEXARESULT_OK);
    ASSERT_EQ(buffer.WriteData(big.data(), static_cast<uint32_t>(big.size())), VEXARESULT_OK);
    ASSERT_EQ(buffer.SetPosition(3), VEXARESULT_OK);
    SHA256Digest::Value digest{};
    ASSERT_EQ(SHA256Digest::OfBuffer(buffer, big.size(), digest), VEXARESULT_OK);
    EXPECT_EQ(digest, SHA256Digest::OfBytes(big));
    // Asking for more than the buffer holds is the read's failure, not a digest.
    ASSERT_EQ(buffer.SetPosition(3), VEXARESULT_OK);
    EXPECT_NE(SHA256Digest::OfBuffer(buffer, big.size() + 1, digest), VEXARESULT_OK);

    SHA256Digest::Value parsed{};
    std::string upper = abc;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(SHA256Digest::FromHex(upper, parsed));
    EXPECT_EQ(SHA256Digest::ToHex(parsed), abc);
    for (const std::string& bad : {abc.substr(1), abc + "0", "g" + abc.substr(1), std::string()})
        EXPECT_FALSE(SHA256Digest::FromHex(bad, parsed)) << bad;
}

TEST(TrustedKeys, VerificationIsEnforcedOnceAnyKeyFileIsThere)
{
    ScratchDirectory dir;
    const PublisherKey key = NewKey();
    std::string error;
    const std::string folder = dir / "trusted-keys";

    TrustedKeys keys;
    keys.Load(folder); // no folder
    EXPECT_FALSE(keys.IsEnforced());

    dir.MakeDirectory("trusted-keys");
    dir.WriteFile("trusted-keys/README", "not a key");
    keys.Load(folder); // only files of another kind
    EXPECT_FALSE(keys.IsEnforced());

    // A damaged key file never switches the checks off, and trusts nothing.
    dir.WriteFile("trusted-keys/broken.pub", "-----BEGIN PUBLIC KEY-----\n");
    keys.Load(folder);
    EXPECT_TRUE(keys.IsEnforced());
    EXPECT_TRUE(keys.GetKeys().empty());
    ASSERT_EQ(keys.GetProblems().size(), 1u);
    EXPECT_EQ(keys.Find(key.RawPublic()), nullptr);

    ASSERT_TRUE(key.SavePublic(folder + "/publisher.pub", error)) << error;
    keys.Load(folder);
    EXPECT_TRUE(keys.IsEnforced());
    const TrustedKeys::Key* found = keys.Find(key.RawPublic());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->m_fileName, "publisher.pub");
    EXPECT_EQ(keys.Find(NewKey().RawPublic()), nullptr);

    // The platform root names the default folder.
    setenv("VEXA_ROOT", dir.Path().c_str(), 1);
    EXPECT_EQ(TrustedKeys::DefaultFolder(), folder);
    unsetenv("VEXA_ROOT");
}
