// keygen and verify: publisher keys, and the check of what a publisher signed (standalone patchers
// and catalogue folders).
#include "CommandSupport.h"
#include "Commands.h"

#include "kernel/PublisherKey.h"
#include "kernel/SHA256Digest.h"
#include "kernel/TextConversion.h"
#include "kernel/TrustedKeys.h"
#include "kernel/VexaDataBufferMemoryStatic.h"
#include "net/CatalogueSignature.h"
#include "net/PatchCatalogue.h"
#include "patch/PatchPayload.h"
#include "patch/PayloadSignature.h"
#include "platform/SystemPath.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char KEYGEN_HELP[] =
    "usage: vexa-patchtool keygen KEY.pem PUB.pem\n"
    "\n"
    "Makes a publisher key pair: the private key KEY.pem (mode 0600), which signs patches\n"
    "(payload --sign, catalogue --sign), and the public key PUB.pem, which installations trust\n"
    "when it is copied into $VEXA_ROOT/trusted-keys/. Existing files are never replaced. Prints\n"
    "the key's fingerprint.\n";

const char VERIFY_HELP[] =
    "usage: vexa-patchtool verify PATCHER|CATALOGUE_DIR\n"
    "\n"
    "Checks the signature of a standalone patcher's payload, or of the patches.txt in a folder\n"
    "written by catalogue --sign (with its patches.txt.sig), and every archive against it (archives\n"
    "beside the catalogue; those on other servers are listed as not checked). Says which key\n"
    "signed it and whether this machine trusts that key (a \".pub\" file in\n"
    "$VEXA_ROOT/trusted-keys/). Exit code 0 when the signature and every archive are intact, 1\n"
    "otherwise.\n";

// "the key's fingerprint" and whether the trusted keys hold it.
std::string DescribeSigner(const std::string& rawKey)
{
    // The trusted keys are reloaded from the default folder on every call. The lookup matches the
    // signer's raw key, not its fingerprint.
    VexaUtil::TrustedKeys keys;
    keys.Load(VexaUtil::TrustedKeys::DefaultFolder());
    const VexaUtil::TrustedKeys::Key* trusted = keys.Find(rawKey);
    // The result is the fingerprint followed by either the trusted key's file in that folder or
    // the folder that was searched without a match.
    return VexaUtil::PublisherKey::FingerprintOf(rawKey) +
           (trusted != nullptr ? " (trusted: " + keys.GetFolder() + "/" + trusted->m_fileName + ")"
                               : " (not trusted here: no matching key in " + keys.GetFolder() + ")");
}

// The patcher passes only when its payload is signed and every archive's fresh digest equals the
// digest the signature covers. Exit code 0 means both held; Fail is returned otherwise.
int VerifyPatcher(const std::string& path)
{
    VexaPatch::PatchPayload payload;
    const VEXARESULT opened = payload.Open(OS::FromSystemPath(path));
    if (opened == VEXARESULT_NOT_SUPPORTED)
        return Fail("verify", "no payload in " + path);
    if (opened != VEXARESULT_OK)
        return Fail("verify",
                    "cannot read the payload of " + path + " (the file is missing, truncated or altered)");
    const VexaPatch::PayloadVerification verification = VexaPatch::VerifyPayloadSignature(payload);
    // Only PAYLOAD_SIGNED falls through. Every other status returns with a message that says why.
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
    // Entries and digests are indexed together by i, so each archive is compared with the digest
    // recorded for that entry.
    for (size_t i = 0; i < verification.m_entries.size(); ++i) {
        const VexaPatch::PayloadEntry& entry = verification.m_entries[i];
        VexaUtil::SHA256Digest::Value digest{};
        // If DigestArchive fails, the entry counts as a mismatch, so an unreadable archive is
        // reported as ARCHIVE ALTERED.
        const bool matches =
            payload.DigestArchive(entry, digest) == VEXARESULT_OK && digest == verification.m_digests[i];
        std::printf("  %s -> %s: %s\n", entry.m_sourceBuild.c_str(), entry.m_targetBuild.c_str(),
                    matches ? "archive intact" : "ARCHIVE ALTERED");
        // A mismatch does not stop the loop, so every entry is still printed before the overall
        // result.
        intact = intact && matches;
    }
    if (!intact)
        return Fail("verify", "an archive of " + path + " does not match the signature");
    return 0;
}

