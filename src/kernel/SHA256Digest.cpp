/*
 * Each object wraps one OpenSSL digest context: Update feeds bytes, Finish gives the 32-byte
 * digest, and a failure at any step is kept in m_failed, so later calls do nothing and Finish
 * reports it. OfBuffer, OfFile and OfBytes build a context on the stack to hash in one call. ToHex
 * and FromHex convert a digest through the hex text helpers.
 */
#include "kernel/SHA256Digest.h"

#include "kernel/HexText.h"
#include "kernel/VexaDataBufferFile.h"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

namespace VexaUtil {

namespace {

// Large reads keep the digest, not the system calls, the cost of hashing a big file.
constexpr uint32_t SHA256_READ_CHUNK = 1 << 20;

} // namespace

SHA256Digest::SHA256Digest() : m_context(EVP_MD_CTX_new())
{
    // A context that could not be made or started begins failed, so Update never hands a null
    // context to the library.
    m_failed = m_context == nullptr || EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) != 1;
}

SHA256Digest::~SHA256Digest()
{
    EVP_MD_CTX_free(m_context);
}

void SHA256Digest::Update(const void* data, size_t size)
{
    if (!m_failed && size > 0 && EVP_DigestUpdate(m_context, data, size) != 1)
        m_failed = true;
}

bool SHA256Digest::Finish(Value& digest)
{
    unsigned int length = 0;
    // The length check makes sure the library delivered all 32 bytes.
    if (m_failed || EVP_DigestFinal_ex(m_context, digest.data(), &length) != 1 || length != SIZE) {
        m_failed = true;
        return false;
    }
    m_failed = true; // a finished context takes no more data
    return true;
}

VEXARESULT SHA256Digest::OfBuffer(VexaDataBuffer& buffer, uint64_t length, Value& digest)
{
    SHA256Digest context;
    // Sized for the smaller of length and one chunk, so hashing 100 bytes allocates 100 bytes.
    // Zero length gives an empty vector, skips the loop and yields the digest of nothing.
    std::vector<unsigned char> chunk(static_cast<size_t>(std::min<uint64_t>(length, SHA256_READ_CHUNK)));
    while (length > 0) {
        // For 2.5 MiB the parts are 1 MiB, 1 MiB and 0.5 MiB.
        const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(length, SHA256_READ_CHUNK));
        if (const VEXARESULT result = buffer.ReadData(chunk.data(), part); result != VEXARESULT_OK)
            return result;
        context.Update(chunk.data(), part);
        length -= part;
    }
    return context.Finish(digest) ? VEXARESULT_OK : VEXARESULT_FAILED;
}

bool SHA256Digest::OfFile(const std::wstring& path, Value& digest)
{
    VexaDataBufferFile file(path, ACCESS_MODE_READ);
    return file.IsOpen() && OfBuffer(file, file.GetSize(), digest) == VEXARESULT_OK;
}

SHA256Digest::Value SHA256Digest::OfBytes(std::string_view bytes)
{
    SHA256Digest context;
    context.Update(bytes);
    Value digest{};
    context.Finish(digest);
    return digest;
}

std::string SHA256Digest::ToHex(const Value& digest)
{
    return ToHexText(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool SHA256Digest::FromHex(std::string_view text, Value& digest)
{
    std::string bytes;
    if (!FromHexText(text, SIZE, bytes))
        return false;
    std::copy(bytes.begin(), bytes.end(), digest.begin());
    return true;
}

} // namespace VexaUtil
