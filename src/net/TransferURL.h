// Helpers the transfer client shares between its HTTP and FTP paths: building the URL handed to
// libcurl from the parts of ParseURL, and the pause between attempts.
#pragma once

#include "net/DownloadURLCallback.h"

#include <cstdint>
#include <string>

namespace VexaInetInternal {

// "scheme://host:port/path" for libcurl. The path keeps its percent escapes; bytes a URL cannot
// carry (controls, space, non-ASCII, quotes, angle brackets...) are escaped. Empty when the host holds
// anything but letters, digits, ".", "-" and "_", or the port is outside 1..65535, so that a host
// cannot smuggle a different target into the URL.
std::string MakeTransferURL(const std::string& scheme, const std::string& host, int32_t port,
                            const std::string& path);

// Waits one second between attempts, asking callback (may be null) every 100 ms; true when it
// answered that the transfer is cancelled.
bool PauseBetweenAttempts(DownloadURLCallback* callback);

} // namespace VexaInetInternal
