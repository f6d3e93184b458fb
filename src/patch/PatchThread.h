// The patch worker thread: checks that patching can work at all, takes the asset database, runs one
// job (repair, standalone or download) and reports everything as status messages, ending with
// "Patching completed." or "Patching aborted." and the job-ended event.
//
// Pre-checks, in order, each ending the job when it fails: write access (registry, temporary folder,
// the product's main program; box 132/134), Windows XP below service pack 3, the DirectX runtime,
// the asset database in use (box 158/159, start button enabled again), and, except in repair mode,
// 4096 MB free where the installation lives.
//
// The window makes one per start (UI thread), runs it and deletes it after it ended. The worker
// never touches the window: message boxes go through RequestMessageBox, events through
// PostWorkerEvent.
#pragma once

#include "patch/APThread.h"
#include "patch/MoxenPatchTask.h"

#include <cstdint>
#include <memory>
#include <string>

namespace VexaPatch {

struct PayloadVerification;

class PatchThread : public APThread, public MoxenPatchTask
{
public:
    static constexpr uint32_t REQUIRED_DISK_MEGABYTES = 4096;

    explicit PatchThread(JobOwner* owner);

    // Sends the text as a status message with the level (narrow text through ToWide).
    void Report(int32_t level, const std::string& text) override;
    void Report(int32_t level, const std::wstring& text) override;

    // Chooses the temporary directory (the temporary folder, or the installation directory when the
    // folder's drive has less than the requirement free) and fails when the installation's drive has
    // less than `requiredMegabytes` available. Free space that cannot be determined is reported
    // (message 242) and passes. Worker thread.
    bool CheckDiskSpace(uint32_t requiredMegabytes);

    // Where the job unpacks archives, as chosen by CheckDiskSpace.
    const std::wstring& GetTemporaryDirectory() const { return m_temporaryDirectory; }
    void SetTemporaryDirectory(const std::wstring& directory) { m_temporaryDirectory = directory; }

    // The jobs, each true for success; called on the worker thread after the pre-checks. A job that
    // this build does not have reports that and fails.
    virtual bool RunRepair();
    // Sends the announcement of every stage after lastStage up to stage, in order, and leaves
    // lastStage at stage. Worker thread (repair job).
    void AnnounceStages(uint32_t& lastStage, uint32_t stage);
    virtual bool RunStandalone();
    // `installedPatches` receives the number of patches installed.
    virtual bool RunDownload(int& installedPatches);

    // Results of UnpackAndApply.
    enum UnpackAndApplyResult : int {
        UNPACK_AND_APPLY_OK = 0,
        UNPACK_AND_APPLY_NO_FOLDER = 2, // the unpack folder could not be made
        UNPACK_AND_APPLY_FAILED = 10,   // unpacking or applying failed, or the job was cancelled
    };

    // One standalone step: extracts the current build's archive from the payload into the
    // temporary folder, unpacks and applies it, and posts the patch-installed event. False after
    // an error message (or quietly after a cancel). Worker thread.
    bool StandaloneStep();

    // Unpacks the archive into a new folder inside the temporary directory, applies it to the
    // installation while ZADHackProgressThread fills the first half of the gauge, and deletes the
    // folder. A cancel before unpacking or applying fails quietly; other failures send their
    // message. The gauge is set full on failure. Worker thread (standalone and download jobs).
    int UnpackAndApply(const std::wstring& archivePath);

    // Runs the patch engine on an unpacked patch folder, with "IsPatching" set to 1 while it works
    // and left at 1 when it fails. Worker thread.
    bool ApplyUnpackedPatch(const std::wstring& folder);

    // When publishers are trusted, checks that the payload is signed by one of them and keeps its
    // signed digests for CheckPayloadArchive; refused with an error message. With no trusted key
    // it sends one warning that patches are not verified and passes. Worker thread.
    bool CheckPayloadSignature();
    // True when nothing is verified, or when the extracted archive of `sourceBuild` is the signed
    // one for the step to `targetBuild`; otherwise an error message. Worker thread.
    bool CheckPayloadArchive(const std::string& sourceBuild, const std::string& targetBuild,
                             const std::wstring& archivePath);

protected:
    ExitCode Body() override;

private:
    // Steps up to the dispatch; true when the job succeeded.
    bool RunJob();

    std::wstring m_temporaryDirectory;
    // The checked signature of the payload; null when nothing is verified.
    std::shared_ptr<const PayloadVerification> m_payloadVerification;
};

} // namespace VexaPatch
