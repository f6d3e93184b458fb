/*
 * Downloads a URL into a data buffer, or queries its size, over HTTP, HTTPS or FTP, with up to
 * DOWNLOAD_ATTEMPTS tries and a pause between them. DownloadURL splits the URL, hands ftp to
 * DownloadFTP, and otherwise runs DownloadHTTPOnce until an attempt reports a final outcome or the
 * caller cancels. Each HTTP attempt resumes with a Range request for the bytes earlier attempts
 * kept; its body-start hook reads the status and the Content-Range line to decide whether to
 * append to them or rewind to the start position. GetURLSize loops the same way over
 * QueryHTTPSizeOnce, or over VexaFTP's size query.
 */
#include "net/DownloadURL.h"

#include "kernel/Trace.h"
#include "net/CurlTransfer.h"
#include "net/ParseURL.h"
#include "net/TransferURL.h"
#include "net/VexaFTP.h"
#include "net/VexaInetInternal.h"

#include <charconv>
#include <memory>

namespace VexaUtil {

namespace {

struct URLParts
{
    std::string scheme;
    std::string host;
    int32_t port = 0;
    std::string user;
    std::string password;
    std::string path;
};

VEXARESULT SplitURL(const std::string& url, URLParts& parts)
{
    const VEXARESULT result =
        ParseURL(url, parts.scheme, parts.host, parts.port, parts.user, parts.password, parts.path);
    // The scheme is replaced even when parsing failed, but the parse result is what the caller
    // sees.
    parts.scheme = DefaultScheme(parts.scheme, parts.host, parts.port);
    return result;
}

// One attempt's outcome: its result, and whether another attempt could change it.
struct Attempt
{
    VEXARESULT result = VEXARESULT_OK;
    // True when another attempt would give the same result, which stops the retry loop.
    bool final = false;
};

struct RequestDeleter
{
    // Request owns the easy handle, so every return path from an attempt cleans it up.
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Request = std::unique_ptr<CURL, RequestDeleter>;

// Failures that happen before anything was sent: the server, proxy or TLS peer could not be reached
// or trusted.
bool IsConnectFailure(CURLcode code)
{
    // Only picks the trace line; whether to retry does not depend on it.
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return true;
    default:
        return false;
    }
}

// A status that repeating the request will not change: a client error other than "request timeout"
// (408) and "too many requests" (429).
bool IsFinalStatus(long status)
{
    // For example, 404 is final, while 408, 429 and any 5xx status are retried.
    return status >= 400 && status < 500 && status != 408 && status != 429;
}

// A GET of the URL with the session's settings, or null (with the failure line written).
Request OpenRequest(const URLParts& parts, const std::string& url, uint32_t flags, curl_slist*& headers)
{
    const std::string target = VexaInetInternal::MakeTransferURL(parts.scheme, parts.host,
                                                                  DefaultPort(parts.scheme, parts.port), parts.path);
    // An empty target means the parts could not form a URL; it is traced as a malformed URL.
    if (target.empty()) {
        TraceA("InternetConnect returned %d for url %s", static_cast<int>(CURLE_URL_MALFORMAT), url.c_str());
        return nullptr;
    }
    Request request(VexaInetInternal::NewRequest());
    if (!request) {
        TraceA("HttpOpenRequest returned %d for url %s", static_cast<int>(CURLE_FAILED_INIT), url.c_str());
        return nullptr;
    }
    CURL* handle = request.get();
    curl_easy_setopt(handle, CURLOPT_URL, target.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    if (!parts.user.empty()) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, parts.user.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, parts.password.c_str());
    }
    // The caller owns the list it gets back and must keep it alive while the handle is in use,
    // because libcurl keeps the list pointer rather than a copy; it stays null when no headers
    // were added.
    headers = nullptr;
    if ((flags & DOWNLOAD_FLAG_NO_CACHE) != 0) {
        headers = curl_slist_append(headers, "Pragma: no-cache");
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    }
    return request;
}

// The diagnostic line of a request that libcurl ended with code.
void TraceRequestFailure(CURLcode code, bool bodyStarted, const std::string& url)
{
    // A connect failure means nothing was exchanged; otherwise the body flag separates a failed
    // request from a failed read.
    if (IsConnectFailure(code))
        TraceA("InternetConnect returned %d for url %s", static_cast<int>(code), url.c_str());
    else if (!bodyStarted)
        TraceA("HttpSendRequest returned %d", static_cast<int>(code));
    else
        TraceA("InternetReadFile returned %d with actualByteCount=0", static_cast<int>(code));
}

long ResponseStatus(CURL* handle)
{
    long status = 0;
    // status stays 0 when no response arrived.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// The first byte of a "Content-Range: bytes FIRST-LAST/TOTAL" header line; false for other lines.
bool ParseContentRangeStart(std::string_view line, uint64_t& first)
{
    constexpr std::string_view name = "content-range:";
    if (line.size() < name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = line[i];
        // ASCII letters are lowered one by one, so "Content-Range:" and "content-range:" both
        // match.
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != name[i])
            return false;
    }
    std::string_view value = line.substr(name.size());
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    if (value.substr(0, 6) != "bytes ")
        return false;
    value.remove_prefix(6);
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), first);
    return error == std::errc() && end != value.data() + value.size() && *end == '-';
}

