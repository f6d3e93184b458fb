/*
 * Implements the file-backed buffer on a C stdio stream. The constructor maps the access mode to
 * open flags and a stream mode, rejects directories and measures the size. Reads and writes keep
 * their own position and size, and seek again when switching between reading and writing. SetSize
 * truncates through the descriptor. CopyFrom hands a range to the system copy call and then
 * re-seeks both streams.
 */
#include "kernel/VexaDataBufferFile.h"

#include "platform/FileCopy.h"
#include "platform/FileOpen.h"
#include "platform/SystemPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A stream on a file opened by the file stand-in (close-on-exec, so that the programs the
// process runner starts do not inherit it).
std::FILE* OpenStream(const std::string& path, int flags, const char* mode)
{
    // 0666 is the permission for a newly made file before the process umask applies.
    const int fd = OS::OpenFile(path, flags, 0666);
    if (fd < 0) {
        return nullptr;
    }
    // On failure the descriptor is closed here so it does not leak. On success fclose later closes
    // it with the stream.
    std::FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

std::FILE* Open(const std::string& path, int32_t accessMode)
{
    switch (accessMode) {
    case ACCESS_MODE_READ:
        return OpenStream(path, O_RDONLY, "rb");
    case ACCESS_MODE_CREATE:
        // MODIFY first opens an existing file for reading and writing. Only when that fails does
        // it make an empty write-only one, and CanRead is false for MODIFY either way.
        return OpenStream(path, O_WRONLY | O_CREAT | O_TRUNC, "wb");
    case ACCESS_MODE_MODIFY:
        if (std::FILE* file = OpenStream(path, O_RDWR, "r+b")) {
            return file;
        }
        return OpenStream(path, O_WRONLY | O_CREAT | O_TRUNC, "wb");
    case ACCESS_MODE_READ_WRITE:
        return OpenStream(path, O_RDWR, "r+b");
    case ACCESS_MODE_CREATE_NEW:
        // O_EXCL makes the open fail when the path already exists, and O_NOFOLLOW when the final
        // component is a symbolic link.
        return OpenStream(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, "wb");
    default:
        return nullptr;
    }
}

} // namespace

VexaDataBufferFile::VexaDataBufferFile(const std::wstring& path, int32_t accessMode)
    : m_accessMode(accessMode), m_path(path)
{
    // A mode outside READ..CREATE_NEW is reported on standard output, flushed at once, and no file
    // is opened.
    if (accessMode < ACCESS_MODE_READ || accessMode > ACCESS_MODE_CREATE_NEW) {
        std::printf("VexaDataBufferFile> unknown access mode %d\n", int(accessMode));
        std::fflush(stdout);
        return;
    }
    m_file = Open(OS::ToSystemPath(path), accessMode);
    // A directory opens for reading here, but it is no file.
    struct stat info;
    // A failed fstat is also treated as "not a file".
    if (m_file != nullptr && (fstat(fileno(m_file), &info) != 0 || S_ISDIR(info.st_mode))) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    // Files made by the CREATE modes start empty, so no size is measured.
    if (m_file == nullptr || accessMode == ACCESS_MODE_CREATE || accessMode == ACCESS_MODE_CREATE_NEW) {
        return;
    }
    // The size comes from seeking to the end. If that seek fails, the size stays as it was. The
    // stream is then rewound to the start.
    if (fseeko(m_file, 0, SEEK_END) == 0) {
        off_t end = ftello(m_file);
        m_size = end > 0 ? uint64_t(end) : 0;
    }
    fseeko(m_file, 0, SEEK_SET);
    // Marking the last operation as a read makes the first write seek to m_position first.
    m_lastWasRead = true;
}

