/*
 * Carries the task's download side. LoadCatalogue walks the server list until one catalogue
 * downloads, passes the signature check when keys are enforced, and parses. QueryPatchSize and
 * DownloadPatch then fill the atomic counters that GetDownloadProgress reads from other threads.
 * ProgressCounter sits between the transfer and the caller's callback, so the byte count moves
 * even when the caller passes none. m_catalogueVerified, set here, later decides whether
 * downloaded archives are hashed.
 */
#include "patch/MoxenPatchTask.h"

#include "kernel/FileUtil.h"
#include "kernel/StatusMessage.h"
#include "kernel/TextConversion.h"
#include "kernel/VexaDataBufferFile.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "net/DownloadURL.h"
#include "patch/SignatureMessages.h"

namespace VexaPatch {

namespace {

// Passes the caller's cancel request on and counts what the transfer has placed in the file.
class ProgressCounter : public DownloadURLCallback
{
public:
    ProgressCounter(DownloadURLCallback* inner, std::atomic<uint64_t>& received)
        : m_inner(inner), m_received(received)
    {
    }

    // With no caller callback the transfer is never cancelled.
    bool IsCancelled() override { return m_inner != nullptr && m_inner->IsCancelled(); }

    void OnProgress(uint64_t received, uint64_t total) override
    {
        // An atomic store, so front-end polls see the count while the transfer is still running.
        m_received = received;
        if (m_inner != nullptr)
            m_inner->OnProgress(received, total);
    }

private:
    DownloadURLCallback* m_inner;
    std::atomic<uint64_t>& m_received;
};

} // namespace

bool MoxenPatchTask::LoadCatalogue(const std::vector<std::wstring>& servers, DownloadURLCallback* cancel)
{
    VexaUtil::TrustedKeys keys;
    keys.Load(VexaUtil::TrustedKeys::DefaultFolder());
    // Warned once per call, before any server is tried.
    if (!keys.IsEnforced())
        Report(StatusWarning, std::wstring(MSG_PATCHES_NOT_VERIFIED));
    // Cleared first, so a search that finds nothing leaves archive digest checks off.
    m_catalogueVerified = false;
    for (const std::wstring& server : servers) {
        if (server.empty())
            continue;
        // Checked between servers; the same callback also goes to DownloadURL, so a running
        // transfer can stop too.
        if (cancel != nullptr && cancel->IsCancelled())
            break;
        const std::wstring url = VexaUtil::JoinPath(server, VexaUtil::ToWide(PatchCatalogue::FILE_NAME));
        VexaDataBufferMemoryDynamic buffer;
        const VEXARESULT result = VexaUtil::DownloadURL(VexaUtil::ToNarrow(url), buffer, VexaUtil::DOWNLOAD_FLAG_NO_CACHE,
                                                        cancel, PatchCatalogue::MAX_CATALOGUE_SIZE);
        if (result != VEXARESULT_OK) {
            Report(StatusInfo, L"Unable to download patch file: " + url);
            continue;
        }
        // The signature is checked over the exact downloaded bytes before parsing; the refusal is
        // reported inside the check.
        if (keys.IsEnforced() && !CheckCatalogueSignature(keys, server, buffer))
            continue;
        // Rewinds so that parsing starts at the first downloaded byte.
        buffer.SetPosition(0);
        PatchCatalogue catalogue;
        // A catalogue that does not parse makes the loop move on to the next server.
        if (catalogue.Parse(buffer, server)) {
            m_catalogue = std::move(catalogue);
            m_selectedServer = server;
            // True only with enforced keys, so stated digests count only for a signed catalogue.
            m_catalogueVerified = keys.IsEnforced();
            return true;
        }
    }
    // Reached when every server failed or the cancel callback stopped the search.
    Report(StatusInfo, std::wstring(L"Unable to connect to any patch servers."));
    m_selectedServer.clear();
    return false;
}

bool MoxenPatchTask::QueryPatchSize(const std::wstring& url)
{
    // Reset first, so a poll between this call and the download shows 0 of the new size.
    m_bytesReceived = 0;
    uint64_t size = 0;
    if (VexaUtil::GetURLSize(VexaUtil::ToNarrow(url), size) != VEXARESULT_OK) {
        m_expectedSize = 0;
        return false;
    }
    m_expectedSize = size;
    return true;
}

bool MoxenPatchTask::DownloadPatch(const std::wstring& url, const std::wstring& filePath,
                                   DownloadURLCallback* callback)
{
    m_downloadState = DOWNLOAD_STATE_DOWNLOADING;
    m_bytesReceived = 0;

    // An older file of the same name would set the resume point of the first attempt (or keep its
    // tail): every download starts from an empty file of its own.
    VexaUtil::DeleteFile(filePath);
    VexaDataBufferFile file(filePath, ACCESS_MODE_CREATE);
    if (!file.IsOpen()) {
        Report(StatusError, L"Unable to open the patch file for writing: " + filePath);
        return false;
    }
    // The counter stores each progress value into m_bytesReceived during the transfer.
    ProgressCounter counter(callback, m_bytesReceived);
    if (VexaUtil::DownloadURL(VexaUtil::ToNarrow(url), file, 0, &counter) != VEXARESULT_OK) {
        Report(StatusError, L"Unable to download patch file: " + url);
        return false;
    }
    file.Flush();
    // After the flush, the file's size replaces the last value reported during the transfer.
    m_bytesReceived = file.GetSize();
    return true;
}

void MoxenPatchTask::GetDownloadProgress(uint64_t& received, uint64_t& expected, uint32_t& percent)
{
    received = m_bytesReceived;
    expected = m_expectedSize;
    // For example, 512 bytes of 2048 gives 25; an expected size of 0 gives 0 rather than dividing
    // by zero.
    percent = expected == 0 ? 0 : static_cast<uint32_t>(received * 100 / expected);
    m_lastPercent = percent;
}

} // namespace VexaPatch
