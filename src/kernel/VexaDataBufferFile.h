// VexaDataBufferFile: a file on disk through the C runtime's buffered stream.
//
// The buffer is open or not from construction on; owners test IsOpen and every operation on a
// buffer that is not open gives VEXARESULT_INVALID_STATE. Short transfers and failed seeks or
// resizes give VEXARESULT_IO_ERROR; reads or writes that the access mode forbids give
// VEXARESULT_NOT_PERMITTED (checked before anything else, also for a length of 0).
#pragma once

#include "kernel/VexaDataBuffer.h"

#include <cstdint>
#include <cstdio>
#include <string>

// Access modes: what the buffer may do and how the file is opened.
inline constexpr int32_t ACCESS_MODE_READ = 0;       // read only; the file must exist
inline constexpr int32_t ACCESS_MODE_CREATE = 1;     // write only; created or truncated
inline constexpr int32_t ACCESS_MODE_MODIFY = 2;     // write only; kept when it exists, else created
inline constexpr int32_t ACCESS_MODE_READ_WRITE = 3; // read and write; the file must exist
// write only; the file is made new: nothing may be at the path, not even a symbolic link, so the
// write can never land where a link planted at a predictable name points
inline constexpr int32_t ACCESS_MODE_CREATE_NEW = 4;

class VexaDataBufferFile : public VexaDataBuffer
{
public:
    // Opens path ("/" and "\" both separate) in the given access mode. An unknown mode opens
    // nothing and says so on standard output.
    VexaDataBufferFile(const std::wstring& path, int32_t accessMode);
    // Closes the file without forcing it to disk (Flush does that).
    ~VexaDataBufferFile() override;

    bool IsOpen() const { return m_file != nullptr; }
    int32_t GetAccessMode() const { return m_accessMode; }
    // The path as given to the constructor.
    const std::wstring& GetPath() const { return m_path; }

    uint64_t GetSize() const override { return m_size; }
    // Changes the file's length; the position moves back to the new end when it lay beyond it.
    VEXARESULT SetSize(uint64_t size) override;
    uint64_t GetPosition() const override { return m_position; }
    // Positions beyond the size are accepted (a write there leaves a zero-filled gap).
    VEXARESULT SetPosition(uint64_t position) override;
    VEXARESULT WriteData(const void* data, uint32_t length) override;
    VEXARESULT ReadData(void* buffer, uint32_t length) override;
    // Writes out the stream's buffer and, for a mode that writes, commits the file to disk.
    void Flush() override;

    // Copies count bytes from source's position to this buffer's position inside the system,
    // without passing them through memory, and advances both positions by what moved (copied).
    // VEXARESULT_NOT_SUPPORTED when the system cannot copy between these files, possibly after
    // part of the count (the caller copies the rest its own way); otherwise what ReadData and
    // WriteData would give: refused modes, closed files, or VEXARESULT_IO_ERROR when the source
    // ends early or the system fails.
    VEXARESULT CopyFrom(VexaDataBufferFile& source, uint64_t count, uint64_t& copied);

private:
    bool CanRead() const;
    bool CanWrite() const;

    std::FILE* m_file = nullptr;
    int32_t m_accessMode;
    uint64_t m_size = 0;
    uint64_t m_position = 0;
    bool m_lastWasRead = false;
    std::wstring m_path;
};
