#include "net/CurlTransfer.h"

#include "kernel/Trace.h"
#include "net/VexaInetInternal.h"

#include <algorithm>

CurlTransfer::CurlTransfer(CURL* handle, VexaDataBuffer* destination, DownloadURLCallback* callback,
                           uint64_t progressBase, uint64_t maxSize)
    : m_handle(handle), m_destination(destination), m_callback(callback), m_progressBase(progressBase),
      m_maxSize(maxSize)
{
}

CURLcode CurlTransfer::Perform()
{
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &CurlTransfer::WriteBody);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, &CurlTransfer::WriteHeader);
    curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, this);
    // The progress callback runs at least once a second even while nothing arrives, so a cancel
    // request is seen during a stalled transfer too.
    curl_easy_setopt(m_handle, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::Progress);
    curl_easy_setopt(m_handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, m_callback != nullptr ? 0L : 1L);
    const CURLcode code = curl_easy_perform(m_handle);
    // The handle outlives this object (an FTP connection keeps it): leave no pointer to it behind.
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &VexaInetInternal::DiscardData);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, &VexaInetInternal::DiscardData);
    curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(m_handle, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(m_handle, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, 1L);
    return code;
}

VEXARESULT CurlTransfer::FinishWithoutBody()
{
    if (m_bodyStarted)
        return VEXARESULT_OK;
    m_bodyStarted = true;
    return onBodyStart ? onBodyStart() : VEXARESULT_OK;
}

bool CurlTransfer::Cancelled()
{
    if (m_callback == nullptr || !m_callback->IsCancelled())
        return false;
    m_stopResult = VEXARESULT_ABORTED;
    return true;
}

size_t CurlTransfer::WriteBody(char* data, size_t size, size_t count, void* self)
{
    return static_cast<CurlTransfer*>(self)->Write(data, size * count);
}

size_t CurlTransfer::Write(const char* data, size_t length)
{
    // Any return other than length makes libcurl stop with CURLE_WRITE_ERROR.
    constexpr size_t stop = 0;
    if (length == 0)
        return 0;
    if (!m_bodyStarted) {
        if (Cancelled())
            return stop;
        m_bodyStarted = true;
        if (onBodyStart) {
            m_stopResult = onBodyStart();
            if (m_stopResult != VEXARESULT_OK)
                return stop;
        }
        if (m_destination == nullptr)
            return stop;
    }
    // libcurl receives into a larger buffer (fewer system calls); the destination still gets the
    // body in chunks of at most TRANSFER_CHUNK bytes, each after a look at the cancel request.
    for (size_t offset = 0; offset < length; offset += TRANSFER_CHUNK) {
        const auto chunk = static_cast<uint32_t>(std::min(TRANSFER_CHUNK, length - offset));
        if (Cancelled())
            return stop;
        const uint64_t position = m_destination->GetPosition();
        const uint64_t received = position > m_progressBase ? position - m_progressBase : 0;
        if (m_maxSize != 0 && received + chunk > m_maxSize) {
            VexaUtil::TraceA("DownloadURL> refusing a body larger than %llu bytes",
                             static_cast<unsigned long long>(m_maxSize));
            m_stopResult = VEXARESULT_FAILED;
            return stop;
        }
        const VEXARESULT written = m_destination->WriteData(data + offset, chunk);
        if (written != VEXARESULT_OK) {
            VexaUtil::TraceA("WriteData returned %d", static_cast<int>(written));
            m_stopResult = written;
            return stop;
        }
        if (m_callback != nullptr)
            m_callback->OnProgress(received + chunk, m_total);
    }
    return length;
}

size_t CurlTransfer::WriteHeader(char* data, size_t size, size_t count, void* self)
{
    auto* transfer = static_cast<CurlTransfer*>(self);
    const size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (transfer->onHeader)
        transfer->onHeader(line);
    return length;
}

int CurlTransfer::Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Nonzero aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
    return static_cast<CurlTransfer*>(self)->Cancelled() ? 1 : 0;
}
