// Step journal on arbitrary bytes: the parser either refuses it or returns records whose paths stay
// inside the installation, and recovery from it never touches anything outside the installation,
// not even through a symbolic link inside it.
#include "patch/RelativePathCheck.h"
#include "patch/StepJournal.h"

#include "FuzzTempFolder.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace FuzzSupport;
    namespace fs = std::filesystem;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    VexaPatch::StepJournalContents contents;
    std::wstring fault;
    if (VexaPatch::ParseStepJournal(bytes, contents, fault)) {
        for (const VexaPatch::StepJournalRecord& record : contents.m_records) {
            if (!VexaPatch::IsSafeRelativePath(record.m_path))
                std::abort();
        }
    } else if (!contents.m_records.empty() || fault.empty()) {
        std::abort();
    }

    // An installation with a file, a backup, and a link to a folder outside it.
    const std::string install = TempPath("install");
    const std::string outside = TempPath("outside");
    std::error_code ignored;
    fs::remove_all(install, ignored);
    fs::create_directories(install + "/data");
    fs::create_directories(outside);
    const uint8_t secret[] = {'s', 'e', 'c', 'r', 'e', 't'};
    WriteFile(outside + "/a.txt", secret, sizeof secret);
    WriteFile(outside + "/a.txt.pbk", secret, sizeof secret);
    WriteFile(install + "/data/a.txt", data, size > 16 ? 16 : size);
    WriteFile(install + "/data/a.txt.pbk", data, size > 8 ? 8 : size);
    fs::create_directory_symlink(outside, install + "/link", ignored);
    WriteFile(install + "/vexa-step.journal", data, size);

    VexaPatch::RecoverInterruptedStep(Wide(install));
    if (ReadFile(outside + "/a.txt") != "secret" || ReadFile(outside + "/a.txt.pbk") != "secret")
        std::abort();
    return 0;
}