VexaDataBufferFile::~VexaDataBufferFile()
{
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

bool VexaDataBufferFile::CanRead() const
{
    return m_accessMode == ACCESS_MODE_READ || m_accessMode == ACCESS_MODE_READ_WRITE;
}

bool VexaDataBufferFile::CanWrite() const
{
    return m_accessMode != ACCESS_MODE_READ;
}

VEXARESULT VexaDataBufferFile::SetPosition(uint64_t position)
{
    if (m_file == nullptr) {
        return VEXARESULT_INVALID_STATE;
    }
    // off_t is signed, so positions above INT64_MAX are refused before the cast. On failure
    // m_position is left unchanged.
    if (position > uint64_t(INT64_MAX) || fseeko(m_file, off_t(position), SEEK_SET) != 0) {
        return VEXARESULT_IO_ERROR;
    }
    m_position = position;
    return VEXARESULT_OK;
}

VEXARESULT VexaDataBufferFile::SetSize(uint64_t size)
{
    if (m_file == nullptr) {
        return VEXARESULT_INVALID_STATE;
    }
    // Buffered bytes must reach the file first, or they would land after the cut.
    if (size > uint64_t(INT64_MAX) || std::fflush(m_file) != 0 ||
        ftruncate(fileno(m_file), off_t(size)) != 0) {
        return VEXARESULT_IO_ERROR;
    }
    // The position is clamped to the new end: position 100 with a truncation to 40 gives 40. The
    // size is updated even if that seek fails, because the truncation has already happened.
    VEXARESULT result = SetPosition(std::min(m_position, size));
    m_size = size;
    return result;
}

VEXARESULT VexaDataBufferFile::WriteData(const void* data, uint32_t length)
{
    if (m_file == nullptr) {
        return VEXARESULT_INVALID_STATE;
    }
    if (!CanWrite()) {
        return VEXARESULT_NOT_PERMITTED;
    }
    if (length == 0) {
        return VEXARESULT_OK;
    }
    if (m_lastWasRead) {
        // The C runtime needs a positioning call between reading and writing one stream.
        if (fseeko(m_file, off_t(m_position), SEEK_SET) != 0) {
            return VEXARESULT_IO_ERROR;
        }
        m_lastWasRead = false;
    }
    std::clearerr(m_file);
    size_t written = std::fwrite(data, 1, length, m_file);
    // The position advances by the bytes that did move, even on a short write. The size grows to
    // cover it: position 10 and size 8, then writing 5 bytes gives position 15 and size 15.
    m_position += written;
    m_size = std::max(m_size, m_position);
    return written == length ? VEXARESULT_OK : VEXARESULT_IO_ERROR;
}

VEXARESULT VexaDataBufferFile::ReadData(void* buffer, uint32_t length)
{
    if (m_file == nullptr) {
        return VEXARESULT_INVALID_STATE;
    }
    if (!CanRead()) {
        return VEXARESULT_NOT_PERMITTED;
    }
    if (length == 0) {
        return VEXARESULT_OK;
    }
    if (!m_lastWasRead) {
        if (fseeko(m_file, off_t(m_position), SEEK_SET) != 0) {
            return VEXARESULT_IO_ERROR;
        }
        m_lastWasRead = true;
    }
    // A read that once hit the end must look again: the file may have grown since.
    std::clearerr(m_file);
    // A read past the end fails but still advances. With size 10 and position 6, reading 8 bytes
    // moves 4, leaves the position at 10 and returns IO_ERROR.
    size_t count = std::fread(buffer, 1, length, m_file);
    m_position += count;
    return count == length ? VEXARESULT_OK : VEXARESULT_IO_ERROR;
}

void VexaDataBufferFile::Flush()
{
    if (m_file == nullptr) {
        return;
    }
    // Both results are discarded, since Flush returns nothing. fdatasync runs only for writable
    // streams.
    std::fflush(m_file);
    if (CanWrite()) {
        fdatasync(fileno(m_file));
    }
}

VEXARESULT VexaDataBufferFile::CopyFrom(VexaDataBufferFile& source, uint64_t count, uint64_t& copied)
{
    // Set first so that every early return reports 0 bytes copied.
    copied = 0;
    if (source.m_file == nullptr || m_file == nullptr) {
        return VEXARESULT_INVALID_STATE;
    }
    if (!source.CanRead() || !CanWrite()) {
        return VEXARESULT_NOT_PERMITTED;
    }
    if (count == 0) {
        return VEXARESULT_OK;
    }
    // Bytes still in either stream's buffer must be in the files before the system copies.
    if (std::fflush(m_file) != 0 || (source.CanWrite() && std::fflush(source.m_file) != 0)) {
        return VEXARESULT_IO_ERROR;
    }
    // CopyFileRange receives copies of both positions, and whatever they hold afterwards becomes
    // each stream's position.
    uint64_t from = source.m_position;
    uint64_t to = m_position;
    int error = OS::CopyFileRange(fileno(source.m_file), from, fileno(m_file), to, count, copied);

    // Both streams go on from the new positions; the seek also drops what a stream had read ahead.
    source.m_position = from;
    m_position = to;
    m_size = std::max(m_size, m_position);
    bool inStep =
        fseeko(source.m_file, off_t(from), SEEK_SET) == 0 && fseeko(m_file, off_t(to), SEEK_SET) == 0;
    // A failed re-seek is reported as IO_ERROR even when the copy itself succeeded.
    if (!inStep) {
        return VEXARESULT_IO_ERROR;
    }
    // EOPNOTSUPP is kept apart from other copy failures as NOT_SUPPORTED.
    if (error == EOPNOTSUPP) {
        return VEXARESULT_NOT_SUPPORTED;
    }
    return error == 0 ? VEXARESULT_OK : VEXARESULT_IO_ERROR;
}
