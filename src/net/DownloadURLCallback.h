// DownloadURLCallback: how a caller of the transfer client cancels a transfer and, if it wants to,
// watches its progress.
#pragma once

#include <cstdint>

class DownloadURLCallback
{
public:
    virtual ~DownloadURLCallback() = default;

    // Asked before every chunk of a body is read and during the pauses between attempts (at least
    // once a second); true ends the transfer with VEXARESULT_ABORTED and stops the retries.
    // Called on the thread that runs the transfer.
    virtual bool IsCancelled() = 0;

    // Told after every chunk written to the destination. received: the bytes of the file the
    // destination holds so far: over HTTP counted from the position where the download started, over
    // FTP from the destination's start (FTP resumes after what the destination already holds). total:
    // the size the server announced for the whole file, 0 while unknown. received goes back when a
    // retry has to start the body again. Called on the thread that runs the transfer.
    virtual void OnProgress(uint64_t received, uint64_t total)
    {
        (void)received;
        (void)total;
    }
};
