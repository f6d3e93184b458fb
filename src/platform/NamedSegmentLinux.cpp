/*
 * Keeps a shared memory object alive while processes hold it open, with a header table of opener
 * process ids in front of the payload. OpenLocked finds the object and takes its flock. Open then
 * drops dead openers, resets the object when no live opener remains and lets the caller's action
 * set up the payload. It records this process, all under that lock. Close clears this process's
 * entry and removes the name when no live opener is left.
 */
#include "platform/NamedSegmentLinux.h"
#include "platform/ProcessSpawn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace OS {

namespace {

constexpr uint32_t SEGMENT_MAGIC = 0x56584E53; // "VXNS"
constexpr size_t MAX_OPENERS = 256;

struct SegmentHeader
{
    uint32_t magic;
    uint32_t payloadSize;
    // One entry per open handle, so one process that opens the name twice takes two entries, and a
    // 257th open fails.
    int32_t openers[MAX_OPENERS]; // process ids, one entry per open handle; 0 = free
};

// The header size rounded up to a multiple of 64: 4 + 4 + 256 × 4 = 1032 bytes gives an offset of
// 1088.
constexpr size_t PAYLOAD_OFFSET = (sizeof(SegmentHeader) + 63) & ~size_t{63};

void LockFd(int fd)
{
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void UnlockFd(int fd)
{
    ::flock(fd, LOCK_UN);
}

// Opens the name and locks it, making sure the locked object is still the one under the name (a
// closing process may have removed the name meanwhile).
int OpenLocked(const std::string& name)
{
    // Between the open and the lock, a closing process may unlink the name. The opener then holds
    // a removed object, and the loop opens the name again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        bool created = true;
        int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
        }
        if (fd < 0) {
            // The name vanished between the exclusive create and the plain open; another round
            // tries again.
            if (errno == ENOENT)
                continue;
            return -1;
        }
        if (created)
            ::fchmod(fd, 0666); // the creation mode went through the umask
        LockFd(fd);
        const int check = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
        struct stat held
        {
        };
        struct stat named
        {
        };
        // The locked descriptor and a fresh open of the name must be one inode, otherwise the
        // locked object is no longer the named one.
        const bool same = check >= 0 && ::fstat(fd, &held) == 0 && ::fstat(check, &named) == 0 &&
                          held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        if (check >= 0)
            ::close(check);
        if (same)
            return fd;
        ::close(fd);
    }
    return -1;
}

} // namespace

NamedSegment* NamedSegment::Open(const std::string& posixName, size_t payloadSize, const OpenAction& action,
                                 bool& alreadyExisted)
{
    alreadyExisted = false;
    const int fd = OpenLocked(posixName);
    if (fd < 0)
        return nullptr;
    const size_t total = PAYLOAD_OFFSET + payloadSize;
    struct stat info
    {
    };
    bool ok = ::fstat(fd, &info) == 0;
    // A new object has size zero, so it is grown to hold header and payload; a larger existing one
    // is left as it is.
    if (ok && static_cast<size_t>(info.st_size) < total)
        ok = ::ftruncate(fd, static_cast<off_t>(total)) == 0;
    void* base = ok ? ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (base == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    auto* header = static_cast<SegmentHeader*>(base);
    void* payload = static_cast<char*>(base) + PAYLOAD_OFFSET;

    bool live = false;
    // Dead process ids are cleared, and the object counts as live only if an opener remains.
    if (header->magic == SEGMENT_MAGIC) {
        for (int32_t& opener : header->openers) {
            if (opener != 0 && !IsProcessAlive(opener))
                opener = 0;
            live = live || opener != 0;
        }
    }
    // A live object whose recorded payload is smaller than this caller needs would be overrun, so
    // the open fails.
    if (live && header->payloadSize < payloadSize) {
        ok = false; // made by someone with a larger idea of the object; not ours to grow
    } else if (!live) {
        // With no live opener, whatever was there is discarded and the object starts zeroed with a
        // new header.
        std::memset(base, 0, total);
        header->magic = SEGMENT_MAGIC;
        header->payloadSize = static_cast<uint32_t>(payloadSize);
    }
    int32_t* slot = nullptr;
    for (int32_t& opener : header->openers) {
        if (opener == 0) {
            slot = &opener;
            break;
        }
    }
    // The process id is recorded only after the action succeeds, so a failed setup leaves no entry
    // behind.
    ok = ok && slot != nullptr && action(payload, !live);
    if (ok)
        *slot = static_cast<int32_t>(::getpid());
    UnlockFd(fd);
    if (!ok) {
        ::munmap(base, total);
        ::close(fd);
        return nullptr;
    }
    // alreadyExisted reports whether a live opener was there, not whether the name existed before.
    alreadyExisted = live;
    auto* segment = new NamedSegment;
    segment->m_name = posixName;
    segment->m_fd = fd;
    segment->m_base = base;
    segment->m_mappedSize = total;
    segment->m_payload = payload;
    segment->m_payloadSize = payloadSize;
    return segment;
}

void NamedSegment::Close(NamedSegment* segment)
{
    if (segment == nullptr)
        return;
    LockFd(segment->m_fd);
    auto* header = static_cast<SegmentHeader*>(segment->m_base);
    const auto self = static_cast<int32_t>(::getpid());
    bool removed = false;
    bool live = false;
    for (int32_t& opener : header->openers) {
        // Only the first entry with this process id is cleared, which gives back exactly one
        // handle.
        if (!removed && opener == self) {
            opener = 0;
            removed = true;
        }
        live = live || IsProcessAlive(opener);
    }
    // Unlinking under the lock makes a process waiting in OpenLocked detect the change and retry
    // on a new object.
    if (!live)
        ::shm_unlink(segment->m_name.c_str());
    UnlockFd(segment->m_fd);
    ::munmap(segment->m_base, segment->m_mappedSize);
    ::close(segment->m_fd);
    delete segment;
}

} // namespace OS
