// Splits arbitrary bytes as a URL, applies the defaults and builds the URL handed to libcurl. The
// parts keep the splitting rules, the result is 0 or 5 for the right reasons, and a built URL names
// exactly the host and port that were split off, as libcurl's own parser reads it back.
#include "net/ParseURL.h"
#include "net/TransferURL.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::string Part(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK)
        return {};
    std::string value(text);
    curl_free(text);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string url(reinterpret_cast<const char*>(data), size);
    std::string scheme, host, user, password, path;
    int32_t port = -1;
    const VEXARESULT result = VexaUtil::ParseURL(url, scheme, host, port, user, password, path);

    const bool invalid = host.empty() || (!password.empty() && user.empty());
    Check(result == (invalid ? VEXARESULT_INVALID_ARGUMENT : VEXARESULT_OK));
    Check(port >= 0);
    Check(host.find_first_of(":/") == std::string::npos);
    Check(user.find(':') == std::string::npos);
    for (char c : scheme)
        Check(!std::isupper(static_cast<unsigned char>(c)));
    Check(url.size() >= scheme.size() + host.size() + user.size() + password.size() + path.size());
    if (result != VEXARESULT_OK)
        return 0;

    const std::string withDefault = VexaUtil::DefaultScheme(scheme, host, port);
    Check(!withDefault.empty());
    // Other schemes are refused before any URL is built.
    if (withDefault != "http" && withDefault != "https" && withDefault != "ftp")
        return 0;
    const int32_t effectivePort = VexaUtil::DefaultPort(withDefault, port);
    const std::string target = VexaInetInternal::MakeTransferURL(withDefault, host, effectivePort, path);
    if (target.empty())
        return 0;
    CURLU* parsed = curl_url();
    Check(parsed != nullptr);
    if (curl_url_set(parsed, CURLUPART_URL, target.c_str(), 0) == CURLUE_OK) {
        Check(Part(parsed, CURLUPART_SCHEME) == withDefault);
        std::string parsedHost = Part(parsed, CURLUPART_HOST);
        for (char& c : parsedHost)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string expectedHost = host;
        for (char& c : expectedHost)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // libcurl writes numeric IPv4 forms ("127.1", "0x7f.1") out in full; the address is the same.
        const bool numeric = expectedHost.find_first_not_of("0123456789abcdefx.") == std::string::npos;
        Check(parsedHost == expectedHost || numeric);
        Check(Part(parsed, CURLUPART_PORT) == std::to_string(effectivePort));
        Check(Part(parsed, CURLUPART_USER).empty());
    }
    curl_url_cleanup(parsed);
    return 0;
}
