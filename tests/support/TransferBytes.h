// Bytes for transfer tests: a body to serve whose every position differs, so that a body written
// twice, shifted or cut shows, and what a memory buffer received as a string.
#pragma once

#include "kernel/VexaDataBufferMemoryDynamic.h"

#include <cstdint>
#include <string>

namespace TestSupport {

inline std::string PatternBytes(size_t size, uint32_t seed = 2463534242u)
{
    std::string bytes(size, '\0');
    uint32_t state = seed;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

inline std::string Contents(const VexaDataBufferMemoryDynamic& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

} // namespace TestSupport