// Puts the destination back to where the download started, dropping what the attempts wrote.
VEXARESULT RewindDestination(VexaDataBuffer& destination, uint64_t start)
{
    // When SetPosition fails, nothing is truncated and its failure is returned.
    VEXARESULT result = destination.SetPosition(start);
    if (result == VEXARESULT_OK && destination.GetSize() > start) {
        result = destination.SetSize(start);
        // A buffer of fixed size keeps its bytes; the new body overwrites them from start.
        if (result == VEXARESULT_NOT_PERMITTED || result == VEXARESULT_NOT_SUPPORTED)
            result = VEXARESULT_OK;
    }
    return result;
}

// One HTTP or HTTPS download attempt into destination, which started the whole download at start and
// now holds the bytes that earlier attempts kept after it.
Attempt DownloadHTTPOnce(const URLParts& parts, const std::string& url, VexaDataBuffer& destination, uint64_t start,
                         uint32_t flags, DownloadURLCallback* callback, uint64_t maxSize)
{
    curl_slist* headers = nullptr;
    Request request = OpenRequest(parts, url, flags, headers);
    if (!request)
        return {VEXARESULT_CONNECTION_LOST, false};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);
    CURL* handle = request.get();

    // With start 100 and the position at 600, kept is 500 and the request asks for range "500-".
    const uint64_t kept = destination.GetPosition() > start ? destination.GetPosition() - start : 0;
    const std::string range = std::to_string(kept) + "-";
    if (kept > 0)
        curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());

    CurlTransfer transfer(handle, &destination, callback, start, maxSize);
    bool rangeSeen = false;
    uint64_t rangeStart = 0;
    long failedStatus = 0;
    // A Content-Range line counts only inside the last response of a redirect chain, because each
    // status line clears rangeSeen.
    transfer.onHeader = [&](std::string_view line) {
        // Each response of a redirect chain starts with its status line.
        if (line.substr(0, 5) == "HTTP/")
            rangeSeen = false;
        else if (ParseContentRangeStart(line, rangeStart))
            rangeSeen = true;
    };
    transfer.onBodyStart = [&]() -> VEXARESULT {
        const long status = ResponseStatus(handle);
        // Appending is right only for a 206 whose range starts exactly at the kept byte count, as
        // requested.
        const bool continues = kept > 0 && status == 206 && rangeSeen && rangeStart == kept;
        // A 206 that cannot be appended is refused here and rewound after Perform, so its partial
        // bytes never reach the buffer.
        if (status < 200 || status > 299 || (status == 206 && !continues)) {
            failedStatus = status;
            return VEXARESULT_CONNECTION_LOST;
        }
        // A 200 after a range request carries the whole body again, so the kept bytes are dropped
        // first.
        if (!continues) {
            const VEXARESULT rewound = RewindDestination(destination, start);
            if (rewound != VEXARESULT_OK)
                return rewound;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0) {
            // Continuing with kept 500 and Content-Length 500 gives total 1000, counted from start
            // just like progress.
            const uint64_t total = (continues ? kept : 0) + static_cast<uint64_t>(length);
            transfer.SetTotal(total);
            // An announced size over the limit is refused before any body byte is written;
            // CurlTransfer still enforces the limit for bodies without a length.
            if (maxSize != 0 && total > maxSize) {
                TraceA("DownloadURL> refusing %llu bytes from url %s", static_cast<unsigned long long>(total),
                       url.c_str());
                return VEXARESULT_FAILED;
            }
        }
        return VEXARESULT_OK;
    };
    const CURLcode code = transfer.Perform();
    VEXARESULT result = transfer.StopResult();
    // A transfer that succeeded without a body still gets its status check through onBodyStart.
    if (code == CURLE_OK)
        result = transfer.FinishWithoutBody();

    // A refused status is handled first, since the transfer's stop result then only reflects the
    // refusal.
    if (failedStatus != 0) {
        TraceA("HTTP status %ld for url %s", failedStatus, url.c_str());
        // After the rewind the next attempt has kept 0 and asks for the whole body; only a failing
        // rewind makes this final.
        if (failedStatus == 416 && kept > 0) {
            // The server cannot serve what is left: the next attempt fetches the whole body.
            const VEXARESULT rewound = RewindDestination(destination, start);
            return {rewound != VEXARESULT_OK ? rewound : VEXARESULT_CONNECTION_LOST, rewound != VEXARESULT_OK};
        }
        if (failedStatus == 206) {
            const VEXARESULT rewound = RewindDestination(destination, start);
            return {rewound != VEXARESULT_OK ? rewound : VEXARESULT_CONNECTION_LOST, rewound != VEXARESULT_OK};
        }
        return {VEXARESULT_CONNECTION_LOST, IsFinalStatus(failedStatus)};
    }
    // Cancel, refused size, a failing destination or a failing rewind: retrying would not change
    // them.
    if (result != VEXARESULT_OK)
        return {result, true};
    if (code != CURLE_OK) {
        TraceRequestFailure(code, transfer.BodyStarted(), url);
        // Bytes written so far stay in the destination, so the next attempt resumes after them.
        return {VEXARESULT_CONNECTION_LOST, false};
    }
    return {VEXARESULT_OK, true};
}