// The whole file, when it holds at most `limit` bytes.
bool ReadSmallFile(const fs::path& path, size_t limit, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // The buffer holds limit + 1 bytes, so a file that is too long is detectable. With limit 10,
    // an 11-byte file gives gcount 11 > 10 and is refused. A 10-byte file reads 10 bytes, hits end
    // of file (failbit, not badbit) and is kept.
    text.assign(limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad() || static_cast<size_t>(in.gcount()) > limit)
        return false;
    // The text is trimmed to what was actually read, dropping the unused zero padding.
    text.resize(static_cast<size_t>(in.gcount()));
    return true;
}

int VerifyCatalogueFolder(const fs::path& folder)
{
    const fs::path cataloguePath = folder / VexaPatch::PatchCatalogue::FILE_NAME;
    const fs::path signaturePath = folder / VexaPatch::CatalogueSignature::FILE_NAME;
    std::string catalogue;
    std::string signatureText;
    VexaPatch::CatalogueSignature signature;
    // Both files are size-limited before any parsing, so an oversized catalogue or signature is
    // refused as unreadable.
    if (!ReadSmallFile(cataloguePath, VexaPatch::PatchCatalogue::MAX_CATALOGUE_SIZE, catalogue))
        return Fail("verify", "cannot read " + cataloguePath.string());
    if (!ReadSmallFile(signaturePath, VexaPatch::CatalogueSignature::MAX_FILE_SIZE, signatureText))
        return Fail("verify",
                    cataloguePath.string() + " is not signed (no readable " + signaturePath.string() + ")");
    if (!VexaPatch::CatalogueSignature::Parse(signatureText, signature))
        return Fail("verify", signaturePath.string() + " is not a catalogue signature");
    // The signature is checked over the exact catalogue bytes read above.
    if (!signature.Verify(catalogue))
        return Fail("verify", "the signature in " + signaturePath.string() + " does not match " +
                                  cataloguePath.string());
    std::printf("%s: catalogue signed by %s\n", cataloguePath.string().c_str(),
                DescribeSigner(signature.m_signerKey).c_str());

    // The records are parsed from those same verified bytes, not from a second read of the file,
    // so what is listed is what was signed.
    auto buffer = VexaDataBufferMemoryStatic::CopyOf(catalogue);
    VexaPatch::PatchCatalogue records;
    records.Parse(*buffer, L"");
    bool intact = true;
    for (const auto& [source, record] : records.Records()) {
        const std::string url = VexaUtil::ToNarrow(record.patchDataURL);
        std::string state;
        VexaUtil::SHA256Digest::Value expected{};
        VexaUtil::SHA256Digest::Value actual{};
        // A record without a parseable SHA-256 cannot be checked, so it makes the whole folder
        // fail.
        if (!VexaUtil::SHA256Digest::FromHex(record.patchDataSHA256, expected)) {
            state = "NO ARCHIVE DIGEST";
            intact = false;
        } else if (VexaPatch::PatchCatalogue::IsAbsoluteDataURL(url)) {
            state = "archive on another server, not checked";
        } else if (!VexaUtil::SHA256Digest::OfFile(OS::FromSystemPath((folder / url).string()), actual)) {
            state = "ARCHIVE MISSING";
            intact = false;
        } else if (actual != expected) {
            state = "ARCHIVE ALTERED";
            intact = false;
        } else {
            state = "archive intact";
        }
        std::printf("  %s -> %s (%s): %s\n", source.c_str(), record.targetBuild.c_str(), url.c_str(),
                    state.c_str());
    }
    if (!intact)
        return Fail("verify", "an archive of " + folder.string() + " does not match the signed catalogue");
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
    // The private key is written first, so if that fails there is nothing to remove.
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
        return UsageError("verify", "PATCHER|CATALOGUE_DIR");
    std::error_code code;
    // A directory is treated as a catalogue folder. Anything else, including a path that does not
    // exist (is_directory then returns false), goes to VerifyPatcher, whose Open reports it.
    if (fs::is_directory(argv[1], code))
        return VerifyCatalogueFolder(argv[1]);
    return VerifyPatcher(argv[1]);
}
