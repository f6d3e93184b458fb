// The transfer client's process-wide libcurl session and the settings every request shares. Used only
// by the transfer client (DownloadURL, GetURLSize, VexaFTP).
#pragma once

#include <curl/curl.h>

namespace VexaInetInternal {

// Creates the session if there is none: libcurl's global set-up (once per process) and a share
// handle for host names and TLS sessions. Safe to call from any thread, any number of times. On
// failure writes "VexaInetInternal::CreateInternetSession> InternetOpen failed with error N" and
// returns false; every request made then fails with VEXARESULT_CONNECTION_LOST.
bool CreateInternetSession();

// A new easy handle carrying the session's settings (output discarded): user agent "Vexa", the share handle, proxy from
// the environment, certificate verification with CURL_CA_BUNDLE / SSL_CERT_FILE / SSL_CERT_DIR when
// set, connect and stall timeouts, no signals. Null when the session cannot be made. The caller owns
// it (curl_easy_cleanup).
CURL* NewRequest();

// A write or header function that takes and drops everything: what a request has while nobody wants
// its output (libcurl's own default would write it to standard output).
size_t DiscardData(char* data, size_t size, size_t count, void* unused);

} // namespace VexaInetInternal
