// vexa-patchtool apply INSTALL_DIR PATCH_DIR_OR_ARCHIVE: runs the patch engine on an installation,
// printing every status message on a line of its own. An archive is unpacked into a fresh folder
// under the temporary directory first, and that folder is removed afterwards.
#include "CommandSupport.h"
#include "Commands.h"

#include "kernel/StatusMessage.h"
#include "patch/PatchArchive.h"
#include "patch/PatchEngine.h"
#include "platform/SystemPath.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char APPLY_USAGE[] =
    "usage: vexa-patchtool apply [--defer NAME] INSTALL_DIR PATCH_DIR_OR_ARCHIVE\n"
    "\n"
    "Applies a patch folder, or a patch archive, to the installation INSTALL_DIR, as the patcher does:\n"
    "added, deleted and patched files with backups and roll-back, then the uninstaller log. The\n"
    "applier and converter are started from INSTALL_DIR/bin. Prints every status message, one per line.\n"
    "--defer NAME: the patched file whose path contains NAME is applied last (default VexaLauncher.exe).\n";

// Status messages exactly as the engine sends them, whatever their level.
void PrintStatus(int32_t, const wchar_t* text)
{
    std::printf("%s\n", OS::ToSystemText(text).c_str());
    std::fflush(stdout);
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

    fs::path unpackDirectory;
    std::string patchFolder = patch;
    if (fs::is_regular_file(patch)) {
        const char* temp = std::getenv("TEMP");
        std::string pattern = (temp != nullptr && *temp != '\0' ? std::string(temp) : std::string("/tmp")) +
                              "/vexa-apply-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return Fail("apply", "cannot create a folder to unpack into: " + pattern);
        unpackDirectory = pattern;
        patchFolder = pattern;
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
