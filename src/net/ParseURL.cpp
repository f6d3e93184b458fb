/*
 * Splits a URL by a chain of first-occurrence splits, each working on what the previous one left,
 * and leaves parts empty where delimiters are missing. DefaultScheme works from the parsed port
 * and DefaultPort from the chosen scheme, so a URL that names only one of them gets the other.
 */
#include "net/ParseURL.h"

#include <cctype>
#include <charconv>

namespace VexaUtil {

namespace {

// Splits text at the first occurrence of delimiter: before it into head, after it into tail. Without
// the delimiter, whole decides which side gets the whole text and the other side is empty.
enum class Whole { Head, Tail };
void SplitFirst(const std::string& text, const char* delimiter, std::string& head, std::string& tail, Whole whole)
{
    // Example: splitting "a@b@c" at "@" gives head "a" and tail "b@c".
    const size_t at = text.find(delimiter);
    if (at == std::string::npos) {
        // Tail is used for "://" and "@", so a URL without them is all host, port and path; Head
        // for ":" and "/", so text without them is all user or all host.
        head = whole == Whole::Head ? text : std::string();
        tail = whole == Whole::Tail ? text : std::string();
        return;
    }
    head = text.substr(0, at);
    tail = text.substr(at + std::char_traits<char>::length(delimiter));
}

std::string Lowercase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    // Only as many characters as the prefix has are compared, so "HTTPSserver" matches "https" and
    // a shorter host cannot match.
    const std::string lower = Lowercase(text.substr(0, std::char_traits<char>::length(prefix)));
    return lower == prefix;
}

} // namespace

VEXARESULT ParseURL(const std::string& url, std::string& scheme, std::string& host, int32_t& port,
                    std::string& user, std::string& password, std::string& path)
{
    std::string rest;
    SplitFirst(url, "://", scheme, rest, Whole::Tail);
    std::string userInfo;
    std::string afterUser;
    SplitFirst(rest, "@", userInfo, afterUser, Whole::Tail);
    SplitFirst(userInfo, ":", user, password, Whole::Head);
    std::string hostAndPort;
    SplitFirst(afterUser, "/", hostAndPort, path, Whole::Head);
    std::string portText;
    SplitFirst(hostAndPort, ":", host, portText, Whole::Head);

    // A port that is not a number, or does not fit, counts as absent.
    port = 0;
    int32_t value = 0;
    const char* end = portText.data() + portText.size();
    // from_chars accepts a leading minus, so value > 0 rejects "-5" and "0"; last == end rejects
    // "80x"; "99999999999" does not fit int32_t, reports an error and leaves port 0.
    const auto [last, error] = std::from_chars(portText.data(), end, value);
    if (!portText.empty() && error == std::errc() && last == end && value > 0)
        port = value;

    // Lowercased so that "HTTP" compares equal to the lowercase names in DefaultPort.
    scheme = Lowercase(scheme);
    // Checked only after every output has been filled, so the caller sees the parts even on
    // failure.
    if (host.empty() || (!password.empty() && user.empty()))
        return VEXARESULT_INVALID_ARGUMENT;
    return VEXARESULT_OK;
}

std::string DefaultScheme(const std::string& scheme, const std::string& host, int32_t port)
{
    if (!scheme.empty())
        return scheme;
    // An explicit well-known port wins over the host's name: "ftpserver:80" becomes http.
    switch (port) {
    case 21:
        return "ftp";
    case 80:
        return "http";
    case 443:
        return "https";
    default:
        break;
    }
    if (StartsWithNoCase(host, "ftp"))
        return "ftp";
    if (StartsWithNoCase(host, "https"))
        return "https";
    return "http";
}

int32_t DefaultPort(const std::string& scheme, int32_t port)
{
    if (port != 0)
        return port;
    if (scheme == "http")
        return 80;
    if (scheme == "https")
        return 443;
    if (scheme == "ftp")
        return 21;
    // An unknown scheme keeps port 0.
    return port;
}

} // namespace VexaUtil
