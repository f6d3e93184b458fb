/*
 * Builds a patcher file by copying a program and appending a payload that PatchPayload::Open can
 * find. WritePatchPayload validates every step and refuses an output that is one of its inputs, as
 * well as a program that already carries a payload. It then lets WriteAll fill a staged file,
 * which becomes the output only when writing succeeded. WriteAll works in one pass: program,
 * padding, a zeroed header slot, the archives, the optional signature block and the directory, and
 * finally it seeks back to fill in the header.
 */
#include "patch/PatchPayloadWriter.h"

#include "kernel/CopyData.h"
#include "kernel/FileUtil.h"
#include "kernel/PublisherKey.h"
#include "kernel/SHA256Digest.h"
#include "kernel/TextConversion.h"
#include "kernel/VexaDataBufferFile.h"
#include "patch/PatchPayload.h"
#include "patch/PayloadFormat.h"
#include "patch/PayloadSignature.h"
#include "patch/RelativePathCheck.h"
#include "patch/StagedOutput.h"
#include "platform/SameFile.h"
#include "platform/SystemPath.h"

#include <cstring>

namespace VexaPatch {

namespace {

// On true, `output` holds the whole patcher. On false, `error` names the first step that failed
// and the output holds whatever was written so far.
bool WriteAll(const std::wstring& programPath, VexaDataBufferFile& output,
              const std::vector<PayloadStep>& steps, const VexaUtil::PublisherKey* signingKey, std::wstring& error)
{
    VexaDataBufferFile program(programPath, ACCESS_MODE_READ);
    if (!program.IsOpen()) {
        error = L"cannot read " + programPath;
        return false;
    }
    if (VexaUtil::CopyData(output, program, program.GetSize()) != VEXARESULT_OK) {
        error = L"cannot copy " + programPath;
        return false;
    }
    // Rounds the program size up to the alignment, which is where PatchPayload::Open scans.
    // Example with a 4096-byte alignment: a 10000-byte program gets 2288 zeros and the header at
    // 12288, while a program already at a multiple gets no padding.
    const uint64_t headerOffset =
        (program.GetSize() + PAYLOAD_ALIGNMENT - 1) / PAYLOAD_ALIGNMENT * PAYLOAD_ALIGNMENT;
    const std::string padding(headerOffset - program.GetSize(), '\0');
    // The zeroed placeholder reserves the header's place, because its fields depend on the
    // directory offset, which is known only after the archives are written.
    unsigned char headerBytes[PAYLOAD_HEADER_SIZE] = {};
    if (output.WriteData(padding.data(), static_cast<uint32_t>(padding.size())) != VEXARESULT_OK ||
        output.WriteData(headerBytes, PAYLOAD_HEADER_SIZE) != VEXARESULT_OK) {
        error = L"cannot write the output";
        return false;
    }

    std::vector<PayloadEntry> entries;
    std::vector<VexaUtil::SHA256Digest::Value> digests;
    for (const PayloadStep& step : steps) {
        VexaDataBufferFile archive(step.m_archivePath, ACCESS_MODE_READ);
        if (!archive.IsOpen()) {
            error = L"cannot read " + step.m_archivePath;
            return false;
        }
        // An archive's data offset is the output position before its bytes are copied.
        PayloadEntry entry{step.m_checkPath,   step.m_checkChecksum, step.m_sourceBuild,
                           step.m_targetBuild, output.GetPosition(), archive.GetSize()};
        VexaUtil::SHA256Digest::Value digest{};
        // With a key, each archive is read twice: once for its digest, then rewound to the start
        // for the copy. Without a key, the digest stays zeroed and is never used.
        if ((signingKey != nullptr &&
             (VexaUtil::SHA256Digest::OfBuffer(archive, archive.GetSize(), digest) != VEXARESULT_OK ||
              archive.SetPosition(0) != VEXARESULT_OK)) ||
            VexaUtil::CopyData(output, archive, archive.GetSize()) != VEXARESULT_OK) {
            error = L"cannot copy " + step.m_archivePath;
            return false;
        }
        entries.push_back(std::move(entry));
        digests.push_back(digest);
    }

    std::string directory;
    for (const PayloadEntry& entry : entries) {
        unsigned char bytes[PAYLOAD_ENTRY_SIZE];
        EncodePayloadEntry(entry, bytes);
        directory.append(reinterpret_cast<const char*>(bytes), PAYLOAD_ENTRY_SIZE);
    }
    // The signature block goes after the archives, so the directory, whose offset the header
    // records, follows it. The signed message covers the encoded directory, which holds every
    // archive's offset and size, together with the digests.
    if (signingKey != nullptr) {
        if (entries.size() > PAYLOAD_SIGNATURE_MAX_ENTRIES) {
            error = L"a signed payload holds at most " + std::to_wstring(PAYLOAD_SIGNATURE_MAX_ENTRIES) + L" steps";
            return false;
        }
        PayloadSignature signature;
        signature.m_signerKey = signingKey->RawPublic();
        signature.m_digests = digests;
        if (!signingKey->Sign(PayloadSignature::Message(directory, digests), signature.m_signature)) {
            error = L"cannot sign the payload (the key holds no private key)";
            return false;
        }
        const std::string block = signature.Encode();
        if (output.WriteData(block.data(), static_cast<uint32_t>(block.size())) != VEXARESULT_OK) {
            error = L"cannot write the output";
            return false;
        }
    }

    PayloadHeader header;
    std::memcpy(header.m_magic, PAYLOAD_MAGIC, sizeof header.m_magic);
    header.m_entryCount = static_cast<uint32_t>(entries.size());
    header.m_directoryOffset = output.GetPosition();
    // The total size is where the directory ends, which is the last byte written.
    // PatchPayload::Open accepts the header only when this equals the file size, and the field has
    // 32 bits.
    const uint64_t totalSize = header.m_directoryOffset + uint64_t(PAYLOAD_ENTRY_SIZE) * entries.size();
    if (totalSize >= (uint64_t(1) << 32)) {
        error = L"the patcher would reach 4 GiB, which the payload format cannot describe";
        return false;
    }
    header.m_totalSize = static_cast<uint32_t>(totalSize);
    if (output.WriteData(directory.data(), static_cast<uint32_t>(directory.size())) != VEXARESULT_OK) {
        error = L"cannot write the output";
        return false;
    }
    // Seeking back overwrites the placeholder that was written after the padding.
    EncodePayloadHeader(header, headerBytes);
    if (output.SetPosition(headerOffset) != VEXARESULT_OK ||
        output.WriteData(headerBytes, PAYLOAD_HEADER_SIZE) != VEXARESULT_OK) {
        error = L"cannot write the output";
        return false;
    }
    output.Flush();
    return true;
}

} // namespace

bool WritePatchPayload(const std::wstring& programPath, const std::wstring& outputPath,
                       const std::vector<PayloadStep>& steps, std::wstring& error,
                       const VexaUtil::PublisherKey* signingKey)
{
    for (const PayloadStep& step : steps) {
        unsigned char bytes[PAYLOAD_ENTRY_SIZE];
        // Encoding each step into a scratch buffer with zero offsets checks the texts against
        // their field lengths before any file is touched.
        if (!EncodePayloadEntry(PayloadEntry{step.m_checkPath, step.m_checkChecksum, step.m_sourceBuild,
                                             step.m_targetBuild, 0, 0},
                                bytes)) {
            error = L"a build, check path or checksum of step " + VexaUtil::ToWide(step.m_sourceBuild) +
                    L" is too long for its field";
            return false;
        }
        if (!IsSafeRelativePath(VexaUtil::ToWide(step.m_checkPath))) {
            error = L"the check path " + VexaUtil::ToWide(step.m_checkPath) + L" leaves the installation";
            return false;
        }
    }
    // The output never replaces one of the inputs, and a base that is a patcher already would
    // give a program whose payload nobody finds.
    const std::string output = OS::ToSystemPath(outputPath);
    if (OS::SameFile(OS::ToSystemPath(programPath), output)) {
        error = L"the output " + outputPath + L" is the base program itself; write it to another file";
        return false;
    }
    for (const PayloadStep& step : steps) {
        if (OS::SameFile(OS::ToSystemPath(step.m_archivePath), output)) {
            error = L"the output " + outputPath + L" is the archive " + step.m_archivePath +
                    L"; write it to another file";
            return false;
        }
    }
    PatchPayload existing;
    if (existing.Open(programPath) == VEXARESULT_OK) {
        error = programPath + L" carries a patch payload already; use the program it was made from (its first " +
                std::to_wstring(existing.GetPayloadOffset()) + L" bytes hold it, see vexa-patchtool inspect)";
        return false;
    }
    // Releases the program before WriteAll opens it again for copying.
    existing.Close();

    // Written beside the output and renamed into place once complete.
    StagedOutput staged(outputPath);
    if (!staged.Claimed()) {
        error = L"cannot create a file beside " + outputPath;
        return false;
    }
    bool written = false;
    {
        VexaDataBufferFile file(staged.Path(), ACCESS_MODE_CREATE);
        if (!file.IsOpen()) {
            error = L"cannot create " + staged.Path();
            return false;
        }
        written = WriteAll(programPath, file, steps, signingKey, error);
    }
    // Without a successful Commit the output path is never replaced, whichever step failed.
    if (written && !staged.Commit()) {
        error = L"cannot replace " + outputPath;
        written = false;
    }
    return written;
}

} // namespace VexaPatch
