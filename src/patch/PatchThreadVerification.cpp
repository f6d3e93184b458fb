// The worker's checks of the publisher's signature: patches are applied only when a trusted
// publisher signed them, as soon as the installation trusts any publisher.
#include "kernel/PublisherKey.h"
#include "kernel/SHA256Digest.h"
#include "kernel/StatusMessage.h"
#include "kernel/TextConversion.h"
#include "kernel/Trace.h"
#include "kernel/TrustedKeys.h"
#include "patch/PatchThread.h"
#include "patch/PayloadSignature.h"
#include "patch/ProcessPatchPayload.h"
#include "patch/SignatureMessages.h"

namespace VexaPatch {

namespace {

// Gives the trace text for a refused payload; PAYLOAD_UNREADABLE and any status outside the switch
// end at "directory unreadable".
const char* PayloadStatusText(PayloadVerification::Status status)
{
    switch (status) {
    case PayloadVerification::PAYLOAD_SIGNED:
        return "signed";
    case PayloadVerification::PAYLOAD_UNSIGNED:
        return "not signed";
    case PayloadVerification::PAYLOAD_BAD_SIGNATURE:
        return "signature does not match";
    case PayloadVerification::PAYLOAD_UNREADABLE:
        break;
    }
    return "directory unreadable";
}

} // namespace

bool PatchThread::CheckPayloadSignature()
{
    // Cleared first, so a refusal or unenforced keys leave no verification from an earlier call,
    // and CheckPayloadArchive then has nothing to compare against.
    m_payloadVerification.reset();
    VexaUtil::TrustedKeys keys;
    keys.Load(VexaUtil::TrustedKeys::DefaultFolder());
    for (const std::string& problem : keys.GetProblems())
        VexaUtil::TraceA("PatchThread::CheckPayloadSignature> %s", problem.c_str());
    // Without enforced keys, every payload is accepted after a warning, and archives later go
    // unchecked.
    if (!keys.IsEnforced()) {
        SendStatusMessage(StatusWarning, MSG_PATCHES_NOT_VERIFIED);
        return true;
    }
    auto verification = std::make_shared<PayloadVerification>(VerifyPayloadSignature(GetPatchPayload()));
    // Only a signed payload whose signer key is among the loaded keys gets a signer; an unsigned,
    // mismatched or unreadable payload, or an unknown key, leaves it null.
    const VexaUtil::TrustedKeys::Key* signer = verification->m_status == PayloadVerification::PAYLOAD_SIGNED
                                                   ? keys.Find(verification->m_signerKey)
                                                   : nullptr;
    if (signer == nullptr) {
        // The key's fingerprint is added only when the verification reported a key.
        VexaUtil::TraceA("PatchThread::CheckPayloadSignature> refused: %s%s%s",
                         PayloadStatusText(verification->m_status),
                         verification->m_signerKey.empty() ? "" : ", key not trusted: ",
                         verification->m_signerKey.empty()
                             ? ""
                             : VexaUtil::PublisherKey::FingerprintOf(verification->m_signerKey).c_str());
        SendStatusMessage(StatusError, MSG_PAYLOAD_NOT_TRUSTED);
        return false;
    }
    VexaUtil::TraceA("PatchThread::CheckPayloadSignature> signed by %s (%s)", signer->m_fileName.c_str(),
                     signer->m_key.Fingerprint().c_str());
    // Kept so that each archive extracted later can be compared with the digest signed for its
    // source build.
    m_payloadVerification = std::move(verification);
    return true;
}

bool PatchThread::CheckPayloadArchive(const std::string& sourceBuild, const std::string& targetBuild,
                                      const std::wstring& archivePath)
{
    // Null when the keys were not enforced or no signature check has stored a result, so the
    // archive passes unchecked.
    if (!m_payloadVerification)
        return true;
    const int index = m_payloadVerification->FindEntry(sourceBuild);
    VexaUtil::SHA256Digest::Value digest{};
    // The archive must match a signed entry for this source build, lead to the same target build
    // and hash to the signed SHA-256 digest; a file that cannot be hashed fails too.
    if (index < 0 || m_payloadVerification->m_entries[index].m_targetBuild != targetBuild ||
        !VexaUtil::SHA256Digest::OfFile(archivePath, digest) ||
        digest != m_payloadVerification->m_digests[index]) {
        VexaUtil::TraceA("PatchThread::CheckPayloadArchive> archive of %s differs from the signed one",
                         sourceBuild.c_str());
        SendStatusMessage(StatusError, MSG_PAYLOAD_ARCHIVE_ALTERED);
        return false;
    }
    return true;
}

} // namespace VexaPatch
