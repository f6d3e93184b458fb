/*
 * Locates a patch payload inside a file and answers lookups on its directory of fixed-size
 * entries. Open scans aligned offsets for a header that matches the file, and only then keeps the
 * file and a copy of the header. The other public methods check IsOpen and read entries one at a
 * time through ReadEntry, seeking anew for each. Close, the destructor and the start of Open all
 * reset the object to the closed state.
 */
#include "patch/PatchPayload.h"

#include "kernel/CopyData.h"
#include "kernel/FileUtil.h"
#include "kernel/TextConversion.h"
#include "patch/FileMD5.h"
#include "patch/RelativePathCheck.h"

namespace VexaPatch {

PatchPayload::~PatchPayload()
{
    Close();
}

void PatchPayload::Close()
{
    m_file.reset();
    m_header.reset();
    m_payloadOffset = UINT64_MAX;
}

VEXARESULT PatchPayload::Open(const std::wstring& path)
{
    Close();
    auto file = std::make_unique<VexaDataBufferFile>(path, ACCESS_MODE_READ);
    if (!file->IsOpen())
        return VEXARESULT_IO_ERROR;
    const uint64_t size = file->GetSize();

    // The magic may also occur by chance at a boundary inside the program itself, so a header
    // that does not describe this file does not end the search.
    bool sawHeader = false;
    // A file shorter than one header gives no iteration and ends in VEXARESULT_NOT_SUPPORTED.
    for (uint64_t offset = 0; offset + PAYLOAD_HEADER_SIZE <= size; offset += PAYLOAD_ALIGNMENT) {
        unsigned char bytes[PAYLOAD_HEADER_SIZE];
        if (file->SetPosition(offset) != VEXARESULT_OK ||
            file->ReadData(bytes, PAYLOAD_HEADER_SIZE) != VEXARESULT_OK)
            break;
        if (!HasPayloadMagic(bytes))
            continue;
        sawHeader = true;
        const PayloadHeader header = DecodePayloadHeader(bytes);
        // The header's size field is 32 bits, so a file of 4 GiB or more never matches. The size
        // must equal the file's exactly, so appended or cut-off bytes reject the header.
        const bool sizeFits = size < (uint64_t(1) << 32) && header.m_totalSize == size;
        // The directory must start after this header and its entries must fit before the end.
        // Dividing the remaining bytes avoids overflowing a product of count and entry size; for
        // example, were entries 40 bytes, 100 remaining bytes would allow at most 2.
        const bool directoryFits =
            header.m_directoryOffset >= offset + PAYLOAD_HEADER_SIZE && header.m_directoryOffset <= size &&
            header.m_entryCount <= (size - header.m_directoryOffset) / PAYLOAD_ENTRY_SIZE;
        if (sizeFits && directoryFits) {
            // Only here does the file move into the member. On every other return the local
            // unique_ptr closes it, so the object stays closed.
            m_file = std::move(file);
            m_payloadOffset = offset;
            m_header = std::make_unique<PayloadHeader>(header);
            return VEXARESULT_OK;
        }
    }
    return sawHeader ? VEXARESULT_IO_ERROR : VEXARESULT_NOT_SUPPORTED;
}

VEXARESULT PatchPayload::ReadEntry(uint32_t index, PayloadEntry& entry)
{
    unsigned char bytes[PAYLOAD_ENTRY_SIZE];
    // The offset is computed in 64 bits, and Open bounded entryCount so that every index below it
    // lies inside the file. Callers check IsOpen first.
    VEXARESULT result =
        m_file->SetPosition(m_header->m_directoryOffset + uint64_t(PAYLOAD_ENTRY_SIZE) * index);
    if (result == VEXARESULT_OK)
        result = m_file->ReadData(bytes, PAYLOAD_ENTRY_SIZE);
    if (result == VEXARESULT_OK)
        entry = DecodePayloadEntry(bytes);
    return result;
}

VEXARESULT PatchPayload::ReadEntries(std::vector<PayloadEntry>& entries)
{
    entries.clear();
    if (!IsOpen())
        return VEXARESULT_INVALID_STATE;
    for (uint32_t i = 0; i < m_header->m_entryCount; ++i) {
        PayloadEntry entry;
        if (const VEXARESULT result = ReadEntry(i, entry); result != VEXARESULT_OK)
            return result;
        entries.push_back(std::move(entry));
    }
    return VEXARESULT_OK;
}

std::vector<std::string> PatchPayload::FindApplicableSources(const std::wstring& installDirectory)
{
    std::vector<std::string> sources;
    if (!IsOpen())
        return sources;
    // A source build is added once per matching entry, so two matching entries for the same source
    // give it twice.
    for (uint32_t i = 0; i < m_header->m_entryCount; ++i) {
        PayloadEntry entry;
        if (ReadEntry(i, entry) != VEXARESULT_OK)
            break;
        const std::wstring checkPath = VexaUtil::ToWide(entry.m_checkPath);
        if (!IsSafeRelativePath(checkPath))
            continue;
        std::wstring md5;
        if (ComputeFileMD5(VexaUtil::JoinPath(installDirectory, checkPath), md5) &&
            md5 == VexaUtil::ToWide(entry.m_checkChecksum))
            sources.push_back(entry.m_sourceBuild);
    }
    return sources;
}

std::string PatchPayload::GetTargetBuild(const std::string& sourceBuild)
{
    if (!IsOpen())
        return std::string();
    for (uint32_t i = 0; i < m_header->m_entryCount; ++i) {
        PayloadEntry entry;
        if (ReadEntry(i, entry) != VEXARESULT_OK)
            break;
        if (entry.m_sourceBuild == sourceBuild)
            return entry.m_targetBuild;
    }
    return std::string();
}

VEXARESULT PatchPayload::ReadBytes(uint64_t offset, uint32_t size, std::string& bytes)
{
    if (!IsOpen())
        return VEXARESULT_INVALID_STATE;
    const uint64_t fileSize = m_file->GetSize();
    // Testing this as two comparisons means offset + size cannot wrap. With a 100-byte file,
    // offset 90 and size 20 fail because 20 exceeds the 10 bytes left.
    if (offset > fileSize || size > fileSize - offset)
        return VEXARESULT_IO_ERROR;
    std::string read(size, '\0');
    VEXARESULT result = m_file->SetPosition(offset);
    if (result == VEXARESULT_OK)
        result = m_file->ReadData(read.data(), size);
    // `bytes` is replaced only after a full read, so a failure leaves it as it was.
    if (result == VEXARESULT_OK)
        bytes = std::move(read);
    return result;
}

VEXARESULT PatchPayload::DigestArchive(const PayloadEntry& entry, VexaUtil::SHA256Digest::Value& digest)
{
    if (!IsOpen())
        return VEXARESULT_INVALID_STATE;
    const uint64_t size = m_file->GetSize();
    if (entry.m_dataOffset > size || entry.m_dataSize > size - entry.m_dataOffset)
        return VEXARESULT_IO_ERROR;
    const VEXARESULT result = m_file->SetPosition(entry.m_dataOffset);
    // OfBuffer is given the file positioned at the archive's first byte and the archive's size.
    return result != VEXARESULT_OK ? result : VexaUtil::SHA256Digest::OfBuffer(*m_file, entry.m_dataSize, digest);
}

VEXARESULT PatchPayload::ExtractPatch(const std::string& sourceBuild, const std::wstring& outputPath)
{
    if (!IsOpen())
        return VEXARESULT_INVALID_STATE;
    for (uint32_t i = 0; i < m_header->m_entryCount; ++i) {
        PayloadEntry entry;
        if (const VEXARESULT result = ReadEntry(i, entry); result != VEXARESULT_OK)
            return result;
        if (entry.m_sourceBuild != sourceBuild)
            continue;
        // The bounds are checked before the output is created, so an archive outside the file
        // leaves nothing behind.
        const uint64_t size = m_file->GetSize();
        if (entry.m_dataOffset > size || entry.m_dataSize > size - entry.m_dataOffset)
            return VEXARESULT_IO_ERROR;
        VEXARESULT result;
        {
            VexaDataBufferFile output(outputPath, ACCESS_MODE_CREATE_NEW);
            if (!output.IsOpen())
                return VEXARESULT_NOT_PERMITTED;
            result = m_file->SetPosition(entry.m_dataOffset);
            if (result == VEXARESULT_OK)
                result = VexaUtil::CopyData(output, *m_file, entry.m_dataSize);
        }
        // Closing writes out the last buffered bytes; a full disk shows only in the size.
        uint64_t written = 0;
        // A matching size on disk confirms that closing wrote every byte.
        if (result == VEXARESULT_OK &&
            (VexaUtil::GetFileSize(outputPath, written) != VEXARESULT_OK || written != entry.m_dataSize))
            result = VEXARESULT_IO_ERROR;
        if (result != VEXARESULT_OK)
            VexaUtil::DeleteFile(outputPath);
        return result;
    }
    return VEXARESULT_NOT_FOUND;
}

} // namespace VexaPatch
