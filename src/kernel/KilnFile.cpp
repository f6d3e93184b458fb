/*
 * Implements the engine file over a POSIX descriptor, using one 16384-byte buffer either to gather
 * writes or to cache reads. Plain reading refills the buffer around the file position. Compressed
 * reading validates and indexes every CFIL block at Open, then decodes whichever chunk holds the
 * current position. Compressed writing acts like plain writing until Close, where Flush and then
 * Compress rewrite the data as CFIL. Every transfer uses an explicit offset, so the descriptor's
 * own offset is never used, and a process-wide counter tracks open descriptors.
 */
#include "kernel/KilnFile.h"

#include "kernel/BytePairEncoding.h"
#include "kernel/KilnException.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kiln {

namespace {

constexpr const char* SOURCE = "KernelStandard\\File";
constexpr size_t HEADER_SIZE = 12;
constexpr uint16_t STORED = 0x8000;

std::atomic<int> g_openFiles{0};
std::atomic<uint32_t> g_tempCounter{0};

// Writes everything at the given offset and retries after a signal; a write that returns 0 counts
// as failure, so the loop cannot spin.
bool WriteAll(int fd, const void* data, size_t size, uint64_t offset)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Reads up to `size` bytes; returns the count, fewer only at the end of the file, -1 on failure.
ssize_t ReadAll(int fd, void* data, size_t size, uint64_t offset)
{
    auto* p = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Gives "a" for "a/b.dat", "/" for "/b.dat" and "." for "b.dat", so the temporary file lands in
// the same folder as the target.
std::string FolderOf(const std::string& name)
{
    size_t slash = name.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

} // namespace

// An m_loadedChunk of SIZE_MAX means that no compressed chunk is in the buffer.
File::File()
    : m_fd(-1), m_buffer(BUFFER_SIZE), m_bufferPos(0), m_bufferValid(0), m_mode(0), m_position(0),
      m_bufferFilePos(0), m_maxWritten(0), m_dirty(false), m_length(0), m_loadedChunk(SIZE_MAX)
{
}

File::~File()
{
    // Close throws when a compressed conversion fails, and a destructor must not let that escape.
    try {
        Close();
    } catch (const Exception&) {
        // The plain file stays; nothing to do in a destructor.
    }
}

int File::OpenCount() { return g_openFiles.load(); }

bool File::Open(const std::string& name, unsigned mode)
{
    // Closing first can itself throw, from a pending compressed conversion, before the new file is
    // touched.
    Close();
    // Any writing kind opens read-write and truncates; read-write lets Compress read back what was
    // written.
    int flags = (mode & 0x0F) != 0 ? (O_RDWR | O_CREAT | O_TRUNC) : O_RDONLY;
    int fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    m_fd = fd;
    ++g_openFiles;
    m_name = name;
    m_mode = mode;
    m_position = m_bufferFilePos = m_maxWritten = 0;
    m_bufferPos = m_bufferValid = 0;
    m_dirty = false;
    m_length = 0;
    m_loadedChunk = SIZE_MAX;
    m_blockOffsets.clear();
    m_blockHeaders.clear();
    if (IsCompressedReading()) {
        try {
            IndexBlocks();
        } catch (const Exception&) {
            // On a bad structure the descriptor is closed before rethrowing, so the object is left
            // closed.
            CloseDescriptor();
            throw;
        }
    }
    return true;
}

void File::IndexBlocks()
{
    uint8_t header[HEADER_SIZE];
    if (ReadAll(m_fd, header, HEADER_SIZE, 0) != static_cast<ssize_t>(HEADER_SIZE) ||
        std::memcmp(header, "CFIL", 4) != 0 || GetU32(header + 4) != CFIL_VERSION)
        throw FileEx(SOURCE, __LINE__, "Open() Not a compressed file");
    m_length = GetU32(header + 8);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        throw FileEx(SOURCE, __LINE__, "Open() Can't read compressed file");
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);

    uint64_t offset = HEADER_SIZE;
    // There is one block per 16384-byte chunk: a length of 20000 expects blocks for 16384 and 3616
    // bytes, and a length of 0 expects none, so the file must then be the 12-byte header alone.
    for (uint64_t done = 0; done < m_length; done += BUFFER_SIZE) {
        const uint64_t chunk = std::min<uint64_t>(BUFFER_SIZE, m_length - done);
        uint8_t word[2];
        // offset never passes fileSize, because each block's size is checked against the remaining
        // bytes before offset advances, so these subtractions stay in range.
        if (fileSize - offset < 2 || ReadAll(m_fd, word, 2, offset) != 2)
            throw FileEx(SOURCE, __LINE__, "Read() Compressed file shorter than its length");
        const uint16_t h = static_cast<uint16_t>(word[0] | (word[1] << 8));
        const uint64_t dataLength = (h & STORED) != 0 ? (h & 0x7FFFu) : h;
        // A stored block must hold exactly its chunk; an encoded block must be non-empty and
        // shorter than its chunk, which matches the rule Compress uses to choose between them.
        if ((h & STORED) != 0 ? dataLength != chunk : (dataLength == 0 || dataLength >= chunk))
            throw FileEx(SOURCE, __LINE__, "Read() Bad compressed block header");
        if (fileSize - offset - 2 < dataLength)
            throw FileEx(SOURCE, __LINE__, "Read() Compressed file shorter than its length");
        m_blockOffsets.push_back(offset + 2);
        m_blockHeaders.push_back(h);
        offset += 2 + dataLength;
    }
    if (offset != fileSize)
        throw FileEx(SOURCE, __LINE__, "Read() Compressed file longer than its length");
}

void File::LoadChunk(size_t chunk)
{
    if (chunk == m_loadedChunk)
        return;
    const uint16_t h = m_blockHeaders[chunk];
    const size_t length = (h & STORED) != 0 ? (h & 0x7FFFu) : h;
    const uint64_t start = static_cast<uint64_t>(chunk) * BUFFER_SIZE;
    // The last chunk may be short: with a length of 20000, chunk 1 holds 3616 bytes.
    const size_t plain = static_cast<size_t>(std::min<uint64_t>(BUFFER_SIZE, m_length - start));
    // The buffer is marked empty before reading, so a throw midway does not leave a
    // half-overwritten buffer claimed as this chunk.
    m_loadedChunk = SIZE_MAX;
    if ((h & STORED) != 0) {
        if (ReadAll(m_fd, m_buffer.data(), length, m_blockOffsets[chunk]) != static_cast<ssize_t>(length))
            throw FileEx(SOURCE, __LINE__, "Read() Can't read compressed file");
    } else {
        std::vector<uint8_t> packed(length);
        if (ReadAll(m_fd, packed.data(), length, m_blockOffsets[chunk]) != static_cast<ssize_t>(length))
            throw FileEx(SOURCE, __LINE__, "Read() Can't read compressed file");
        if (!BytePairDecode(packed.data(), length, m_buffer.data(), plain))
            throw FileEx(SOURCE, __LINE__, "Read() Compressed block does not decode");
    }
    m_bufferFilePos = start;
    m_bufferValid = static_cast<uint32_t>(plain);
    m_loadedChunk = chunk;
}

void File::FillPlainBuffer()
{
    ssize_t n = ReadAll(m_fd, m_buffer.data(), BUFFER_SIZE, m_position);
    m_bufferFilePos = m_position;
    // A failed read and the end of the file both leave no valid bytes, and that ends Read's loop.
    m_bufferValid = n > 0 ? static_cast<uint32_t>(n) : 0;
}

uint32_t File::Write(const void* data, uint32_t size)
{
    if (m_fd < 0)
        throw FileEx(SOURCE, 2130, "Write() File not open");
    if (!IsWriting())
        throw FileEx(SOURCE, 2134, "Write() File not open for writing");
    // Flushes when the new bytes cannot fit after what is pending: with 16000 pending, a 500-byte
    // write flushes first and then fills the buffer from 0.
    if (size >= BUFFER_SIZE || m_bufferPos == BUFFER_SIZE || size > BUFFER_SIZE - m_bufferPos)
        Flush();
    // Writes of 16384 bytes or more go straight to the file at the position; afterwards the empty
    // buffer begins at the new position, so later buffered bytes follow them.
    if (size >= BUFFER_SIZE) {
        if (!WriteAll(m_fd, data, size, m_position)) {
            m_maxWritten = 0;
            return 0;
        }
        m_position += size;
        m_bufferFilePos = m_position;
    } else {
        std::memcpy(m_buffer.data() + m_bufferPos, data, size);
        m_bufferPos += size;
        m_position += size;
        m_dirty = m_bufferPos != 0;
    }
    // m_maxWritten records the furthest byte ever written, so seeking back and writing does not
    // shorten Length.
    m_maxWritten = std::max(m_maxWritten, m_position);
    return size;
}

uint32_t File::Read(void* data, uint32_t size)
{
    if (m_fd < 0)
        throw FileEx(SOURCE, __LINE__, "Read() File not open");
    if (IsWriting())
        throw FileEx(SOURCE, __LINE__, "Read() File not open for reading");
    auto* out = static_cast<uint8_t*>(data);
    uint32_t done = 0;
    while (done < size) {
        // Compressed reading decodes the chunk that holds the position and stops at the
        // uncompressed length; plain reading refills only when the position lies outside the
        // cached bytes.
        if (IsCompressedReading()) {
            if (m_position >= m_length)
                break;
            LoadChunk(static_cast<size_t>(m_position / BUFFER_SIZE));
        } else if (m_position < m_bufferFilePos || m_position >= m_bufferFilePos + m_bufferValid) {
            FillPlainBuffer();
            if (m_bufferValid == 0)
                break;
        }
        // At position 17000 in compressed reading, chunk 1 starts at 16384, so the copy begins 616
        // bytes into the buffer.
        const uint32_t offset = static_cast<uint32_t>(m_position - m_bufferFilePos);
        const uint32_t n = std::min(size - done, m_bufferValid - offset);
        std::memcpy(out + done, m_buffer.data() + offset, n);
        done += n;
        m_position += n;
    }
    return done;
}

void File::Seek(uint64_t position)
{
    if (m_fd < 0)
        throw FileEx(SOURCE, __LINE__, "Seek() File not open");
    if ((m_mode & 0x0F) == MODE_WRITE_COMPRESSED)
        throw FileEx(SOURCE, 2336, "Seek() Can't seek writing compressed file");
    // Pending bytes are first written at the old place, then new buffered bytes start at the
    // target; when reading, only the position moves and Read refills if needed.
    if (IsWriting()) {
        Flush();
        m_bufferFilePos = position;
    }
    m_position = position;
}

uint64_t File::Length() const
{
    if (IsCompressedReading())
        return m_length;
    if (IsWriting())
        return m_maxWritten;
    struct stat st {};
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void File::Flush()
{
    if (m_fd < 0 || !IsWriting() || m_bufferPos == 0)
        return;
    // After a failed write m_maxWritten is 0, and the buffer still moves past the pending bytes.
    if (!WriteAll(m_fd, m_buffer.data(), m_bufferPos, m_bufferFilePos))
        m_maxWritten = 0;
    m_bufferFilePos += m_bufferPos;
    m_bufferPos = 0;
    m_dirty = false;
}

void File::Compress()
{
    // The CFIL header holds the length in 32 bits.
    if (m_maxWritten > UINT32_MAX)
        throw FileEx(SOURCE, __LINE__, "Close() File too long to compress");
    char tempName[32];
    // The process id and a per-process counter give distinct names, and O_EXCL below refuses any
    // name that already exists.
    std::snprintf(tempName, sizeof tempName, "%08X.T%08X", static_cast<unsigned>(::getpid()),
                  static_cast<unsigned>(g_tempCounter++));
    const std::string tempPath = FolderOf(m_name) + "/" + tempName;
    int out = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0)
        throw FileEx(SOURCE, __LINE__, "Close() Can't create compressed file");

    bool ok = true;
    uint8_t header[HEADER_SIZE];
    std::memcpy(header, "CFIL", 4);
    PutU32(header + 4, CFIL_VERSION);
    PutU32(header + 8, static_cast<uint32_t>(m_maxWritten));
    uint64_t outPos = 0;
    ok = WriteAll(out, header, HEADER_SIZE, outPos);
    outPos += HEADER_SIZE;
    for (uint64_t pos = 0; ok && pos < m_maxWritten; pos += BUFFER_SIZE) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(BUFFER_SIZE, m_maxWritten - pos));
        // Reads the plain data back through the read-write descriptor; Close has already flushed
        // it, so m_buffer is free to reuse.
        if (ReadAll(m_fd, m_buffer.data(), chunk, pos) != static_cast<ssize_t>(chunk)) {
            ok = false;
            break;
        }
        std::vector<uint8_t> packed = BytePairEncode(m_buffer.data(), chunk);
        // An encoding no shorter than the chunk is replaced by the raw bytes, so a block never
        // exceeds its chunk plus the 2-byte header.
        const bool stored = packed.size() >= chunk;
        const uint16_t h = stored ? static_cast<uint16_t>(STORED | chunk) : static_cast<uint16_t>(packed.size());
        const uint8_t word[2] = {static_cast<uint8_t>(h & 0xFF), static_cast<uint8_t>(h >> 8)};
        const uint8_t* body = stored ? m_buffer.data() : packed.data();
        const size_t bodySize = stored ? chunk : packed.size();
        ok = WriteAll(out, word, 2, outPos) && WriteAll(out, body, bodySize, outPos + 2);
        outPos += 2 + bodySize;
    }
    // The result of close counts too, since a write error may be reported only there.
    ok = ::close(out) == 0 && ok;
    // Renaming over the plain file replaces it in one step: no moment without either file.
    if (!ok || ::rename(tempPath.c_str(), m_name.c_str()) != 0) {
        ::unlink(tempPath.c_str());
        throw FileEx(SOURCE, __LINE__, "Close() Can't write compressed file");
    }
}

void File::CloseDescriptor()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
        --g_openFiles;
    }
    // Mode 0 makes IsWriting and IsCompressedReading false for the closed file.
    m_mode = 0;
}

void File::Close()
{
    if (m_fd < 0)
        return;
    // Flushing before Compress makes every buffered byte visible to its read-back.
    Flush();
    if ((m_mode & 0x0F) == MODE_WRITE_COMPRESSED) {
        try {
            Compress();
        } catch (const Exception&) {
            // The descriptor is closed even when conversion fails, so a later Close or the
            // destructor does not try again.
            CloseDescriptor();
            throw;
        }
    }
    CloseDescriptor();
}

} // namespace Kiln
