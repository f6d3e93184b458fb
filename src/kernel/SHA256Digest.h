// SHA-256 digests (through OpenSSL's EVP interface) of byte runs, data buffers and files, and their
// hexadecimal spelling.
#pragma once

#include "kernel/VexaDataBuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace VexaUtil {

class SHA256Digest
{
public:
    static constexpr size_t SIZE = 32;
    using Value = std::array<unsigned char, SIZE>;

    SHA256Digest();
    ~SHA256Digest();
    SHA256Digest(const SHA256Digest&) = delete;
    SHA256Digest& operator=(const SHA256Digest&) = delete;

    void Update(const void* data, size_t size);
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    // The digest of everything given so far; false when the library failed along the way.
    bool Finish(Value& digest);

    // The digest of `length` bytes read from the buffer's position (the position advances).
    // The first failing read's result; VEXARESULT_FAILED when the library fails.
    static VEXARESULT OfBuffer(VexaDataBuffer& buffer, uint64_t length, Value& digest);
    // The digest of a whole file; false when it cannot be opened or read.
    static bool OfFile(const std::wstring& path, Value& digest);
    static Value OfBytes(std::string_view bytes);

    // 64 lowercase hexadecimal digits, first byte first.
    static std::string ToHex(const Value& digest);
    // Reads 64 hexadecimal digits of either case; false for anything else.
    static bool FromHex(std::string_view text, Value& digest);

private:
    evp_md_ctx_st* m_context;
    bool m_failed = false;
};

} // namespace VexaUtil
