// vexa-patchtool apply INSTALL_DIR PATCH_DIR_OR_ARCHIVE: runs the patch engine on an installation,
// printing every status message on a line of its own. It first takes the installation's lock (the
// patcher's exclusive database access), waiting while another patch holds it. An archive is
// unpacked into a private folder of this run under the temporary directory, removed afterwards.
#include "CommandSupport.h"
#include "Commands.h"

#include "assetdb/LockDatabaseForPatching.h"
#include "kernel/StatusMessage.h"
#include "patch/PatchArchive.h"
#include "patch/PatchEngine.h"
#include "patch/RunFolders.h"
#include "platform/SystemPath.h"
#include "platform/TemporaryFolder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char APPLY_USAGE[] =
    "usage: vexa-patchtool apply [--defer NAME] INSTALL_DIR PATCH_DIR_OR_ARCHIVE\n"
    "\n"
    "Applies a patch folder, or a patch archive, to the installation INSTALL_DIR, as the patcher does:\n"
    "added, deleted and patched files with backups and roll-back, then the uninstaller log. The\n"
    "applier and converter are started from INSTALL_DIR/bin. Prints every status message, one per line.\n"
    "Takes the installation's lock first, as the patcher does, and waits while another patch holds it;\n"
    "a step that an earlier run left unfinished is rolled back before anything else.\n"
    "--defer NAME: the patched file whose path contains NAME is applied last (default VexaLauncher.exe).\n";

// Status messages exactly as the engine sends them, whatever their level.
void PrintStatus(int32_t, const wchar_t* text)
{
    std::printf("%s\n", OS::ToSystemText(text).c_str());
    std::fflush(stdout);
}

// Takes exclusive access to the installation's asset database, as the patcher does before a step,
// waiting for another patch (or a product program) to let go of it for up to LOCK_WAIT_SECONDS.
constexpr int LOCK_WAIT_SECONDS = 600;

bool LockInstallation(const std::string& installDirectory)
{
    VexaPatch::DatabaseAccessRecord& record = VexaPatch::PatcherDatabaseAccess();
    const std::string database = (fs::path(installDirectory) / "assets.zdx").string();
    for (int attempt = 0; attempt < LOCK_WAIT_SECONDS * 5; ++attempt) {
        if (record.AttachDatabase(database, false) && record.AttachCount() == 1 && record.TakeExclusive())
            return true;
        record.DetachDatabase();
        if (attempt == 0) {
            std::printf("Waiting for the installation: another patch or a product program is using it...\n");
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

} // namespace

int RunApply(int argc, char** argv)
{
    std::wstring deferred = VexaPatch::PATCH_DEFERRED_LAUNCHER;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(APPLY_USAGE, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--defer") == 0 && i + 1 < argc)
            deferred = OS::FromSystemPath(argv[++i]);
        else
            positional.push_back(argv[i]);
    }
    if (positional.size() != 2) {
        std::fputs(
            "vexa-patchtool apply: expects [--defer NAME] INSTALL_DIR PATCH_DIR_OR_ARCHIVE (see --help)\n",
            stderr);
        return 2;
    }
    // Absolute paths: the applier runs in INSTALL_DIR/bin and gets the file paths as arguments.
    std::error_code error;
    const std::string installDirectory = fs::absolute(positional[0], error).string();
    const std::string patch = fs::absolute(positional[1], error).string();
    if (!fs::is_directory(installDirectory))
        return Fail("apply", "not a directory: " + installDirectory);

    VexaPatch::SetPatchCallbacks(nullptr, nullptr, PrintStatus);

    // One patch at a time: the lock the patcher takes, held until the process ends.
    if (!LockInstallation(installDirectory))
        return Fail("apply", "the installation is in use by a patch or a product program: " + installDirectory);
    VexaPatch::RemoveFoldersOfEndedRuns(OS::FromSystemPath(installDirectory));

    fs::path unpackDirectory;
    std::string patchFolder = patch;
    if (fs::is_regular_file(patch)) {
        // A private folder of this run (mode 0700), which the next run removes if this one is killed.
        const std::string temp = OS::TemporaryFolder();
        fs::create_directories(temp, error);
        const std::string folder = OS::MakeRunFolder(temp);
        if (folder.empty())
            return Fail("apply", "cannot create a folder to unpack into in " + temp);
        unpackDirectory = folder;
        patchFolder = folder;
        if (!VexaPatch::UnpackPatchArchive(OS::FromSystemPath(patch), OS::FromSystemPath(patchFolder))) {
            PrintStatus(VexaPatch::StatusError, L"Failed to extract the patch archive.");
            std::error_code error;
            fs::remove_all(unpackDirectory, error);
            return Fail("apply", "the archive could not be unpacked: " + patch);
        }
    } else if (!fs::is_directory(patch)) {
        return Fail("apply", "neither a patch folder nor an archive: " + patch);
    }

    const bool applied =
        VexaPatch::ApplyPatch(OS::FromSystemPath(installDirectory), OS::FromSystemPath(patchFolder), deferred);
    if (!unpackDirectory.empty()) {
        std::error_code error;
        fs::remove_all(unpackDirectory, error);
    }
    VexaPatch::SetPatchCallbacks(nullptr, nullptr, nullptr);
    if (applied)
        return 0;
    switch (VexaPatch::LastPatchOutcome()) {
    case VexaPatch::PatchOutcome::NothingChanged:
        return Fail("apply", "the patch was not applied; the installation was not changed");
    case VexaPatch::PatchOutcome::RollBackIncomplete:
        return Fail("apply", "the patch was not applied, and the installation could not be rolled back "
                             "completely (see the messages above)");
    default:
        return Fail("apply", "the patch was not applied; the installation was rolled back");
    }
}
