// pack and unpack: patch folders to patch archives and back.
#include "CommandSupport.h"
#include "Commands.h"

#include "kernel/FileUtil.h"
#include "kernel/StatusMessage.h"
#include "patch/PatchArchive.h"
#include "patch/PatchArchiveWriter.h"
#include "platform/SystemPath.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char PACK_HELP[] =
    "usage: vexa-patchtool pack PATCH_DIR ARCHIVE\n"
    "\n"
    "Packs the patch folder PATCH_DIR (addedFiles.txt, deletedFiles.txt, patchedFiles.txt and the\n"
    "data folder) into the patch archive ARCHIVE. Items are stored in name order, each directory\n"
    "before its contents, with names such as .\\data\\Builtin\\route-diff.ka. A file name must\n"
    "contain \".\" and a directory name must not, since the archive tells them apart by that.\n";

const char UNPACK_HELP[] =
    "usage: vexa-patchtool unpack ARCHIVE DIR\n"
    "\n"
    "Unpacks the patch archive ARCHIVE into DIR (created when missing), as the patcher does.\n"
    "Items whose names would leave DIR are refused.\n";

// Holds the text of the most recent error-level status reported while unpacking.
// UnpackPatchArchive returns only a bool, so RunUnpack reads its message from here. Nothing in
// this file clears it.
std::wstring g_lastError;

void RememberError(int32_t level, const wchar_t* text)
{
    // Lower levels are dropped, so a later error overwrites an earlier one and only the last error
    // is kept.
    if (level == VexaPatch::StatusError)
        g_lastError = text;
}

} // namespace

int RunPack(int argc, char** argv)
{
    if (WantsHelp(argc, argv)) {
        std::fputs(PACK_HELP, stdout);
        return 0;
    }
    // main passes argv shifted past the program name, so argv[0] is "pack" and 3 means exactly
    // PATCH_DIR and ARCHIVE.
    if (argc != 3) {
        return UsageError("pack", "PATCH_DIR ARCHIVE");
    }
    std::wstring error;
    if (!VexaPatch::PackPatchFolder(OS::FromSystemPath(argv[1]), OS::FromSystemPath(argv[2]), error))
        return Fail("pack", error);
    return 0;
}

int RunUnpack(int argc, char** argv)
{
    if (WantsHelp(argc, argv)) {
        std::fputs(UNPACK_HELP, stdout);
        return 0;
    }
    if (argc != 3) {
        return UsageError("unpack", "ARCHIVE DIR");
    }
    const std::wstring archive = OS::FromSystemPath(argv[1]);
    const std::wstring directory = OS::FromSystemPath(argv[2]);
    if (!VexaUtil::MakeDirectory(directory))
        return Fail("unpack", L"cannot create " + directory);
    // The callback is installed only for the one unpack call and removed right after, so
    // g_lastError records only that call's errors.
    VexaPatch::SetPatchCallbacks(nullptr, nullptr, RememberError);
    const bool unpacked = VexaPatch::UnpackPatchArchive(archive, directory);
    VexaPatch::SetPatchCallbacks(nullptr, nullptr, nullptr);
    if (!unpacked)
        return Fail("unpack", g_lastError.empty() ? L"cannot unpack " + archive : g_lastError);
    return 0;
}
