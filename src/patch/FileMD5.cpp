/*
 * Computes a file's MD5 by opening it through the platform path conversion, wrapping the
 * descriptor in an unbuffered stdio stream and feeding 1 MiB chunks into an OpenSSL digest
 * context, then writing the digest out as lowercase hex. The two deleters tie the stream and the
 * context to unique_ptr, so every early return releases both.
 */
#include "patch/FileMD5.h"

#include "platform/FileOpen.h"
#include "platform/SystemPath.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <memory>
#include <vector>

namespace VexaPatch {

namespace {

// Large reads keep the digest, not the system calls, the cost of hashing a big file.
constexpr size_t MD5_READ_CHUNK = 1 << 20;

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct DigestContextFree
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

bool ComputeFileMD5(const std::wstring& path, std::wstring& md5)
{
    // Patch data names files with "\" separators; the system takes "/".
    const int fd = OS::OpenFile(OS::ToSystemPath(path), O_RDONLY);
    std::unique_ptr<std::FILE, FileCloser> file(fd < 0 ? nullptr : fdopen(fd, "rb"));
    // When fdopen fails, the stream does not own the descriptor, so it is closed here; otherwise
    // fclose closes it.
    if (fd >= 0 && !file)
        close(fd);
    if (!file)
        return false;
    std::setvbuf(file.get(), nullptr, _IONBF, 0); // our chunks are larger than any stdio buffer

    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        return false;
    std::vector<unsigned char> chunk(MD5_READ_CHUNK);
    for (;;) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (got > 0 && EVP_DigestUpdate(context.get(), chunk.data(), got) != 1)
            return false;
        // A short read means end of file or an error, and ferror tells them apart. An empty file
        // reads 0 on the first pass and gets the digest of no data.
        if (got < chunk.size()) {
            if (std::ferror(file.get()))
                return false;
            break;
        }
    }
    // EVP_MAX_MD_SIZE bounds any digest; MD5 fills 16 bytes, which become 32 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1)
        return false;

    static const wchar_t HEX[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(digestLength * 2);
    for (unsigned int i = 0; i < digestLength; ++i) {
        // High nibble first: byte 0x3c becomes '3' then 'c'.
        text.push_back(HEX[digest[i] >> 4]);
        text.push_back(HEX[digest[i] & 15]);
    }
    // Assigned only after every step succeeded, so a failure leaves `md5` as it was.
    md5 = std::move(text);
    return true;
}

} // namespace VexaPatch
