// The patch task's checks of a publisher's signature in download mode: the catalogue's detached
// signature before the catalogue is parsed, and each archive's SHA-256 that the signed catalogue
// states, after the download and before anything is unpacked.
#include "kernel/FileUtil.h"
#include "kernel/SHA256Digest.h"
#include "kernel/StatusMessage.h"
#include "kernel/TextConversion.h"
#include "kernel/Trace.h"
#include "net/CatalogueSignature.h"
#include "net/DownloadURL.h"
#include "patch/MoxenPatchTask.h"
#include "patch/SignatureMessages.h"

#include <string_view>

namespace VexaPatch {

namespace {

// A non-copying view of the buffer's bytes; an empty buffer gives an empty view without touching
// GetData.
std::string_view Bytes(const VexaDataBufferMemoryDynamic& buffer)
{
    if (buffer.GetSize() == 0)
        return std::string_view();
    return std::string_view(reinterpret_cast<const char*>(buffer.GetData()),
                            static_cast<size_t>(buffer.GetSize()));
}

} // namespace

// Downloads the detached signature from the same server, then checks in order that it arrived,
// that it parses, that its signer is among the trusted keys and that it verifies over the
// catalogue's bytes. The first check that fails sets the refusal.
bool MoxenPatchTask::CheckCatalogueSignature(const VexaUtil::TrustedKeys& keys, const std::wstring& server,
                                             const VexaDataBufferMemoryDynamic& catalogue)
{
    const std::wstring url = VexaUtil::JoinPath(server, VexaUtil::ToWide(CatalogueSignature::FILE_NAME));
    VexaDataBufferMemoryDynamic file;
    CatalogueSignature signature;
    const char* refusal = nullptr;
    // No cancel callback is passed, and the size is capped at the signature file's maximum.
    if (VexaUtil::DownloadURL(VexaUtil::ToNarrow(url), file, VexaUtil::DOWNLOAD_FLAG_NO_CACHE, nullptr,
                              CatalogueSignature::MAX_FILE_SIZE) != VEXARESULT_OK)
        refusal = "no signature file";
    else if (!CatalogueSignature::Parse(Bytes(file), signature))
        refusal = "the signature file is not one";
    else if (keys.Find(signature.m_signerKey) == nullptr)
        refusal = "signed by a key that is not trusted";
    else if (!signature.Verify(Bytes(catalogue)))
        refusal = "the signature does not match the catalogue";

    // The specific reason goes only to the trace; the user gets one message for all four refusals.
    if (refusal != nullptr) {
        VexaUtil::TraceA("MoxenPatchTask::CheckCatalogueSignature> %s refused: %s",
                         VexaUtil::ToNarrow(server).c_str(), refusal);
        Report(StatusError, std::wstring(MSG_CATALOGUE_NOT_TRUSTED));
        return false;
    }
    // Cannot be null here, because an untrusted signer would already have been refused above.
    const VexaUtil::TrustedKeys::Key* signer = keys.Find(signature.m_signerKey);
    VexaUtil::TraceA("MoxenPatchTask::CheckCatalogueSignature> %s signed by %s (%s)",
                     VexaUtil::ToNarrow(server).c_str(), signer->m_fileName.c_str(),
                     signer->m_key.Fingerprint().c_str());
    return true;
}

bool MoxenPatchTask::CheckDownloadedArchive(const PatchRecord& record, const std::wstring& archivePath)
{
    // An unverified catalogue has no digest worth checking, so the archive passes without hashing.
    if (!m_catalogueVerified)
        return true;
    VexaUtil::SHA256Digest::Value expected{};
    VexaUtil::SHA256Digest::Value actual{};
    // Short-circuit order: a stated digest that is not valid hex, or an archive that cannot be
    // read, fails before any comparison.
    if (!VexaUtil::SHA256Digest::FromHex(record.patchDataSHA256, expected) ||
        !VexaUtil::SHA256Digest::OfFile(archivePath, actual) || actual != expected) {
        VexaUtil::TraceA(
            "MoxenPatchTask::CheckDownloadedArchive> %s: SHA-256 %s, the catalogue states \"%s\"",
            VexaUtil::ToNarrow(record.patchDataURL).c_str(), VexaUtil::SHA256Digest::ToHex(actual).c_str(),
            record.patchDataSHA256.c_str());
        // The trace holds both digests; the user sees only the general message.
        Report(StatusError, std::wstring(MSG_DOWNLOAD_NOT_SIGNED));
        return false;
    }
    return true;
}

} // namespace VexaPatch
