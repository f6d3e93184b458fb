#include "net/VexaInetInternal.h"

#include "kernel/Trace.h"
#include "net/CurlTransfer.h"

#include <array>
#include <cstdlib>
#include <mutex>

namespace VexaInetInternal {

namespace {

// The share handle serialises its parts with one lock each; libcurl asks for them from whatever
// thread runs a request.
std::array<std::mutex, CURL_LOCK_DATA_LAST> g_shareLocks;
CURLSH* g_share = nullptr;
bool g_sessionReady = false;
std::once_flag g_sessionOnce;

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*)
{
    g_shareLocks[static_cast<size_t>(data)].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void*)
{
    g_shareLocks[static_cast<size_t>(data)].unlock();
}

void OpenSession()
{
    const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) {
        VexaUtil::TraceA("VexaInetInternal::CreateInternetSession> InternetOpen failed with error %d",
                         static_cast<int>(global));
        return;
    }
    CURLSH* share = curl_share_init();
    if (share == nullptr) {
        VexaUtil::TraceA("VexaInetInternal::CreateInternetSession> InternetOpen failed with error %d",
                         static_cast<int>(CURLSHE_NOMEM));
        return;
    }
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, LockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    g_share = share;
    g_sessionReady = true;
}

const char* Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

} // namespace

bool CreateInternetSession()
{
    std::call_once(g_sessionOnce, OpenSession);
    return g_sessionReady;
}

size_t DiscardData(char*, size_t size, size_t count, void*)
{
    return size * count;
}

CURL* NewRequest()
{
    if (!CreateInternetSession())
        return nullptr;
    CURL* handle = curl_easy_init();
    if (handle == nullptr)
        return nullptr;
    curl_easy_setopt(handle, CURLOPT_SHARE, g_share);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &DiscardData);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &DiscardData);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Vexa");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_SIZE);
    // A server that stops sending is given a minute before the attempt counts as failed; the
    // progress callback still sees cancel requests meanwhile.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
    // libcurl reads the proxy variables itself (http_proxy, https_proxy, ftp_proxy, all_proxy,
    // no_proxy); the CA variables are the curl tool's, so they are read here.
    if (const char* bundle = Environment("CURL_CA_BUNDLE"))
        curl_easy_setopt(handle, CURLOPT_CAINFO, bundle);
    else if (const char* file = Environment("SSL_CERT_FILE"))
        curl_easy_setopt(handle, CURLOPT_CAINFO, file);
    if (const char* directory = Environment("SSL_CERT_DIR"))
        curl_easy_setopt(handle, CURLOPT_CAPATH, directory);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    return handle;
}

} // namespace VexaInetInternal
