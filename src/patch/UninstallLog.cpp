/*
 * Checks the frame of an uninstall log and rewrites it with extra delete-file records.
 * ExtendUninstallLog checks the header CRC and each block's size, complement and CRC, then joins
 * the block data into one record stream. It inserts the new records ahead of the 28-byte closing
 * record, cuts the stream again into 4096-byte blocks, and patches the record count, the end
 * offset and the header CRC. UpdateUninstallLog reads the added-files list and the log, calls
 * ExtendUninstallLog, writes the result to a temporary file beside the log and replaces the log
 * with it in one step.
 */
#include "patch/UninstallLog.h"

#include "kernel/FileUtil.h"
#include "kernel/StatusMessage.h"
#include "kernel/TextConversion.h"
#include "kernel/VexaDataBufferFile.h"
#include "patch/EngineFiles.h"
#include "patch/PatchList.h"
#include "platform/FileReplace.h"
#include "platform/SystemPath.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

namespace VexaPatch {

namespace {

// Byte offsets and sizes of the layout described in the header file; the header CRC covers bytes 0
// to 443, everything before its own field.
constexpr size_t HEADER_SIZE = 448;
constexpr size_t RECORD_COUNT_OFFSET = 324;
constexpr size_t END_OFFSET_OFFSET = 328;
constexpr size_t HEADER_CRC_OFFSET = 444;
constexpr size_t BLOCK_HEADER_SIZE = 12;
constexpr size_t BLOCK_DATA_SIZE = 4096;
constexpr size_t CLOSING_RECORD_SIZE = 28;
constexpr uint16_t DELETE_FILE_RECORD = 0x0082;
// Uninstall logs of real installations are a few megabytes.
constexpr uint64_t MAX_LOG_SIZE = 256ull << 20;

// Reads a little-endian u32 byte by byte, so neither the alignment nor the host's byte order
// matters; the caller guarantees four bytes at the offset.
uint32_t LoadU32(const std::string& bytes, size_t offset)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreU32(std::string& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

void AppendU32(std::string& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>(value >> (8 * i)));
}

uint32_t Crc32(const char* data, size_t size)
{
    return static_cast<uint32_t>(
        crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}

// Record layout: a u16 type, a u32 extra-data field of 0, a u32 data size, then the length field,
// the path bytes and a 0xFF terminator. A 10-byte path gives the length field 0x0A and data size
// 1+10+1=12, 22 bytes in all. A 300-byte path gives 0xFD, 0x2C, 0x01 and data size 3+300+1=304.
void AppendDeleteFileRecord(std::string& data, const std::string& path)
{
    const size_t length = path.size();
    std::string lengthField;
    if (length <= 252) {
        lengthField.push_back(static_cast<char>(length));
    } else if (length <= 65535) {
        lengthField.push_back(static_cast<char>(0xFD));
        lengthField.push_back(static_cast<char>(length));
        lengthField.push_back(static_cast<char>(length >> 8));
    } else {
        lengthField.push_back(static_cast<char>(0xFE));
        AppendU32(lengthField, static_cast<uint32_t>(length));
    }
    data.push_back(static_cast<char>(DELETE_FILE_RECORD & 0xFF));
    data.push_back(static_cast<char>(DELETE_FILE_RECORD >> 8));
    AppendU32(data, 0); // extra data
    AppendU32(data, static_cast<uint32_t>(lengthField.size() + length + 1));
    data += lengthField;
    data += path;
    data.push_back(static_cast<char>(0xFF));
}

} // namespace

bool ExtendUninstallLog(const std::string& log, const std::vector<std::string>& paths, std::string& extended,
                        std::wstring& fault)
{
    // The lower bound guarantees a header and one block header, so the header CRC can be read
    // before any block is looked at.
    if (log.size() < HEADER_SIZE + BLOCK_HEADER_SIZE || log.size() > MAX_LOG_SIZE) {
        fault = L"its size is not that of an uninstall log";
        return false;
    }
    if (Crc32(log.data(), HEADER_CRC_OFFSET) != LoadU32(log, HEADER_CRC_OFFSET)) {
        fault = L"its header checksum does not match";
        return false;
    }

    // Gather the record data of all blocks, checking each block's frame.
    std::string records;
    size_t position = HEADER_SIZE;
    // Each block must have a 12-byte header, a size of at most 4096 whose complement matches, that
    // many bytes actually present, and a matching data CRC. Any break rejects the whole log rather
    // than guessing at its contents.
    while (position < log.size()) {
        if (log.size() - position < BLOCK_HEADER_SIZE) {
            fault = L"it ends inside a block header";
            return false;
        }
        const uint32_t size = LoadU32(log, position);
        if (size > BLOCK_DATA_SIZE || LoadU32(log, position + 4) != ~size ||
            log.size() - position - BLOCK_HEADER_SIZE < size) {
            fault = L"a block size is damaged";
            return false;
        }
        const char* data = log.data() + position + BLOCK_HEADER_SIZE;
        if (Crc32(data, size) != LoadU32(log, position + 8)) {
            fault = L"a block checksum does not match";
            return false;
        }
        position += BLOCK_HEADER_SIZE + size;
        // Only the last block may be short: a 904-byte block followed by more data is rejected. A
        // zero-size last block passes and adds nothing.
        if (size < BLOCK_DATA_SIZE && position != log.size()) {
            fault = L"a block before the last one is not full";
            return false;
        }
        records.append(data, size);
    }
    if (records.size() < CLOSING_RECORD_SIZE) {
        fault = L"it holds no closing record";
        return false;
    }

    // New records go before the closing record, which may itself span two blocks.
    std::string added;
    for (const std::string& path : paths)
        AppendDeleteFileRecord(added, path);
    // Inserted by byte position, so the closing record stays last even when its 28 bytes were
    // split across two blocks in the old log.
    records.insert(records.size() - CLOSING_RECORD_SIZE, added);

    extended.assign(log, 0, HEADER_SIZE);
    // An upper bound: one 12-byte block header per started 4096 bytes, plus one spare.
    extended.reserve(HEADER_SIZE + records.size() +
                     (records.size() / BLOCK_DATA_SIZE + 1) * BLOCK_HEADER_SIZE);
    // Re-blocks from scratch. Example: 5000 record bytes plus 22 new ones become blocks of 4096
    // and 926. Every block but the last is full, which is the rule the reader checks above.
    for (size_t offset = 0; offset < records.size(); offset += BLOCK_DATA_SIZE) {
        const size_t size = std::min(BLOCK_DATA_SIZE, records.size() - offset);
        AppendU32(extended, static_cast<uint32_t>(size));
        AppendU32(extended, ~static_cast<uint32_t>(size));
        AppendU32(extended, Crc32(records.data() + offset, size));
        extended.append(records, offset, size);
    }

    // The end offset moves by exactly what the file grows, so it keeps pointing where it did
    // relative to the end of the data.
    const uint64_t recordCount = uint64_t(LoadU32(log, RECORD_COUNT_OFFSET)) + paths.size();
    // Growth includes any new block header: 22 bytes more data within the same block count gives
    // +22. Crossing a 4096-byte boundary adds another 12.
    const uint64_t endOffset = uint64_t(LoadU32(log, END_OFFSET_OFFSET)) + (extended.size() - log.size());
    if (recordCount > UINT32_MAX || endOffset > UINT32_MAX) {
        fault = L"its record count or end offset would overflow";
        return false;
    }
    StoreU32(extended, RECORD_COUNT_OFFSET, static_cast<uint32_t>(recordCount));
    StoreU32(extended, END_OFFSET_OFFSET, static_cast<uint32_t>(endOffset));
    // Computed last, after the count and end offset are stored, since both lie inside the bytes
    // the header CRC covers.
    StoreU32(extended, HEADER_CRC_OFFSET, Crc32(extended.data(), HEADER_CRC_OFFSET));
    return true;
}

bool UpdateUninstallLog(const std::wstring& installDirectory, const std::wstring& patchFolder)
{
    std::vector<PatchListEntry> added;
    const PatchListResult listed =
        ReadPatchListFile(VexaUtil::JoinPath(patchFolder, ADDED_FILES_LIST), added);
    // Only a damaged list fails; any other result with no entries means there is nothing to
    // append.
    if (listed == PatchListResult::Damaged)
        return false;
    if (added.empty())
        return true;

    const std::wstring logPath = VexaUtil::JoinPath(installDirectory, UNINSTALL_LOG_NAME);
    const std::wstring tempPath = VexaUtil::JoinPath(installDirectory, UNINSTALL_LOG_TEMP_NAME);
    // The file is read inside its own scope, so it is closed before the temporary copy is written
    // and the log replaced.
    std::string log;
    {
        // Opened for writing too, so that a log we may not change is left alone like a missing one.
        VexaDataBufferFile file(logPath, ACCESS_MODE_READ_WRITE);
        if (!file.IsOpen()) {
            // A missing log is no fault: the installation was not made by the installer.
            if (EngineFiles::PathExists(logPath))
                SendStatusMessage(StatusWarning, L"The uninstaller data " + logPath +
                                                     L" cannot be written; it was not updated.");
            return true;
        }
        if (file.GetSize() > MAX_LOG_SIZE) {
            SendStatusMessage(StatusWarning,
                              L"The uninstaller data " + logPath + L" was not updated: it is too large.");
            return true;
        }
        log.resize(static_cast<size_t>(file.GetSize()));
        // The size was capped at 256 MiB just above, so the u32 cast cannot truncate. An empty
        // file skips the read and is rejected by ExtendUninstallLog as too short.
        if (!log.empty() && file.ReadData(log.data(), static_cast<uint32_t>(log.size())) != VEXARESULT_OK) {
            SendStatusMessage(StatusError, L"Could not read the uninstaller data " + logPath);
            return false;
        }
    }

    std::vector<std::string> paths;
    paths.reserve(added.size());
    // Each path is the installation directory joined with the list's relative path, narrowed to
    // 8-bit text.
    for (const PatchListEntry& entry : added)
        paths.push_back(VexaUtil::ToNarrow(VexaUtil::JoinPath(installDirectory, entry.m_path)));
    std::string extended;
    std::wstring fault;
    if (!ExtendUninstallLog(log, paths, extended, fault)) {
        SendStatusMessage(StatusWarning,
                          L"The uninstaller data " + logPath + L" was not updated: " + fault + L".");
        // A log this code does not understand is left untouched: a warning, and true so the step
        // carries on.
        return true;
    }

    // A link planted under the temporary name must not redirect the write.
    VexaUtil::DeleteFile(tempPath);
    bool written = false;
    {
        VexaDataBufferFile temp(tempPath, ACCESS_MODE_CREATE);
        if (temp.IsOpen()) {
            written =
                temp.WriteData(extended.data(), static_cast<uint32_t>(extended.size())) == VEXARESULT_OK;
            temp.Flush();
        }
    }
    uint64_t size = 0;
    // The size is checked after the file is closed, so a short or failed flush is caught rather
    // than swapped in.
    written = written && VexaUtil::GetFileSize(tempPath, size) == VEXARESULT_OK && size == extended.size();
    if (!written) {
        VexaUtil::DeleteFile(tempPath);
        SendStatusMessage(StatusError, L"Could not write the uninstaller data " + tempPath);
        return false;
    }
    // The new log belongs to whoever owned the old one, with its mode.
    OS::CopyOwnerAndMode(OS::ToSystemPath(logPath), OS::ToSystemPath(tempPath));
    // On a failed replace the old log stays in place and the temporary file is removed; it is only
    // a warning, so true is returned.
    if (OS::ReplaceFile(OS::ToSystemPath(tempPath), OS::ToSystemPath(logPath)) != 0) {
        VexaUtil::DeleteFile(tempPath);
        SendStatusMessage(StatusWarning, L"The uninstaller data " + logPath +
                                             L" could not be replaced; it was not updated.");
    }
    return true;
}

} // namespace VexaPatch
