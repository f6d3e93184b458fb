// The patch task: the second base of the patch worker thread. Through it the patch library reports
// progress text, and the download job loads the patch catalogue, downloads archives and publishes
// the download's progress for the front ends.
#pragma once

#include "kernel/TrustedKeys.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "net/DownloadURLCallback.h"
#include "net/PatchCatalogue.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace VexaPatch {

class MoxenPatchTask
{
public:
    // Download states.
    static constexpr uint32_t DOWNLOAD_STATE_NONE = 0;
    static constexpr uint32_t DOWNLOAD_STATE_DOWNLOADING = 1; // set by DownloadPatch
    static constexpr uint32_t DOWNLOAD_STATE_APPLYING = 3;    // set by the job before it applies a patch

    virtual ~MoxenPatchTask() = default;

    // Report sinks for progress text with a status level; the task itself drops the text.
    // Called on the thread that runs the task.
    virtual void Report(int32_t /*level*/, const std::string& /*text*/) {}
    virtual void Report(int32_t /*level*/, const std::wstring& /*text*/) {}

    // When the installation trusts publishers (TrustedKeys.h), each server's catalogue must come
    // with "patches.txt.sig" by one of them, checked over its exact bytes before it is parsed; a
    // server whose catalogue is not signed so is refused ("The patch server's catalogue is not
    // signed by a trusted publisher.", error) and skipped. With no trusted publisher, one warning
    // that patches are not verified.
    // Loads "patches.txt" of the first server (in list order, empty entries skipped) whose catalogue
    // has at least one valid record, and remembers that server. A server that cannot be reached is
    // reported ("Unable to download patch file: " + URL, info); when none succeeds, "Unable to
    // connect to any patch servers." (info) and false. `cancel` (may be null) stops the search:
    // once it answers true, no further server is tried. Worker thread.
    bool LoadCatalogue(const std::vector<std::wstring>& servers, DownloadURLCallback* cancel = nullptr);

    // The record for a source build, or null. Valid until the next LoadCatalogue.
    const PatchRecord* FindPatch(const std::string& sourceBuild) const { return m_catalogue.Find(sourceBuild); }

    // The server whose catalogue was loaded; empty when none.
    const std::wstring& GetSelectedServer() const { return m_selectedServer; }

    // Sets bytes received to 0 and the expected size to the size the server reports for the URL;
    // false (expected size 0) when it cannot be learned. Worker thread.
    bool QueryPatchSize(const std::wstring& url);

    // Downloads the URL into a new, empty file at filePath (a file of that name is replaced, never
    // resumed). `callback` (may be null) cancels the download. On failure reports "Unable to
    // download patch file: " + URL (or that the file cannot be opened) as an error and leaves the
    // file as far as it was written. Worker thread.
    bool DownloadPatch(const std::wstring& url, const std::wstring& filePath, DownloadURLCallback* callback);

    // Bytes received, expected size (0 when unknown) and the percentage of the expected size
    // received (0 when the size is unknown). Any thread; the front ends poll it during a download.
    void GetDownloadProgress(uint64_t& received, uint64_t& expected, uint32_t& percent);

    // When the catalogue was verified: true when the downloaded archive's SHA-256 is the one its
    // record states, otherwise an error message and false. Without verification always true.
    // Worker thread.
    bool CheckDownloadedArchive(const PatchRecord& record, const std::wstring& archivePath);

    uint32_t GetDownloadState() const { return m_downloadState; }
    void SetDownloadState(uint32_t state) { m_downloadState = state; }
    uint64_t GetExpectedSize() const { return m_expectedSize; }

private:
    // Checks the signature of a downloaded catalogue from `server` against the trusted keys;
    // reports a refusal. Worker thread.
    bool CheckCatalogueSignature(const VexaUtil::TrustedKeys& keys, const std::wstring& server,
                                 const VexaDataBufferMemoryDynamic& catalogue);

    PatchCatalogue m_catalogue;
    // Whether the loaded catalogue was signed by a trusted publisher, so its digests count.
    bool m_catalogueVerified = false;
    std::wstring m_selectedServer;
    // Written by the worker, read by the front ends' progress polls.
    std::atomic<uint32_t> m_downloadState{DOWNLOAD_STATE_NONE};
    std::atomic<uint64_t> m_bytesReceived{0};
    std::atomic<uint64_t> m_expectedSize{0};
    std::atomic<uint32_t> m_lastPercent{0};
};

} // namespace VexaPatch
