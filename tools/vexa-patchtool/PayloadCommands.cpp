// payload and inspect: standalone patchers, a program with patch archives appended.
#include "CommandSupport.h"
#include "Commands.h"

#include "kernel/PublisherKey.h"
#include "kernel/TextConversion.h"
#include "patch/FileMD5.h"
#include "patch/PatchPayload.h"
#include "patch/PatchPayloadWriter.h"
#include "platform/SystemPath.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

const char PAYLOAD_HELP[] =
    "usage: vexa-patchtool payload BASE_EXE OUT_EXE --step SOURCE TARGET CHECK_PATH CHECK_FILE ARCHIVE\n"
    "                              [--step ...] [--sign KEY.pem]\n"
    "\n"
    "Writes OUT_EXE: a copy of BASE_EXE (keeping its permissions) with a patch payload appended\n"
    "that holds one entry per step. SOURCE and TARGET are builds (\"40761\", \"41866\"); the\n"
    "archive turns SOURCE into TARGET. CHECK_PATH is a file of the installation, relative to it\n"
    "with \"\\\" separators (bin\\Zenthra.exe), whose MD5 identifies SOURCE; the recorded MD5 is\n"
    "that of CHECK_FILE, a copy of that file from a SOURCE installation.\n"
    "\n"
    "--sign KEY.pem signs the payload with the publisher's private key (see keygen): patchers\n"
    "on installations that trust the key's public half apply only what it signed.\n";

const char INSPECT_HELP[] =
    "usage: vexa-patchtool inspect FILE [--install DIR]\n"
    "\n"
    "Lists the payload entries of FILE: source build, target build, check path, check checksum\n"
    "and archive size. With --install, also the source builds whose check file in the\n"
    "installation DIR has the recorded checksum.\n";

} // namespace

int RunPayload(int argc, char** argv)
{
    if (WantsHelp(argc, argv)) {
        std::fputs(PAYLOAD_HELP, stdout);
        return 0;
    }
    // "--sign KEY.pem" is recognised only as the last two arguments. It is stripped from argc
    // before the step groups are counted, so it is never taken for part of a step.
    const char* signWith = nullptr;
    if (argc >= 5 && std::strcmp(argv[argc - 2], "--sign") == 0) {
        signWith = argv[argc - 1];
        argc -= 2;
    }
    // argv[0] is "payload" and argv[1..2] are the programs, followed by groups of six: "--step"
    // plus five values. For example, two steps give 3 + 12 = 15 arguments, and (15 - 3) % 6 == 0.
    // Any argc below 9 is rejected, so zero steps is a usage error.
    if (argc < 9 || (argc - 3) % 6 != 0) {
        return UsageError("payload", "BASE_EXE OUT_EXE --step SOURCE TARGET CHECK_PATH CHECK_FILE ARCHIVE "
                                     "[--step ...] [--sign KEY.pem]");
    }
    VexaUtil::PublisherKey key;
    std::string keyError;
    // The private key is loaded before any step file is read, so a bad key fails before any MD5
    // work.
    if (signWith != nullptr && !VexaUtil::PublisherKey::LoadPrivate(signWith, key, keyError))
        return Fail("payload", keyError);
    std::vector<VexaPatch::PayloadStep> steps;
    // i points at each "--step". i+1 is SOURCE, i+2 is TARGET, i+3 is CHECK_PATH (passed as
    // given), i+4 is CHECK_FILE (only its MD5 is kept) and i+5 is the archive path.
    for (int i = 3; i < argc; i += 6) {
        if (std::strcmp(argv[i], "--step") != 0) {
            return UsageError("payload", "--step before each group of five step arguments");
        }
        std::wstring md5;
        // The MD5 comes from the local CHECK_FILE, not from CHECK_PATH, which is only recorded as
        // text for the patcher to look up later.
        if (!VexaPatch::ComputeFileMD5(OS::FromSystemPath(argv[i + 4]), md5))
            return Fail("payload", L"cannot read " + OS::FromSystemPath(argv[i + 4]));
        steps.push_back(VexaPatch::PayloadStep{argv[i + 1], argv[i + 2], argv[i + 3], VexaUtil::ToNarrow(md5),
                                               OS::FromSystemPath(argv[i + 5])});
    }
    std::wstring error;
    // The key is passed only when --sign was given; otherwise a null pointer asks for an unsigned
    // payload.
    if (!VexaPatch::WritePatchPayload(OS::FromSystemPath(argv[1]), OS::FromSystemPath(argv[2]), steps, error,
                                      signWith != nullptr ? &key : nullptr))
        return Fail("payload", error);

    std::error_code code;
    // The permissions of BASE_EXE are copied onto OUT_EXE after it is written, so an executable
    // base stays executable. If reading them fails, code is already set and the copy is skipped.
    // Either failure ends in the error below, with OUT_EXE already written.
    const auto permissions = std::filesystem::status(argv[1], code).permissions();
    if (!code)
        std::filesystem::permissions(argv[2], permissions, code);
    if (code)
        return Fail("payload", L"cannot set the permissions of " + OS::FromSystemPath(argv[2]));
    return 0;
}

int RunInspect(int argc, char** argv)
{
    if (WantsHelp(argc, argv)) {
        std::fputs(INSPECT_HELP, stdout);
        return 0;
    }
    const char* install = nullptr;
    // --install is accepted only as argv[2] followed by exactly one directory. Any argc other than
    // 2 or 4 is a usage error.
    if (argc == 4 && std::strcmp(argv[2], "--install") == 0) {
        install = argv[3];
    } else if (argc != 2) {
        return UsageError("inspect", "FILE [--install DIR]");
    }
    VexaPatch::PatchPayload payload;
    const VEXARESULT opened = payload.Open(OS::FromSystemPath(argv[1]));
    // Open reports VEXARESULT_NOT_SUPPORTED for a file with no payload at all. Any other failure
    // means a payload exists but cannot be read.
    if (opened == VEXARESULT_NOT_SUPPORTED)
        return Fail("inspect", L"no payload in " + OS::FromSystemPath(argv[1]));
    if (opened != VEXARESULT_OK)
        return Fail("inspect", L"cannot read the payload of " + OS::FromSystemPath(argv[1]) +
                                   L" (the file is missing, truncated or altered)");
    std::vector<VexaPatch::PayloadEntry> entries;
    if (payload.ReadEntries(entries) != VEXARESULT_OK)
        return Fail("inspect", L"the payload directory cannot be read");

    std::printf("payload at offset %" PRIu64 ", %zu entries\n", payload.GetPayloadOffset(), entries.size());
    std::printf("%-12s %-12s %-32s %-32s %s\n", "source", "target", "check path", "check checksum",
                "archive size");
    for (const VexaPatch::PayloadEntry& entry : entries)
        std::printf("%-12s %-12s %-32s %-32s %" PRIu64 "\n", entry.m_sourceBuild.c_str(),
                    entry.m_targetBuild.c_str(), entry.m_checkPath.c_str(), entry.m_checkChecksum.c_str(),
                    entry.m_dataSize);
    if (install) {
        // The check of each entry's CHECK_PATH checksum against the installation happens inside
        // FindApplicableSources. This code only prints the matching source builds.
        const std::vector<std::string> sources = payload.FindApplicableSources(OS::FromSystemPath(install));
        std::printf("applicable to %s:", install);
        for (const std::string& source : sources)
            std::printf(" %s", source.c_str());
        // Prints " none" when no source matched, and nothing extra otherwise, so the line always
        // ends in a newline.
        std::printf("%s\n", sources.empty() ? " none" : "");
    }
    return 0;
}
