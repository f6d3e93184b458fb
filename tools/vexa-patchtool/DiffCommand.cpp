// vexa-patchtool diff OLD_DIR NEW_DIR PATCH_DIR: writes the patch folder that turns OLD_DIR into
// NEW_DIR: the three list files (path, MD5 after, MD5 before; CR LF line ends) and the "data"
// folder with every added file and one difference file (common/DifferenceFile.h) per changed
// file. Names ending in ".ka" get the converter's difference name (stem + "-diff.ka") when
// NEW_DIR has "bin/KAConverter.exe", as the engine then takes the converter route for them.
#include "CommandSupport.h"
#include "Commands.h"

#include "common/DifferenceFile.h"
#include "kernel/TextConversion.h"
#include "patch/AddedFileMode.h"
#include "patch/FileMD5.h"
#include "platform/SystemPath.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char DIFF_USAGE[] =
    "usage: vexa-patchtool diff OLD_DIR NEW_DIR PATCH_DIR\n"
    "\n"
    "Writes a patch folder into PATCH_DIR (created; must be empty if it exists) that turns the\n"
    "installation OLD_DIR into NEW_DIR: addedFiles.txt, deletedFiles.txt, patchedFiles.txt and the\n"
    "data folder with the added files and the difference files. Files are compared by MD5.\n";

// An MD5 that stands for "no file" in the unused checksum line of added and deleted entries.
const char NO_FILE_MD5[] = "00000000000000000000000000000000";

// Relative path ("/" separated) -> full path of every regular file below root. False with a
// reason for anything the patch format cannot carry.
bool ListTree(const fs::path& root, std::map<std::string, fs::path>& files, std::string& reason)
{
    // Any iteration error ends the listing, so a tree that cannot be read in full is never diffed
    // in part.
    std::error_code error;
    fs::recursive_directory_iterator it(root, error);
    if (error) {
        reason = "cannot read " + root.string();
        return false;
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) {
            reason = "cannot read below " + root.string();
            return false;
        }
        const fs::directory_entry& entry = *it;
        // generic_string gives '/' separators on every platform; ListPath turns them into the list
        // files' '\\'.
        std::string relative = fs::relative(entry.path(), root).generic_string();
        for (unsigned char c : relative) {
            // Only printable ASCII is allowed, and '\\' and ':' are refused; a name such as
            // "a:b.txt", or one with a tab, stops the diff.
            if (c < 32 || c > 126 || c == '\\' || c == ':') {
                reason = "unsupported character in file name " + relative;
                return false;
            }
        }
        // Tested before is_regular_file, which follows the link and would otherwise accept a link
        // to a file.
        if (entry.is_symlink()) {
            reason = "symbolic links cannot be carried by a patch: " + relative;
            return false;
        }
        // Directories are walked but not recorded; only files appear in the patch.
        if (entry.is_regular_file())
            files.emplace(relative, entry.path());
        else if (!entry.is_directory()) {
            reason = "not a regular file: " + relative;
            return false;
        }
    }
    return true;
}

// "sub/x.dll" becomes "sub\\x.dll".
std::string ListPath(const std::string& relative)
{
    std::string path = relative;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

bool Md5(const fs::path& path, std::string& md5)
{
    std::wstring digest;
    if (!VexaPatch::ComputeFileMD5(OS::FromSystemPath(path.string()), digest))
        return false;
    // ComputeFileMD5 gives a wide string; it is narrowed so it can be compared and written as list
    // text.
    md5 = VexaUtil::ToNarrow(digest);
    return true;
}

// The engine's converter route: the name's first ".ka" ends it.
bool IsConverterName(const std::string& name)
{
    // find gives the first ".ka", so a name counts only when that first occurrence ends it:
    // "map.ka" qualifies, while "map.ka.ka" and "a.kat" do not.
    size_t ka = name.find(".ka");
    return ka != std::string::npos && ka + 3 == name.size();
}

struct ListFile
{
    std::string text;
    void Add(const std::string& relative, const std::string& after, const std::string& before)
    {
        // Entries are appended in call order; the std::map loops that call Add make each list
        // sorted by path.
        text += ListPath(relative) + "\r\n" + after + "\r\n" + before + "\r\n";
    }
};

bool WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // good() is read after close, so a failure while flushing is reported too.
    return out.good();
}

} // namespace

