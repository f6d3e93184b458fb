// Reader of the patch payload appended to a standalone patcher (format in PayloadFormat.h).
#pragma once

#include "kernel/SHA256Digest.h"
#include "kernel/VexaDataBufferFile.h"
#include "patch/PayloadFormat.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VexaPatch {

// Finds the payload in a file and reads its directory. Closed or open; every lookup moves the
// file position but never the state. Not locked: one thread at a time.
class PatchPayload
{
public:
    PatchPayload() = default;
    ~PatchPayload();
    PatchPayload(const PatchPayload&) = delete;
    PatchPayload& operator=(const PatchPayload&) = delete;

    // Closes, then looks for a payload header at every multiple of PAYLOAD_ALIGNMENT from the
    // start of the file. VEXARESULT_OK when a header was found whose total size equals the
    // file's size and whose directory lies inside the file; the payload is then open.
    // VEXARESULT_IO_ERROR when the file cannot be opened or no header found fits the file (a
    // truncated copy, bytes appended, a directory outside the file); VEXARESULT_NOT_SUPPORTED
    // when there is no header at all. Every failure leaves the object closed.
    VEXARESULT Open(const std::wstring& path);

    // Releases the file. Also done by the destructor and at the start of Open.
    void Close();

    bool IsOpen() const { return m_file != nullptr; }

    // The source builds of all entries whose check file in `installDirectory` has the recorded
    // MD5 (compared exactly, so the record must be lowercase), in directory order. Entries whose
    // check path would leave the installation, or whose check file is missing, are skipped; a
    // failed directory read ends the list early. Empty when closed.
    std::vector<std::string> FindApplicableSources(const std::wstring& installDirectory);

    // The target build of the first entry whose source build equals `sourceBuild` exactly;
    // empty when there is none, when closed, or when the directory cannot be read.
    std::string GetTargetBuild(const std::string& sourceBuild);

    // Copies the archive of the first entry whose source build equals `sourceBuild` into a new
    // file at `outputPath`, which must not exist (not even as a symbolic link). VEXARESULT_OK on success; VEXARESULT_INVALID_STATE when closed;
    // VEXARESULT_NOT_FOUND when no entry matches; VEXARESULT_IO_ERROR, before anything is
    // created, when the entry's archive lies outside the file; VEXARESULT_NOT_PERMITTED when
    // the output cannot be created; otherwise the first failing read, seek or write, in which
    // case the partial output is deleted.
    VEXARESULT ExtractPatch(const std::string& sourceBuild, const std::wstring& outputPath);

    // All directory entries in order. VEXARESULT_INVALID_STATE when closed, else the first
    // failing read.
    VEXARESULT ReadEntries(std::vector<PayloadEntry>& entries);

    // Offset of the header in the file; all bits set when closed.
    uint64_t GetPayloadOffset() const { return m_payloadOffset; }

    // The header as found; null when closed.
    const PayloadHeader* GetHeader() const { return m_header.get(); }

    // `size` bytes at an absolute offset, as stored. VEXARESULT_INVALID_STATE when closed,
    // VEXARESULT_IO_ERROR when the range is not inside the file, else the read's result.
    VEXARESULT ReadBytes(uint64_t offset, uint32_t size, std::string& bytes);

    // The SHA-256 of an entry's archive. VEXARESULT_INVALID_STATE when closed,
    // VEXARESULT_IO_ERROR when the archive lies outside the file, else the first failing read.
    VEXARESULT DigestArchive(const PayloadEntry& entry, VexaUtil::SHA256Digest::Value& digest);

private:
    VEXARESULT ReadEntry(uint32_t index, PayloadEntry& entry);

    std::unique_ptr<VexaDataBufferFile> m_file;
    uint64_t m_payloadOffset = UINT64_MAX;
    std::unique_ptr<PayloadHeader> m_header;
};

} // namespace VexaPatch