// One size query: the Content-Length of a GET response, the body left unread.
Attempt QueryHTTPSizeOnce(const URLParts& parts, const std::string& url, uint64_t& size)
{
    curl_slist* headers = nullptr;
    Request request = OpenRequest(parts, url, 0, headers);
    if (!request)
        return {VEXARESULT_CONNECTION_LOST, false};
    CURL* handle = request.get();
    // With no destination, Write stops at the first body byte, so the request returns once the
    // headers are in.
    CurlTransfer transfer(handle, nullptr, nullptr, 0, 0);
    const CURLcode code = transfer.Perform();
    // Without a destination the transfer stops at the body on purpose.
    if (code != CURLE_OK && !transfer.BodyStarted()) {
        TraceRequestFailure(code, false, url);
        return {VEXARESULT_CONNECTION_LOST, false};
    }
    const long status = ResponseStatus(handle);
    if (status < 200 || status > 299) {
        TraceA("HTTP status %ld for url %s", status, url.c_str());
        return {VEXARESULT_CONNECTION_LOST, IsFinalStatus(status)};
    }
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0) {
        // The server answered and announced no length; asking again will not change that.
        TraceA("HttpQueryInfo returned %d", static_cast<int>(length));
        return {VEXARESULT_CONNECTION_LOST, true};
    }
    size = static_cast<uint64_t>(length);
    return {VEXARESULT_OK, true};
}

