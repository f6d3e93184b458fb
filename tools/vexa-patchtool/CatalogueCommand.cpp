// catalogue: a folder to publish on a patch server, the step archives and their patches.txt.
#include "CommandSupport.h"
#include "Commands.h"

#include "kernel/PublisherKey.h"
#include "kernel/SHA256Digest.h"
#include "kernel/TextConversion.h"
#include "kernel/VexaDataBufferMemoryStatic.h"
#include "net/CatalogueSignature.h"
#include "net/PatchCatalogue.h"
#include "patch/TempArchivePath.h"
#include "platform/SystemPath.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char CATALOGUE_HELP[] =
    "usage: vexa-patchtool catalogue OUT_DIR [--program-url URL] [--sign KEY.pem]\n"
    "                                --step SOURCE TARGET ARCHIVE [--step ...]\n"
    "\n"
    "Writes a folder to publish on a patch server (any web or FTP server): each ARCHIVE copied to\n"
    "OUT_DIR as SOURCE_to_TARGET.zip, and OUT_DIR/patches.txt with one record per step whose data\n"
    "URL is that file name, relative to the server. SOURCE and TARGET are plain decimal builds; no\n"
    "two steps share a SOURCE. Every record names the patch program URL (default setup.exe).\n"
    "Patchers given the folder's URL (-s URL) follow the chain from their build.\n"
    "\n"
    "--sign KEY.pem signs the catalogue with the publisher's private key (see keygen): every record\n"
    "gets patch-data-sha256, its archive's SHA-256, and OUT_DIR/patches.txt.sig signs the\n"
    "catalogue's exact bytes. Patchers that trust the key's public half refuse anything else.\n"
    "Without it, a patches.txt.sig left from an earlier run is removed.\n";

// One --step triple as given; it is kept only after the name check and the duplicate-source check.
struct CatalogueStep
{
    std::string source;
    std::string target;
    fs::path archive;
};

// Replaces `path` by a file holding `text`, through a ".part" file renamed over it.
bool WriteReplacing(const fs::path& path, const std::string& text, std::error_code& code)
{
    // The rename replaces path in one step, so readers see either the old file or the whole new
    // one. A failed write leaves the .part file behind and path untouched.
    fs::path partial = path;
    partial += ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            // The stream gives no system error, so io_error is reported as the code.
            code = std::make_error_code(std::errc::io_error);
            return false;
        }
    }
    fs::rename(partial, path, code);
    return !code;
}

} // namespace

