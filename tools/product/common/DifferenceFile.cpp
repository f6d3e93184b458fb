/*
 * Builds and applies the difference files laid out in the header. Create maps both files and
 * writes the 44-byte header: magic, version, old size, old MD5 and new size. It then appends one
 * zstd frame that compresses the new file with the old file as a referenced prefix. Apply works
 * the other way round: it validates the header and checks the old file's size and MD5 against it.
 * It then bounds the announced output size, decompresses against the same prefix with the same
 * window limit, and only then opens the target. Both sides share MappedFile, the little-endian
 * helpers and WindowLogFor, so encoder and decoder agree on the window.
 */
#include "common/DifferenceFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

namespace VexaPatch {

namespace {

// Compression level of new differences: a balance between the time `diff` takes on large
// installations and the size of the difference. Decoding speed hardly depends on it.
constexpr int DIFFERENCE_LEVEL = 9;

// zstd's window limits on 64-bit systems (its stable header does not export them).
constexpr int WINDOW_LOG_MIN = 10;
// WindowLogFor never returns more than this, so however large the two files are, the window is
// capped at 2^31 bytes.
constexpr int WINDOW_LOG_MAX = 31;

// A whole file mapped read-only (an empty file maps to nothing).
class MappedFile
{
public:
    MappedFile() = default;
    // Copying is deleted because the destructor unmaps and closes; two copies would release the
    // same mapping and descriptor twice.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    // Releases only what Open got to: a failed Open can leave a descriptor without a mapping, and
    // an empty file never maps.
    ~MappedFile()
    {
        if (m_data != nullptr)
            munmap(m_data, m_size);
        if (m_fd >= 0)
            close(m_fd);
    }

    bool Open(const std::string& path)
    {
        // O_CLOEXEC keeps the descriptor out of programs this process starts.
        m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        struct stat st
        {
        };
        // Only regular files are accepted; a directory, device or pipe makes Open return false,
        // which callers report as unreadable.
        if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        // Keeps the setuid, setgid and sticky bits too; Apply gives these bits to the rebuilt
        // file.
        m_mode = st.st_mode & 07777;
        m_size = static_cast<size_t>(st.st_size);
        // mmap rejects a zero length, so an empty file keeps m_data null; Data() is then null with
        // Size() 0, and that empty input is what Md5 and zstd receive.
        if (m_size == 0)
            return true;
        void* data = mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, m_fd, 0);
        if (data == MAP_FAILED)
            return false;
        m_data = data;
        // Only a read-ahead hint; its result is ignored because the mapping works without it.
        madvise(m_data, m_size, MADV_SEQUENTIAL);
        return true;
    }

    const unsigned char* Data() const { return static_cast<const unsigned char*>(m_data); }
    size_t Size() const { return m_size; }
    mode_t Mode() const { return m_mode; }

private:
    int m_fd = -1;
    void* m_data = nullptr;
    size_t m_size = 0;
    // Open overwrites this as soon as fstat succeeds.
    mode_t m_mode = 0644;
};

// Uses OpenSSL's EVP interface. Returns false when the context cannot be made, when any step
// fails, or when the result is not 16 bytes, so callers never use a partial digest.
bool Md5(const unsigned char* data, size_t size, unsigned char digest[16])
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned int length = 0;
    return ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1 &&
           EVP_DigestUpdate(ctx.get(), data, size) == 1 &&
           EVP_DigestFinal_ex(ctx.get(), digest, &length) == 1 && length == 16;
}

// Little-endian, lowest byte first: 0x01020304 is stored as 04 03 02 01, as the header layout
// requires.
void PutU32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void PutU64(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t GetU32(const unsigned char* p)
{
    uint32_t v = 0;
    // Walks from the highest byte down, shifting each one in: bytes 04 03 02 01 give back
    // 0x01020304.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

uint64_t GetU64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// The window must reach from the end of the new file back to the start of the old one.
int WindowLogFor(uint64_t oldSize, uint64_t newSize)
{
    // Picks the smallest power of two that is at least old + new, kept between 2^10 and 2^31.
    // Example: old 3000 and new 2000 give a reach of 5000; 4096 is too small, so the log is 13
    // (8192). Two empty files stay at 10.
    uint64_t reach = oldSize + newSize;
    int log = WINDOW_LOG_MIN;
    while (log < WINDOW_LOG_MAX && (uint64_t{1} << log) < reach)
        ++log;
    return log;
}

// Loops because write may store fewer bytes than asked. EINTR is retried; zero or any other error
// fails, so the loop cannot spin without progress.
bool WriteAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

bool DifferenceFile::Create(const std::string& oldPath, const std::string& newPath,
                            const std::string& diffPath, std::string& error)
{
    MappedFile oldFile;
    MappedFile newFile;
    // Both inputs are opened and checked before diffPath is touched, so a read failure leaves any
    // existing difference file as it was.
    if (!oldFile.Open(oldPath)) {
        error = "cannot read " + oldPath;
        return false;
    }
    if (!newFile.Open(newPath)) {
        error = "cannot read " + newPath;
        return false;
    }

    unsigned char header[DIFFERENCE_HEADER_SIZE] = {};
    // Offsets 0, 8, 12, 20 and 36 fill all 44 bytes of the header layout.
    std::memcpy(header, DIFFERENCE_MAGIC, sizeof DIFFERENCE_MAGIC);
    PutU32(header + 8, DIFFERENCE_VERSION);
    PutU64(header + 12, oldFile.Size());
    // The old file's digest lets Apply refuse a difference meant for another file before decoding
    // anything.
    if (!Md5(oldFile.Data(), oldFile.Size(), header + 20)) {
        error = "MD5 is not available";
        return false;
    }
    PutU64(header + 36, newFile.Size());

    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    // ZSTD_compressBound is the largest frame one call can produce, so a single ZSTD_compress2
    // fits without growing the buffer; the buffer is left uninitialised because zstd writes it.
    size_t bound = ZSTD_compressBound(newFile.Size());
    auto frame = std::make_unique_for_overwrite<unsigned char[]>(bound);
    // Computed only from the two sizes, which the header also carries, so Apply can rebuild the
    // same limit.
    int windowLog = WindowLogFor(oldFile.Size(), newFile.Size());
    size_t size = 0;
    // The prefix is referenced just before the one compress2 call it serves. The checksum flag
    // lets decoding detect a wrong rebuild, and the content-size flag is what Apply reads to size
    // its buffer. size is assigned inside the condition.
    if (!cctx ||
        ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, DIFFERENCE_LEVEL)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, windowLog)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_enableLongDistanceMatching, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 1)) ||
        ZSTD_isError(ZSTD_CCtx_refPrefix(cctx.get(), oldFile.Data(), oldFile.Size())) ||
        ZSTD_isError(size = ZSTD_compress2(cctx.get(), frame.get(), bound, newFile.Data(), newFile.Size()))) {
        error = "compression failed for " + newPath;
        return false;
    }

    // Mode 0644, subject to the umask; O_TRUNC replaces any existing file.
    int fd = open(diffPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot create " + diffPath;
        return false;
    }
    bool ok = WriteAll(fd, header, sizeof header) && WriteAll(fd, frame.get(), size);
    // close is checked because a write error can surface only there; evaluating close first means
    // the descriptor is released even when a write already failed.
    ok = close(fd) == 0 && ok;
    if (!ok)
        error = "cannot write " + diffPath;
    return ok;
}

