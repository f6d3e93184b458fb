// ParseURL: splits a URL into scheme, host, port, user, password and path, with the defaults that
// the transfer client applies afterwards. Pure text work; any thread.
#pragma once

#include "kernel/VexaResult.h"

#include <cstdint>
#include <string>

namespace VexaUtil {

// Splits url, always at the first occurrence of each delimiter, in this order: "://" (scheme before
// it, lowercased; empty without it), "@" (user information before it), ":" inside the user
// information (user, password), "/" (host and port before it, the path after it without that "/",
// query included), ":" inside host and port. port is the decimal value of the port text, 0 when it
// is empty or not a number.
// VEXARESULT_INVALID_ARGUMENT when the host is empty, or when there is a password but no user;
// the parts are filled in either way. Otherwise VEXARESULT_OK.
VEXARESULT ParseURL(const std::string& url, std::string& scheme, std::string& host, int32_t& port,
                    std::string& user, std::string& password, std::string& path);

// The scheme for a URL given without one: by port (21 "ftp", 80 "http", 443 "https"), else by the
// beginning of the host, letter case ignored ("ftp", "https", "http"), else "http".
// A scheme that is not empty is returned unchanged.
std::string DefaultScheme(const std::string& scheme, const std::string& host, int32_t port);

// The port for a URL given without one (port 0): "http" 80, "https" 443, "ftp" 21.
// Any other port, or an unknown scheme, is returned unchanged.
int32_t DefaultPort(const std::string& scheme, int32_t port);

} // namespace VexaUtil
