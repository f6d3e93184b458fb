#include "kernel/EngineReportFile.h"

#include "kernel/SignalSafeFormat.h"
#include "platform/SignalSafeText.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kiln {

int EngineReportFile::Create(const char* path)
{
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    // The report of an earlier crash: replaced only when it is plainly ours. O_NONBLOCK keeps a
    // FIFO planted at the name from holding us up.
    fd = ::open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        status.st_nlink != 1 || ::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

void EngineReportFile::Print(const char* format, ...)
{
    char piece[PIECE_LIMIT + 1];
    va_list arguments;
    va_start(arguments, format);
    const size_t length = VexaUtil::FormatSignalSafe(piece, sizeof piece, format, arguments);
    va_end(arguments);
    Append(piece, length);
}

void EngineReportFile::Put(const char* text)
{
    const size_t length = ::strnlen(text, PIECE_LIMIT);
    Append(text, length);
}

void EngineReportFile::Append(const char* piece, size_t length)
{
    if (m_pending > FLUSH_THRESHOLD)
        Flush();
    // At most 7168 bytes wait, so a piece of at most 1024 always fits.
    std::memcpy(m_buffer + m_pending, piece, length);
    m_pending += length;
}

void EngineReportFile::Flush()
{
    if (m_pending > 0 && m_fd >= 0 && !OS::WriteAll(m_fd, m_buffer, m_pending))
        m_failed = true;
    m_pending = 0;
}

bool EngineReportFile::Close()
{
    if (m_fd < 0)
        return !m_failed;
    Flush();
    if (::fdatasync(m_fd) != 0 && errno != EINVAL)
        m_failed = true;
    ::close(m_fd);
    m_fd = -1;
    return !m_failed;
}

} // namespace Kiln