int DifferenceFile::Apply(const std::string& oldPath, const std::string& diffPath, const std::string& outPath)
{
    MappedFile diff;
    // Short-circuit order matters: the magic and version are read only after the size check
    // guarantees 44 bytes. Each failure here is DIFFERENCE_UNREADABLE, returned before the old
    // file is opened.
    if (!diff.Open(diffPath) || diff.Size() < DIFFERENCE_HEADER_SIZE ||
        std::memcmp(diff.Data(), DIFFERENCE_MAGIC, sizeof DIFFERENCE_MAGIC) != 0 ||
        GetU32(diff.Data() + 8) != DIFFERENCE_VERSION)
        return DIFFERENCE_UNREADABLE;
    uint64_t oldSize = GetU64(diff.Data() + 12);
    uint64_t newSize = GetU64(diff.Data() + 36);
    const unsigned char* frame = diff.Data() + DIFFERENCE_HEADER_SIZE;
    // Cannot underflow, since the check above guarantees at least DIFFERENCE_HEADER_SIZE bytes.
    size_t frameSize = diff.Size() - DIFFERENCE_HEADER_SIZE;

    MappedFile oldFile;
    if (!oldFile.Open(oldPath))
        return DIFFERENCE_OLD_UNREADABLE;
    unsigned char digest[16];
    // Size is compared first, so a file of the wrong size is refused without hashing it.
    if (oldFile.Size() != oldSize || !Md5(oldFile.Data(), oldFile.Size(), digest) ||
        std::memcmp(digest, diff.Data() + 20, 16) != 0)
        return DIFFERENCE_OLD_MISMATCH;

    // The frame must announce exactly the size of the header before anything is allocated for it;
    // zstd cannot expand more than ZSTD_BLOCKSIZE_MAX per 3-byte block header, which bounds a lie.
    unsigned long long announced = ZSTD_getFrameContentSize(frame, frameSize);
    // Example: a 1000-byte frame may announce at most 1000 × 43691 + 131072 = 43,822,072 bytes
    // (131072 / 3 is 43690 in integer division).
    if (announced != newSize || newSize > frameSize * (ZSTD_BLOCKSIZE_MAX / 3 + 1) + ZSTD_BLOCKSIZE_MAX)
        return DIFFERENCE_DAMAGED;

    std::unique_ptr<unsigned char[]> content;
    try {
        // At least one byte is allocated even for an empty new file. An allocation failure is
        // reported as DIFFERENCE_DAMAGED instead of escaping as an exception.
        content = std::make_unique_for_overwrite<unsigned char[]>(newSize == 0 ? 1 : newSize);
    } catch (const std::bad_alloc&) {
        return DIFFERENCE_DAMAGED;
    }
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    size_t size = 0;
    // windowLogMax comes from the header sizes through the same WindowLogFor that Create used, so
    // a frame needing a larger window is refused. The decoded size must equal newSize exactly.
    if (!dctx ||
        ZSTD_isError(
            ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, WindowLogFor(oldSize, newSize))) ||
        ZSTD_isError(ZSTD_DCtx_refPrefix(dctx.get(), oldFile.Data(), oldFile.Size())) ||
        ZSTD_isError(size = ZSTD_decompressDCtx(dctx.get(), content.get(), newSize, frame, frameSize)) ||
        size != newSize)
        return DIFFERENCE_DAMAGED;

    // A newly created target starts at 0600. An existing target keeps its own bits, because the
    // open mode is then ignored. In both cases fchmod gives it the old file's bits before any
    // content is written.
    int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return DIFFERENCE_OUTPUT_UNWRITABLE;
    bool ok = fchmod(fd, oldFile.Mode()) == 0 && WriteAll(fd, content.get(), size);
    ok = close(fd) == 0 && ok;
    return ok ? DIFFERENCE_APPLIED : DIFFERENCE_OUTPUT_UNWRITABLE;
}

} // namespace VexaPatch
