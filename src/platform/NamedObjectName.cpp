/*
 * Turns a Windows-style object name into one POSIX shared memory name by percent-encoding every
 * byte outside [A-Za-z0-9._-]; for example "a/b" of kind "mutex" gives "/vexa.mutex.a%2Fb".
 */
#include "platform/NamedObjectName.h"

#include <cstdint>
#include <cstdio>

namespace OS {

std::string PosixObjectName(const std::string& kind, const std::string& name)
{
    std::string encoded;
    char buffer[20];
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '.' || byte == '_' || byte == '-') {
            encoded += c;
        } else {
            std::snprintf(buffer, sizeof buffer, "%%%02X", byte);
            encoded += buffer;
        }
    }
    std::string result = "/vexa." + kind + "." + encoded;
    constexpr size_t limit = 200;
    // An over-long result keeps its first 183 characters and appends "~" and 16 hex digits of a
    // hash of the unencoded name, 17 characters in all, so the result is exactly 200 characters.
    if (result.size() > limit) {
        uint64_t hash = 14695981039346656037ull; // FNV-1a
        for (char c : name) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
        std::snprintf(buffer, sizeof buffer, "~%016llx", static_cast<unsigned long long>(hash));
        result = result.substr(0, limit - 17) + buffer;
    }
    return result;
}

} // namespace OS