int RunDiff(int argc, char** argv)
{
    // Only argv[1] is checked for help, so a "--help" in another position is taken as a path and
    // fails the argument count.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(DIFF_USAGE, stdout);
        return 0;
    }
    if (argc != 4) {
        std::fputs("vexa-patchtool diff: expects OLD_DIR NEW_DIR PATCH_DIR (see --help)\n", stderr);
        return 2;
    }
    const fs::path oldRoot = argv[1];
    const fs::path newRoot = argv[2];
    const fs::path patchRoot = argv[3];
    std::error_code error;
    if (!fs::is_directory(oldRoot) || !fs::is_directory(newRoot))
        return Fail("diff", "OLD_DIR and NEW_DIR must be directories");
    // An existing non-empty PATCH_DIR is refused, so no leftover files can mix into this patch's
    // data folder.
    if (fs::exists(patchRoot) && (!fs::is_directory(patchRoot) || !fs::is_empty(patchRoot, error)))
        return Fail("diff", "PATCH_DIR exists and is not an empty directory: " + patchRoot.string());

    std::map<std::string, fs::path> oldFiles;
    std::map<std::string, fs::path> newFiles;
    std::string reason;
    // Both trees are listed in full before anything is written into PATCH_DIR.
    if (!ListTree(oldRoot, oldFiles, reason) || !ListTree(newRoot, newFiles, reason))
        return Fail("diff", reason);

    // Files are added before others are deleted, so a file cannot become a directory in one step.
    for (const auto& [relative, path] : newFiles) {
        for (size_t slash = relative.find('/'); slash != std::string::npos;
             slash = relative.find('/', slash + 1)) {
            // Each prefix of a new path that ends before a '/' is looked up as an old file: a new
            // "lib/x.dll" alongside an old file "lib" is refused.
            if (oldFiles.count(relative.substr(0, slash)) != 0)
                return Fail("diff", "a file becomes a directory, which one step cannot do: " +
                                        relative.substr(0, slash));
        }
    }

    // Taken from NEW_DIR, the installation after the patch; it decides the ".ka" naming below.
    const bool converter = fs::exists(newRoot / "bin" / "KAConverter.exe");
    const fs::path dataRoot = patchRoot / "data";
    fs::create_directories(dataRoot, error);
    if (error)
        return Fail("diff", "cannot create " + dataRoot.string());

    ListFile added;
    ListFile deleted;
    ListFile patched;
    std::set<std::string> uncarried;
    struct ModeWarning
    {
        std::string relative;
        int mode;
        int given;
    };
    std::vector<ModeWarning> modeWarnings;
    for (const auto& [relative, newPath] : newFiles) {
        std::string newMd5;
        if (!Md5(newPath, newMd5))
            return Fail("diff", "cannot read " + newPath.string());
        const fs::path rel(relative);
        auto old = oldFiles.find(relative);
        // A file not in OLD_DIR is copied whole into data and listed as added, with NO_FILE_MD5 as
        // its before-checksum.
        if (old == oldFiles.end()) {
            fs::create_directories((dataRoot / rel).parent_path(), error);
            if (!fs::copy_file(newPath, dataRoot / rel, fs::copy_options::overwrite_existing, error))
                return Fail("diff", "cannot write " + (dataRoot / rel).string());
            added.Add(relative, newMd5, NO_FILE_MD5);
            // The archive carries no modes: the patcher gives a new file the mode its content
            // calls for.
            const int given = VexaPatch::AddedFileMode(OS::FromSystemPath(newPath.string()));
            // The actual mode is compared with the one AddedFileMode picks for the content. A
            // mismatch only produces a warning, since the list files have no place for a mode.
            const int mode = static_cast<int>(fs::status(newPath, error).permissions() & fs::perms::mask);
            if (!error && mode != given)
                modeWarnings.push_back({relative, mode, given});
            // Such a file is still copied into data and listed; it is collected only to warn at
            // the end.
            if (rel.filename().string().find('.') == std::string::npos)
                uncarried.insert(relative);
        } else {
            std::string oldMd5;
            if (!Md5(old->second, oldMd5))
                return Fail("diff", "cannot read " + old->second.string());
            // Equal digests mean unchanged, and such files appear in no list.
            if (oldMd5 == newMd5)
                continue;
            const std::string name = rel.filename().string();
            std::string diffName = name + ".diff";
            // With the converter present, "map.ka" gets "map-diff.ka"; every other changed file
            // gets name + ".diff", for example "app.dll.diff".
            if (converter && IsConverterName(name)) {
                size_t dot = name.rfind('.');
                diffName = name.substr(0, dot) + "-diff" + name.substr(dot);
            }
            // The difference sits in the same folder under data where the file itself would go.
            const fs::path diffPath = (dataRoot / rel).parent_path() / diffName;
            fs::create_directories(diffPath.parent_path(), error);
            if (!VexaPatch::DifferenceFile::Create(old->second.string(), newPath.string(), diffPath.string(),
                                                   reason))
                return Fail("diff", reason);
            patched.Add(relative, newMd5, oldMd5);
        }
    }
    // Deleted files are only listed, with their old MD5; none of their content goes into data.
    for (const auto& [relative, oldPath] : oldFiles) {
        if (newFiles.count(relative) != 0)
            continue;
        std::string oldMd5;
        if (!Md5(oldPath, oldMd5))
            return Fail("diff", "cannot read " + oldPath.string());
        deleted.Add(relative, NO_FILE_MD5, oldMd5);
    }

    // Written only after every data file exists; an empty list is still written as an empty file.
    if (!WriteText(patchRoot / "addedFiles.txt", added.text) ||
        !WriteText(patchRoot / "deletedFiles.txt", deleted.text) ||
        !WriteText(patchRoot / "patchedFiles.txt", patched.text))
        return Fail("diff", "cannot write the list files into " + patchRoot.string());
    // Warnings are printed after the patch is complete and do not change the exit code.
    for (const ModeWarning& warning : modeWarnings)
        std::fprintf(stderr,
                     "vexa-patchtool diff: warning: %s has mode %04o, but the patcher gives a new file %04o "
                     "(a patch carries no modes)\n",
                     warning.relative.c_str(), unsigned(warning.mode), unsigned(warning.given));
    for (const std::string& relative : uncarried)
        std::fprintf(
            stderr,
            "vexa-patchtool diff: warning: %s has no \".\" in its name; a patch archive cannot carry "
            "it (the folder itself can be applied)\n",
            relative.c_str());
    return 0;
}
