// keygen and verify: publisher keys, and the check of what a publisher signed.
#include "CommandSupport.h"
#include "Commands.h"

#include "kernel/PublisherKey.h"
#include "kernel/SHA256Digest.h"
#include "kernel/TrustedKeys.h"
#include "patch/PatchPayload.h"
#include "patch/PayloadSignature.h"
#include "platform/SystemPath.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

const char KEYGEN_HELP[] =
    "usage: vexa-patchtool keygen KEY.pem PUB.pem\n"
    "\n"
    "Makes a publisher key pair: the private key KEY.pem (mode 0600), which signs patches\n"
    "(payload --sign, catalogue --sign), and the public key PUB.pem, which installations trust\n"
    "when it is copied into $VEXA_ROOT/trusted-keys/. Existing files are never replaced. Prints\n"
    "the key's fingerprint.\n";

const char VERIFY_HELP[] =
    "usage: vexa-patchtool verify PATCHER\n"
    "\n"
    "Checks the signature of a standalone patcher's payload and every archive in it against the\n"
    "signature, and says which key signed it and whether this machine trusts that key (a\n"
    "\".pub\" file in $VEXA_ROOT/trusted-keys/). Exit code 0 when the signature and every\n"
    "archive are intact, 1 otherwise.\n";

// "the key's fingerprint" and whether the trusted keys hold it.
std::string DescribeSigner(const std::string& rawKey)
{
    VexaUtil::TrustedKeys keys;
    keys.Load(VexaUtil::TrustedKeys::DefaultFolder());
    const VexaUtil::TrustedKeys::Key* trusted = keys.Find(rawKey);
    return VexaUtil::PublisherKey::FingerprintOf(rawKey) +
           (trusted != nullptr ? " (trusted: " + keys.GetFolder() + "/" + trusted->m_fileName + ")"
                               : " (not trusted here: no matching key in " + keys.GetFolder() + ")");
}

int VerifyPatcher(const std::string& path)
{
    VexaPatch::PatchPayload payload;
    const VEXARESULT opened = payload.Open(OS::FromSystemPath(path));
    if (opened == VEXARESULT_NOT_SUPPORTED)
        return Fail("verify", "no payload in " + path);
    if (opened != VEXARESULT_OK)
        return Fail("verify", "cannot read the payload of " + path + " (the file is missing, truncated or altered)");
    const VexaPatch::PayloadVerification verification = VexaPatch::VerifyPayloadSignature(payload);
    switch (verification.m_status) {
    case VexaPatch::PayloadVerification::PAYLOAD_SIGNED:
        break;
    case VexaPatch::PayloadVerification::PAYLOAD_UNSIGNED:
        return Fail("verify", path + " is not signed");
    case VexaPatch::PayloadVerification::PAYLOAD_BAD_SIGNATURE:
        return Fail("verify", "the signature of " + path + " does not match its payload");
    case VexaPatch::PayloadVerification::PAYLOAD_UNREADABLE:
        return Fail("verify", "the payload directory of " + path + " cannot be read");
    }
    std::printf("%s: payload signed by %s\n", path.c_str(), DescribeSigner(verification.m_signerKey).c_str());
    bool intact = true;
    for (size_t i = 0; i < verification.m_entries.size(); ++i) {
        const VexaPatch::PayloadEntry& entry = verification.m_entries[i];
        VexaUtil::SHA256Digest::Value digest{};
        const bool matches =
            payload.DigestArchive(entry, digest) == VEXARESULT_OK && digest == verification.m_digests[i];
        std::printf("  %s -> %s: %s\n", entry.m_sourceBuild.c_str(), entry.m_targetBuild.c_str(),
                    matches ? "archive intact" : "ARCHIVE ALTERED");
        intact = intact && matches;
    }
    if (!intact)
        return Fail("verify", "an archive of " + path + " does not match the signature");
    return 0;
}

} // namespace

int RunKeygen(int argc, char** argv)
{
    if (WantsHelp(argc, argv)) {
        std::fputs(KEYGEN_HELP, stdout);
        return 0;
    }
    if (argc != 3)
        return UsageError("keygen", "KEY.pem PUB.pem");
    VexaUtil::PublisherKey key;
    if (!VexaUtil::PublisherKey::Generate(key))
        return Fail("keygen", std::string("cannot make a key pair"));
    std::string error;
    if (!key.SavePrivate(argv[1], error))
        return Fail("keygen", error);
    if (!key.SavePublic(argv[2], error)) {
        unlink(argv[1]); // a half-made pair is of no use; the next attempt may take the name again
        return Fail("keygen", error);
    }
    std::printf("%s\n", key.Fingerprint().c_str());
    return 0;
}

int RunVerify(int argc, char** argv)
{
    if (WantsHelp(argc, argv)) {
        std::fputs(VERIFY_HELP, stdout);
        return 0;
    }
    if (argc != 2)
        return UsageError("verify", "PATCHER");
    return VerifyPatcher(argv[1]);
}