int RunCatalogue(int argc, char** argv)
{
    if (WantsHelp(argc, argv)) {
        std::fputs(CATALOGUE_HELP, stdout);
        return 0;
    }
    const char* usage = "OUT_DIR [--program-url URL] [--sign KEY.pem] --step SOURCE TARGET ARCHIVE [--step ...]";
    if (argc < 2)
        return UsageError("catalogue", usage);
    const fs::path folder = argv[1];
    std::string programURL = "setup.exe";
    const char* signWith = nullptr;
    std::vector<CatalogueStep> steps;
    std::set<std::string> sources;
    // Arguments are taken in groups: two for --program-url and --sign, four for --step. Anything
    // else is a usage error, including an option without enough values after it or an empty
    // --program-url.
    for (int i = 2; i < argc;) {
        if (std::strcmp(argv[i], "--program-url") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
            programURL = argv[i + 1];
            i += 2;
        } else if (std::strcmp(argv[i], "--sign") == 0 && i + 1 < argc) {
            signWith = argv[i + 1];
            i += 2;
        } else if (std::strcmp(argv[i], "--step") == 0 && i + 3 < argc) {
            CatalogueStep step{argv[i + 1], argv[i + 2], argv[i + 3]};
            // Source and target are checked together as the stem they will form; for example, 100
            // and 101 become 100_to_101.
            if (!VexaPatch::IsPlainPatchName(step.source + "_to_" + step.target))
                return Fail("catalogue", "builds must be plain decimal numbers: " + step.source + " " + step.target);
            // insert returns false for a build already seen, which is how a repeated SOURCE is
            // caught.
            if (!sources.insert(step.source).second)
                return Fail("catalogue", "two steps from build " + step.source);
            steps.push_back(step);
            i += 4;
        } else {
            return UsageError("catalogue", usage);
        }
    }
    if (steps.empty())
        return UsageError("catalogue", usage);
    // Checked before any file is copied or written.
    if (programURL.find_first_of("\r\n") != std::string::npos)
        return Fail("catalogue", "the program URL must be one line");

    VexaUtil::PublisherKey key;
    std::string keyError;
    // The key is loaded before OUT_DIR is created, so a bad key path or key leaves the file system
    // untouched.
    if (signWith != nullptr && !VexaUtil::PublisherKey::LoadPrivate(signWith, key, keyError))
        return Fail("catalogue", keyError);

    std::error_code code;
    fs::create_directories(folder, code);
    if (code)
        return Fail("catalogue", "cannot make " + folder.string() + ": " + code.message());
    std::string text;
    for (const CatalogueStep& step : steps) {
        const std::string name = step.source + "_to_" + step.target + ".zip";
        const fs::path copy = folder / name;
        if (!fs::is_regular_file(step.archive, code))
            return Fail("catalogue", "cannot read " + step.archive.string());
        // Copies unless the archive already is that file in OUT_DIR under another path; copy_file
        // onto the same file reports an error even with overwrite_existing.
        if (!fs::exists(copy) || !fs::equivalent(step.archive, copy, code))
            fs::copy_file(step.archive, copy, fs::copy_options::overwrite_existing, code);
        if (code)
            return Fail("catalogue", "cannot copy " + step.archive.string() + ": " + code.message());
        VexaUtil::SHA256Digest::Value digest{};
        // The digest is taken only when signing, and from the copy in OUT_DIR, the bytes a patcher
        // downloads; unsigned records get an empty hash.
        if (signWith != nullptr && !VexaUtil::SHA256Digest::OfFile(OS::FromSystemPath(copy.string()), digest))
            return Fail("catalogue", "cannot read " + copy.string());
        text += VexaPatch::PatchCatalogue::FormatRecord(step.source, step.target, programURL, name,
                                                        signWith != nullptr ? VexaUtil::SHA256Digest::ToHex(digest)
                                                                            : std::string());
    }

    // What a patcher will read back: every step, with its archive beside the catalogue.
    auto written = VexaDataBufferMemoryStatic::CopyOf(text);
    VexaPatch::PatchCatalogue check;
    // Parsing the exact text back and comparing the record count catches any step that
    // FormatRecord and Parse disagree on, before anything is replaced in OUT_DIR.
    if (!check.Parse(*written, L"") || check.Records().size() != steps.size())
        return Fail("catalogue", "the catalogue does not read back");

    // The signature first: the catalogue's rename is what publishes the new state.
    const fs::path signatureFile = folder / VexaPatch::CatalogueSignature::FILE_NAME;
    if (signWith != nullptr) {
        VexaPatch::CatalogueSignature signature;
        if (!VexaPatch::CatalogueSignature::Sign(key, text, signature))
            return Fail("catalogue", std::string("cannot sign the catalogue"));
        if (!WriteReplacing(signatureFile, signature.Format(), code))
            return Fail("catalogue", "cannot write " + signatureFile.string() + ": " + code.message());
    } else if (fs::remove(signatureFile, code); code) {
        return Fail("catalogue", "cannot remove the stale " + signatureFile.string() + ": " + code.message());
    }
    const fs::path catalogue = folder / VexaPatch::PatchCatalogue::FILE_NAME;
    // Written last, so until this rename the folder still offers the previous patches.txt.
    if (!WriteReplacing(catalogue, text, code))
        return Fail("catalogue", "cannot write " + catalogue.string() + ": " + code.message());
    // The temporary string from Fingerprint lives until the end of the full expression, so its
    // c_str() stays valid for printf.
    std::printf("%s: %zu step(s)%s\n", catalogue.string().c_str(), steps.size(),
                signWith != nullptr ? (", signed by " + key.Fingerprint()).c_str() : "");
    return 0;
}
