/*
 * Keeps one FTP control connection as a libcurl easy handle and reuses that handle for every
 * request. Open stores the settings and calls Connect, which builds a fresh handle, logs in with a
 * request that transfers no body, and keeps the handle only when that succeeds. GetFileSize and
 * GetFileAtPath point the same handle at a new URL for each request, and after a connection-type
 * failure they reconnect once and try again. GetFileAtPath resumes from the destination's current
 * size, starts over from zero when the server cannot resume, and checks the announced size against
 * maxSize before the body is written.
 */
#include "net/VexaFTP.h"

#include "kernel/Trace.h"
#include "net/CurlTransfer.h"
#include "net/TransferURL.h"
#include "net/VexaInetInternal.h"

#include <charconv>

namespace {

CURL* Handle(void* connection)
{
    return static_cast<CURL*>(connection);
}

// Failures after which a fresh control connection may help.
bool IsConnectionFailure(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_PORT_FAILED:
        // Connect, send, receive, timeout and data-channel setup errors count; any other code,
        // such as CURLE_LOGIN_DENIED or CURLE_REMOTE_FILE_NOT_FOUND, returns false and is not
        // retried.
        return true;
    default:
        return false;
    }
}

// The size in a "213 <size>" reply to SIZE; false for any other line.
bool ParseSizeReply(std::string_view line, uint64_t& size)
{
    // At least one character must follow "213 ", and from_chars must consume every one of them:
    // "213 1024" gives 1024, while "213 12ab" is refused.
    if (line.size() < 5 || line.substr(0, 4) != "213 ")
        return false;
    const std::string_view digits = line.substr(4);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    return error == std::errc() && end == digits.data() + digits.size();
}

} // namespace

VexaFTP::VexaFTP() = default;

VexaFTP::~VexaFTP()
{
    Close();
}

VEXARESULT VexaFTP::Open(const std::string& host, const std::string& user, const std::string& password,
                         bool passive, int32_t port)
{
    Close();
    m_host = host;
    m_user = user;
    m_password = password;
    m_passive = passive;
    // Open(host, user, password, passive, 0) connects on 21, and 2121 stays 2121.
    m_port = port == 0 ? 21 : port;
    return Connect();
}

VEXARESULT VexaFTP::Connect()
{
    // Because the old handle is dropped first, a failed Connect leaves the object closed, so
    // IsOpen turns false and later calls return VEXARESULT_INVALID_STATE.
    Close();
    CURLcode code = CURLE_FAILED_INIT;
    const std::string url = BaseURL();
    // An empty base URL skips handle creation and reports CURLE_URL_MALFORMAT, while a null handle
    // from NewRequest leaves code at CURLE_FAILED_INIT.
    CURL* handle = url.empty() ? nullptr : VexaInetInternal::NewRequest();
    if (url.empty())
        code = CURLE_URL_MALFORMAT;
    if (handle != nullptr) {
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        if (!m_user.empty()) {
            curl_easy_setopt(handle, CURLOPT_USERNAME, m_user.c_str());
            curl_easy_setopt(handle, CURLOPT_PASSWORD, m_password.c_str());
        }
        // Passive: the server opens the data port. Active: this side listens on
        // the address of the control connection.
        curl_easy_setopt(handle, CURLOPT_FTPPORT, m_passive ? nullptr : "-");
        // PASV rather than EPSV (EPSV stays for IPv6 servers): libcurl stalls for a second after an
        // EPSV reply on a connection that an earlier transfer of this handle opened.
        curl_easy_setopt(handle, CURLOPT_FTP_USE_EPSV, 0L);
        // Logs in and stays connected: no file is named, so nothing is transferred.
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        code = curl_easy_perform(handle);
    }
    if (code != CURLE_OK) {
        VexaUtil::TraceA("VexaFTP::Open> Connection to \"%s\" failed with error %d", m_host.c_str(),
                         static_cast<int>(code));
        if (handle != nullptr)
            curl_easy_cleanup(handle);
        // An unreachable host and a refused login both end here with the same result.
        return VEXARESULT_CONNECTION_LOST;
    }
    m_connection = handle;
    return VEXARESULT_OK;
}

void VexaFTP::Close()
{
    if (m_connection != nullptr) {
        curl_easy_cleanup(Handle(m_connection));
        m_connection = nullptr;
    }
}

bool VexaFTP::IsOpen() const
{
    return m_connection != nullptr;
}

std::string VexaFTP::BaseURL() const
{
    return VexaInetInternal::MakeTransferURL("ftp", m_host, m_port, "");
}

