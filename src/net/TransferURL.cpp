/*
 * Builds the URL handed to libcurl and paces retries between attempts. Invalid hosts or ports give
 * an empty string, and path bytes are percent-escaped. The pause sleeps in short slices so that a
 * cancelling callback is noticed quickly.
 */
#include "net/TransferURL.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace VexaInetInternal {

namespace {

bool IsHostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

bool NeedsEscape(unsigned char c)
{
    // Controls, space, DEL and every byte above 0x7F are escaped. '%' and '/' pass through
    // unchanged, so escapes already in the path and its separators survive.
    if (c <= 0x20 || c >= 0x7F)
        return true;
    switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
        return true;
    default:
        return false;
    }
}

} // namespace

std::string MakeTransferURL(const std::string& scheme, const std::string& host, int32_t port,
                            const std::string& path)
{
    if (host.empty() || port < 1 || port > 65535)
        return {};
    for (char c : host) {
        if (!IsHostCharacter(c))
            return {};
    }
    std::string url = scheme + "://" + host + ":" + std::to_string(port) + "/";
    for (char c : path) {
        // The cast to unsigned makes bytes above 0x7F print as two hex digits; "x y" becomes
        // "x%20y". Four chars hold "%XX" plus the terminator.
        const auto byte = static_cast<unsigned char>(c);
        if (NeedsEscape(byte)) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            url += escaped;
        } else {
            url += c;
        }
    }
    return url;
}

bool PauseBetweenAttempts(DownloadURLCallback* callback)
{
    // Ten slices of 100 ms. Cancellation is checked before each slice and after the last one, so
    // it is seen within about 100 ms.
    for (int slice = 0; slice < 10; ++slice) {
        if (callback != nullptr && callback->IsCancelled())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return callback != nullptr && callback->IsCancelled();
}

} // namespace VexaInetInternal
