// CurlTransfer: one libcurl transfer whose body goes chunk by chunk straight into a data buffer, with
// the cancel, progress and size-limit rules of the transfer client. Used by DownloadURL and VexaFTP.
#pragma once

#include "kernel/VexaDataBuffer.h"
#include "kernel/VexaResult.h"
#include "net/DownloadURLCallback.h"

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <string_view>

// The most that one WriteData call of a body carries.
inline constexpr size_t TRANSFER_CHUNK = 16384;
// What libcurl receives at once (the curl tool's own size); it is handed on in chunks.
inline constexpr long RECEIVE_BUFFER_SIZE = 102400;

class CurlTransfer
{
public:
    // destination may be null for a transfer whose body is not wanted (a size query): the transfer
    // then stops at the first byte of the body. progressBase is the destination position that counts
    // as 0 bytes received for the callback's OnProgress. maxSize (0: none) bounds the bytes that the
    // destination may hold past progressBase.
    CurlTransfer(CURL* handle, VexaDataBuffer* destination, DownloadURLCallback* callback, uint64_t progressBase,
                 uint64_t maxSize);
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Called once, before the first byte of the body is written, or after a transfer that ended
    // without a body when it has not been called yet. A nonzero result stops the transfer; that
    // result is what Result() reports.
    std::function<VEXARESULT()> onBodyStart;
    // Every header line (HTTP) or server response line (FTP), without its line end.
    std::function<void(std::string_view line)> onHeader;

    // Runs the transfer with the handle's options plus this object's callbacks.
    CURLcode Perform();

    // What stopped the transfer, when it was this side: cancelled (VEXARESULT_ABORTED), too large
    // (VEXARESULT_FAILED), the destination's WriteData result, or onBodyStart's result. 0 otherwise.
    VEXARESULT StopResult() const { return m_stopResult; }
    bool BodyStarted() const { return m_bodyStarted; }
    // The total size announced for the whole file (progressBase included), 0 while unknown.
    uint64_t Total() const { return m_total; }
    void SetTotal(uint64_t total) { m_total = total; }

    // Gives onBodyStart its call when the transfer ended without a body.
    VEXARESULT FinishWithoutBody();

private:
    static size_t WriteBody(char* data, size_t size, size_t count, void* self);
    static size_t WriteHeader(char* data, size_t size, size_t count, void* self);
    static int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    size_t Write(const char* data, size_t length);
    bool Cancelled();

    CURL* m_handle;
    VexaDataBuffer* m_destination;
    DownloadURLCallback* m_callback;
    uint64_t m_progressBase;
    uint64_t m_maxSize;
    uint64_t m_total = 0;
    bool m_bodyStarted = false;
    VEXARESULT m_stopResult = VEXARESULT_OK;
};
