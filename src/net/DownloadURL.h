// The transfer client: fetches a URL over HTTP, HTTPS or FTP into a data buffer, and asks a server for
// the size of a URL. Built on libcurl through one process-wide session (VexaInetInternal.h): user agent
// "Vexa", proxy from the usual environment variables (http_proxy, https_proxy, ftp_proxy, all_proxy,
// no_proxy), HTTPS with certificate verification against the system's CA store (CURL_CA_BUNDLE or
// SSL_CERT_FILE name another CA file).
//
// Failed attempts are retried with a pause of one second; diagnostic lines of failures go to the trace
// (standard output), never to the user. Called on one worker thread at a time.
#pragma once

#include "kernel/VexaDataBuffer.h"
#include "kernel/VexaResult.h"
#include "net/DownloadURLCallback.h"

#include <cstdint>
#include <string>

namespace VexaUtil {

// Flags of DownloadURL.
// HTTP only: ask every cache on the way for a fresh copy (Pragma and Cache-Control no-cache).
inline constexpr uint32_t DOWNLOAD_FLAG_NO_CACHE = 1;

// Attempts of a download and of an HTTP size query; attempts of an FTP size query.
inline constexpr int DOWNLOAD_ATTEMPTS = 11;
inline constexpr int FTP_SIZE_ATTEMPTS = 5;

// Downloads url into destination, writing the received bytes at its position with WriteData in chunks of
// at most 16384 bytes. URL forms: see ParseURL; a URL without scheme gets DefaultScheme, without port
// DefaultPort.
//
// HTTP/HTTPS: up to 11 attempts. A response outside 2xx is a failed attempt (one diagnostic line with
// the status); a 4xx other than 408 and 429 ends the retries at once. A retry after part of a body
// continues with a byte range when the server answers 206, otherwise the destination goes back to where
// this call found its position and the body is fetched again (the destination is cut there), so it never
// holds a body twice.
// FTP: up to 11 attempts of VexaFTP::Open and VexaFTP::GetFileAtPath, each resuming after the bytes the
// destination already holds (the server's REST; a server that refuses it gets the file from the start).
//
// callback may be null; its IsCancelled is asked before every chunk and during the pauses; true ends the
// download with VEXARESULT_ABORTED. maxSize, when not 0, refuses a body larger than that many bytes
// (announced or received) with VEXARESULT_FAILED and no retry.
//
// Results: VEXARESULT_OK; VEXARESULT_INVALID_ARGUMENT (no host, or a password without a user);
// VEXARESULT_PROTOCOL_MISMATCH (a scheme other than ftp, http, https; nothing is connected);
// VEXARESULT_CONNECTION_LOST (any failure of the transfer: connect, TLS, status, read, timeout);
// VEXARESULT_ABORTED (cancelled); VEXARESULT_FAILED (larger than maxSize); or the destination's own
// nonzero WriteData/SetPosition/SetSize result. The result is that of the last attempt.
VEXARESULT DownloadURL(const std::string& url, VexaDataBuffer& destination, uint32_t flags,
                       DownloadURLCallback* callback, uint64_t maxSize = 0);

// Asks the server for the size of url without fetching the body: HTTP/HTTPS the Content-Length of a GET
// response (up to 11 attempts; a response outside 2xx or without Content-Length fails), FTP the SIZE
// command (up to 5 attempts). size is 0 unless the result is VEXARESULT_OK. Results as DownloadURL.
VEXARESULT GetURLSize(const std::string& url, uint64_t& size);

} // namespace VexaUtil