// Every attempt opens the connection again, and the connection is closed once, after the loop.
VEXARESULT DownloadFTP(const URLParts& parts, VexaDataBuffer& destination, DownloadURLCallback* callback,
                       uint64_t maxSize)
{
    VexaFTP ftp;
    VEXARESULT result = VEXARESULT_CONNECTION_LOST;
    for (int attempt = 0; attempt < DOWNLOAD_ATTEMPTS; ++attempt) {
        // A true result from the pause means the caller cancelled while waiting.
        if (attempt > 0 && VexaInetInternal::PauseBetweenAttempts(callback))
            return VEXARESULT_ABORTED;
        result = ftp.Open(parts.host, parts.user, parts.password, true, parts.port);
        // A failed open is retried; if every attempt fails this way, the last open result is
        // returned.
        if (result != VEXARESULT_OK)
            continue;
        result = ftp.GetFileAtPath(parts.path, destination, callback, maxSize);
        // Transfer failures are worth another attempt; a cancel, a refused size or a failing
        // destination are not.
        if (result != VEXARESULT_CONNECTION_LOST)
            break;
        if (callback != nullptr && callback->IsCancelled())
            return VEXARESULT_ABORTED;
    }
    ftp.Close();
    return result;
}

} // namespace

VEXARESULT DownloadURL(const std::string& url, VexaDataBuffer& destination, uint32_t flags,
                       DownloadURLCallback* callback, uint64_t maxSize)
{
    URLParts parts;
    const VEXARESULT parsed = SplitURL(url, parts);
    if (parsed != VEXARESULT_OK)
        return parsed;
    if (parts.scheme == "ftp")
        return DownloadFTP(parts, destination, callback, maxSize);
    if (parts.scheme != "http" && parts.scheme != "https")
        return VEXARESULT_PROTOCOL_MISMATCH;

    // Recorded once, so every attempt measures its kept bytes and its rewind from the same
    // position.
    const uint64_t start = destination.GetPosition();
    Attempt attempt;
    for (int number = 0; number < DOWNLOAD_ATTEMPTS; ++number) {
        if (number > 0 && VexaInetInternal::PauseBetweenAttempts(callback))
            return VEXARESULT_ABORTED;
        attempt = DownloadHTTPOnce(parts, url, destination, start, flags, callback, maxSize);
        if (attempt.final)
            break;
        if (callback != nullptr && callback->IsCancelled())
            return VEXARESULT_ABORTED;
    }
    // After the last attempt this is the last attempt's result, final or not.
    return attempt.result;
}

VEXARESULT GetURLSize(const std::string& url, uint64_t& size)
{
    // Reset first, so a failed query never leaves an earlier value in size.
    size = 0;
    URLParts parts;
    const VEXARESULT parsed = SplitURL(url, parts);
    if (parsed != VEXARESULT_OK)
        return parsed;
    if (parts.scheme == "ftp") {
        VexaFTP ftp;
        VEXARESULT result = VEXARESULT_CONNECTION_LOST;
        for (int attempt = 0; attempt < FTP_SIZE_ATTEMPTS; ++attempt) {
            // No callback here, so the pause cannot be cancelled and its result is ignored.
            if (attempt > 0)
                VexaInetInternal::PauseBetweenAttempts(nullptr);
            result = ftp.Open(parts.host, parts.user, parts.password, true, parts.port);
            if (result == VEXARESULT_OK)
                result = ftp.GetFileSize(parts.path, size);
            if (result == VEXARESULT_OK)
                break;
        }
        return result;
    }
    if (parts.scheme != "http" && parts.scheme != "https")
        return VEXARESULT_PROTOCOL_MISMATCH;
    Attempt attempt;
    for (int number = 0; number < DOWNLOAD_ATTEMPTS; ++number) {
        if (number > 0)
            VexaInetInternal::PauseBetweenAttempts(nullptr);
        attempt = QueryHTTPSizeOnce(parts, url, size);
        if (attempt.final)
            break;
    }
    // A failing HTTP query leaves size 0 even if an earlier attempt had set it.
    if (attempt.result != VEXARESULT_OK)
        size = 0;
    return attempt.result;
}

} // namespace VexaUtil
