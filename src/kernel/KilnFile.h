// The engine file: a descriptor-based file with a 16384-byte buffer that can also write and read
// the block-compressed "CFIL" format.
//
// CFIL (little-endian): "CFIL", version 257 (u32), uncompressed length (u32), then one block per
// 16384-byte chunk of the data (the last may be shorter) until the end of the file. A block is a
// 2-byte header and its data: with bit 15 set the low 15 bits give the length of the chunk stored
// as is; otherwise the header is the length of the chunk's byte pair encoding.
//
// Compressed writing writes the data plainly and converts it on `Close`, through a temporary file
// in the same folder that is renamed over the plain file. Misuse throws `Kiln::FileEx`.
#pragma once

#include "kernel/NonCopyable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Kiln {

class File : private OS::NonCopyable {
public:
    static constexpr uint32_t BUFFER_SIZE = 0x4000;
    static constexpr uint32_t CFIL_VERSION = 0x101;

    // Open modes: the low 4 bits are the writing kind, the high 4 bits 3 ask for compressed reading.
    static constexpr unsigned MODE_READ = 0x00;
    static constexpr unsigned MODE_WRITE = 0x01;
    static constexpr unsigned MODE_WRITE_COMPRESSED = 0x02;
    static constexpr unsigned MODE_READ_COMPRESSED = 0x30;

    File();
    ~File();

    // Opens `name` (UTF-8). Writing creates or truncates. Returns false when the system refuses.
    // Compressed reading checks the file's structure first: a file that is not CFIL, whose block
    // headers claim more than a chunk, or whose blocks do not reach its length throws FileEx.
    bool Open(const std::string& name, unsigned mode);
    bool IsOpen() const { return m_fd >= 0; }

    // Returns the bytes written; a failure of the system gives 0 and marks the largest position 0.
    uint32_t Write(const void* data, uint32_t size);
    // Returns the bytes read, fewer at the end of the data. A compressed block that does not decode
    // throws FileEx.
    uint32_t Read(void* data, uint32_t size);
    void Seek(uint64_t position);
    uint64_t Tell() const { return m_position; }
    // The data length: the largest position written, or the (uncompressed) length when reading.
    uint64_t Length() const;
    void Flush();
    // Converts a compressed-writing file; throws FileEx when that fails (the plain file then stays).
    void Close();

    static int OpenCount();

private:
    bool IsWriting() const { return (m_mode & 0x0F) != 0; }
    bool IsCompressedReading() const { return (m_mode >> 4) == 3; }
    void IndexBlocks();
    void LoadChunk(size_t chunk);
    void FillPlainBuffer();
    void Compress();
    void CloseDescriptor();

    int m_fd;
    std::vector<uint8_t> m_buffer;
    uint32_t m_bufferPos;     // bytes of the buffer waiting to be written
    uint32_t m_bufferValid;   // bytes of the buffer that hold file data when reading
    unsigned m_mode;
    uint64_t m_position;      // logical position
    uint64_t m_bufferFilePos; // logical position of the buffer's first byte
    uint64_t m_maxWritten;
    bool m_dirty;
    std::string m_name;

    // Compressed reading: the uncompressed length, each block's offset and header, the chunk held.
    uint64_t m_length;
    std::vector<uint64_t> m_blockOffsets;
    std::vector<uint16_t> m_blockHeaders;
    size_t m_loadedChunk;
};

} // namespace Kiln
