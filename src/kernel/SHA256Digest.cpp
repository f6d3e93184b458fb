#include "kernel/SHA256Digest.h"

#include "kernel/VexaDataBufferFile.h"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

namespace VexaUtil {

namespace {

// Large reads keep the digest, not the system calls, the cost of hashing a big file.
constexpr uint32_t SHA256_READ_CHUNK = 1 << 20;

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

SHA256Digest::SHA256Digest() : m_context(EVP_MD_CTX_new())
{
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
    std::vector<unsigned char> chunk(static_cast<size_t>(std::min<uint64_t>(length, SHA256_READ_CHUNK)));
    while (length > 0) {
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
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(SIZE * 2);
    for (const unsigned char byte : digest) {
        text.push_back(HEX[byte >> 4]);
        text.push_back(HEX[byte & 15]);
    }
    return text;
}

bool SHA256Digest::FromHex(std::string_view text, Value& digest)
{
    if (text.size() != SIZE * 2)
        return false;
    Value value{};
    for (size_t i = 0; i < SIZE; ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        value[i] = static_cast<unsigned char>(high << 4 | low);
    }
    digest = value;
    return true;
}

} // namespace VexaUtil