VEXARESULT VexaFTP::GetFileSize(const std::string& path, uint64_t& size)
{
    size = 0;
    if (!IsOpen())
        return VEXARESULT_INVALID_STATE;
    const std::string url = VexaInetInternal::MakeTransferURL("ftp", m_host, m_port, path);
    CURLcode code = CURLE_OK;
    // There are at most two attempts: the second runs only after a connection-type failure, and
    // only if Connect succeeds.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0 && Connect() != VEXARESULT_OK)
            break;
        CURL* handle = Handle(m_connection);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        // The resume offset is reset because GetFileAtPath can leave a nonzero REST offset on this
        // shared handle.
        curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, curl_off_t{0});
        code = curl_easy_perform(handle);
        curl_off_t length = -1;
        if (code == CURLE_OK)
            curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // A server that answers but gives no size leaves length at -1; code is CURLE_OK, so the
        // loop breaks without a retry.
        if (code == CURLE_OK && length >= 0) {
            size = static_cast<uint64_t>(length);
            return VEXARESULT_OK;
        }
        if (!IsConnectionFailure(code))
            break;
    }
    VexaUtil::TraceA("VexaFTP::GetFileSize> no size for \"%s\" (error %d)", path.c_str(), static_cast<int>(code));
    return VEXARESULT_CONNECTION_LOST;
}

VEXARESULT VexaFTP::GetFileAtPath(const std::string& path, VexaDataBuffer& destination,
                                  DownloadURLCallback* callback, uint64_t maxSize)
{
    if (!IsOpen())
        return VEXARESULT_INVALID_STATE;
    const std::string url = VexaInetInternal::MakeTransferURL("ftp", m_host, m_port, path);
    // For example, a destination holding 4096 bytes sends REST 4096 and is written from position
    // 4096 onward.
    uint64_t resumeAt = destination.GetSize();
    // Only one reconnect is allowed per call, and restarts from zero do not use it up.
    bool reconnected = false;
    for (;;) {
        VEXARESULT result = destination.SetPosition(resumeAt);
        if (result != VEXARESULT_OK)
            return result;
        // The handle is read again on every round because a reconnect replaces m_connection.
        CURL* handle = Handle(m_connection);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        // NOBODY is cleared here because Connect and GetFileSize leave it set on this handle.
        curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resumeAt));

        CurlTransfer transfer(handle, &destination, callback, 0, maxSize);
        uint64_t announced = 0;
        bool sizeKnown = false;
        bool resumeReported = false;
        // A "213 " line gives the whole file size, and the first "350 " reply to REST during a
        // resume is traced once.
        transfer.onHeader = [&](std::string_view line) {
            uint64_t size = 0;
            if (ParseSizeReply(line, size)) {
                announced = size;
                sizeKnown = true;
            } else if (resumeAt > 0 && !resumeReported && line.substr(0, 4) == "350 ") {
                resumeReported = true;
                VexaUtil::TraceA("VexaFTP::GetFileAtPath> resuming download of \"%s\" at byte %llu.", path.c_str(),
                                 static_cast<unsigned long long>(resumeAt));
            }
        };
        transfer.onBodyStart = [&]() -> VEXARESULT {
            if (!sizeKnown) {
                curl_off_t length = -1;
                curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                if (length >= 0) {
                    // The length from libcurl is taken as the bytes still to come, so resuming at
                    // 4096 with 6000 remaining gives 10096.
                    announced = resumeAt + static_cast<uint64_t>(length);
                    sizeKnown = true;
                }
            }
            transfer.SetTotal(sizeKnown ? announced : 0);
            // maxSize is judged against the whole file, not just the remaining bytes, so a maxSize
            // of 10000 refuses the 10096 above.
            if (sizeKnown && maxSize != 0 && announced > maxSize) {
                VexaUtil::TraceA("VexaFTP::GetFileAtPath> refusing \"%s\" of %llu bytes", path.c_str(),
                                 static_cast<unsigned long long>(announced));
                return VEXARESULT_FAILED;
            }
            return VEXARESULT_OK;
        };
        const CURLcode code = transfer.Perform();
        if (code == CURLE_OK)
            return transfer.FinishWithoutBody();
        // A stop result set during the transfer is returned as it is, with no retry.
        if (transfer.StopResult() != VEXARESULT_OK)
            return transfer.StopResult();
        // The destination is truncated before starting over, and resumeAt becomes 0, so this
        // branch cannot run twice in a row.
        if (resumeAt > 0 && (code == CURLE_FTP_COULDNT_USE_REST || code == CURLE_BAD_DOWNLOAD_RESUME)) {
            // The server cannot continue (or holds less than we have): start the file again.
            VexaUtil::TraceA("VexaFTP::GetFileAtPath> unable to resume download of \"%s\" (error %d).", path.c_str(),
                             static_cast<int>(code));
            result = destination.SetSize(0);
            if (result != VEXARESULT_OK)
                return result;
            resumeAt = 0;
            continue;
        }
        // Only a failure before the body started is retried. If Connect fails, the object is left
        // closed and the loop falls through to VEXARESULT_CONNECTION_LOST.
        if (!transfer.BodyStarted() && !reconnected && IsConnectionFailure(code)) {
            reconnected = true;
            if (Connect() == VEXARESULT_OK)
                continue;
        }
        if (transfer.BodyStarted())
            VexaUtil::TraceA("InternetReadFile returned %d with actualByteCount=0", static_cast<int>(code));
        else
            VexaUtil::TraceA("FtpOpenFile returned %d.", static_cast<int>(code));
        return VEXARESULT_CONNECTION_LOST;
    }
}
