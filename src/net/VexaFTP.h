// VexaFTP: one FTP connection to a server, used by the transfer client (DownloadURL.h) for the FTP
// scheme. Not locked: one thread at a time.
#pragma once

#include "kernel/VexaDataBuffer.h"
#include "kernel/VexaResult.h"
#include "net/DownloadURLCallback.h"

#include <cstdint>
#include <string>

class VexaFTP
{
public:
    VexaFTP();
    ~VexaFTP();
    VexaFTP(const VexaFTP&) = delete;
    VexaFTP& operator=(const VexaFTP&) = delete;

    // Connects and logs in to host (port 0 means 21) with user and password (anonymous when the user is
    // empty), passive data connections when passive is true. Closes a connection that is open first.
    // Writes "VexaFTP::Open> Connection to \"host\" failed with error N" and returns
    // VEXARESULT_CONNECTION_LOST when the server cannot be reached or refuses the login.
    VEXARESULT Open(const std::string& host, const std::string& user, const std::string& password, bool passive,
                    int32_t port = 21);
    void Close();
    bool IsOpen() const;

    // The size of the file at path (relative to the login directory) from the server's SIZE answer.
    // VEXARESULT_INVALID_STATE without an open connection; VEXARESULT_CONNECTION_LOST when the server
    // cannot tell it. size is 0 unless the result is VEXARESULT_OK.
    VEXARESULT GetFileSize(const std::string& path, uint64_t& size);

    // Downloads the file at path into destination. When destination already holds n bytes, the download
    // resumes at byte n (REST n), writing from position n; a server that refuses REST gets the file from
    // the start into a destination cut to 0. callback (may be null) is asked before every chunk;
    // cancelled -> VEXARESULT_ABORTED. maxSize, when not 0, refuses a file larger than that with
    // VEXARESULT_FAILED.
    // Results: VEXARESULT_OK, VEXARESULT_INVALID_STATE (not open), VEXARESULT_CONNECTION_LOST (any
    // failure of the transfer), VEXARESULT_ABORTED, VEXARESULT_FAILED, or the destination's own result.
    VEXARESULT GetFileAtPath(const std::string& path, VexaDataBuffer& destination, DownloadURLCallback* callback,
                             uint64_t maxSize = 0);

private:
    VEXARESULT Connect();
    std::string BaseURL() const;

    void* m_connection = nullptr; // the libcurl easy handle that keeps the control connection
    std::string m_host;
    std::string m_user;
    std::string m_password;
    int32_t m_port = 21;
    bool m_passive = true;
};
