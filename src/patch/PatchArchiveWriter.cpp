/*
 * Writes patch archives and packs a patch folder into one. PatchArchiveWriter opens the file and
 * writes the version. Each Add call then appends a compressed name stream and, for files, a
 * compressed content stream. The first failed write is kept in m_firstError, blocks every later
 * write, and is what Close returns. PackPatchFolder checks the folder and the archive location,
 * then PackDirectory walks the tree into a staged file that is committed only when every entry and
 * the close succeeded.
 */
#include "patch/PatchArchiveWriter.h"

#include "kernel/CompressedStream.h"
#include "kernel/FileUtil.h"
#include "kernel/VexaDataBufferMemoryStatic.h"
#include "patch/PatchArchive.h"
#include "patch/PatchList.h"
#include "patch/RelativePathCheck.h"
#include "patch/StagedOutput.h"
#include "platform/SystemPath.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace VexaPatch {

namespace {

// Little-endian: 0x01020304 is stored as the bytes 04 03 02 01.
void StoreU32(unsigned char* p, uint32_t value)
{
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
}

} // namespace

// m_archive is created even when opening fails; IsOpen then reports false, no version is written,
// and every Add returns VEXARESULT_INVALID_STATE.
PatchArchiveWriter::PatchArchiveWriter(const std::wstring& archivePath)
    : m_archive(std::make_unique<VexaDataBufferFile>(archivePath, ACCESS_MODE_CREATE))
{
    if (!m_archive->IsOpen())
        return;
    unsigned char version[4];
    StoreU32(version, PATCH_ARCHIVE_VERSION);
    // A failed version write becomes m_firstError, so later Adds append nothing and Close reports
    // it.
    m_firstError = m_archive->WriteData(version, 4);
}

bool PatchArchiveWriter::IsOpen() const
{
    return m_archive && m_archive->IsOpen();
}

// Values at or above 0x10000 (possible with a 32-bit wchar_t) become a surrogate pair; e.g.
// U+1F600: 0x1F600-0x10000 = 0xF600, high = 0xD800+0x3D = 0xD83D, low = 0xDC00+0x200 = 0xDE00.
VEXARESULT PatchArchiveWriter::WriteName(const std::wstring& name)
{
    // The first four bytes hold the unit count, which is known only after encoding.
    std::vector<unsigned char> bytes(4);
    for (wchar_t c : name) {
        auto unit = static_cast<uint32_t>(c);
        if (unit >= 0x10000) {
            unit -= 0x10000;
            const uint32_t high = 0xD800 + (unit >> 10);
            const uint32_t low = 0xDC00 + (unit & 0x3FF);
            bytes.insert(bytes.end(),
                         {static_cast<unsigned char>(high), static_cast<unsigned char>(high >> 8),
                          static_cast<unsigned char>(low), static_cast<unsigned char>(low >> 8)});
        } else {
            bytes.insert(bytes.end(),
                         {static_cast<unsigned char>(unit), static_cast<unsigned char>(unit >> 8)});
        }
    }
    // Counts UTF-16 code units, so a surrogate pair counts as two; e.g. 10 bytes after the prefix
    // give 5 units.
    const auto units = static_cast<uint32_t>((bytes.size() - 4) / 2);
    // Nothing is written here, but callers store this result in m_firstError, so no further item
    // is added to the archive.
    if (units > PATCH_ARCHIVE_MAX_NAME)
        return VEXARESULT_INVALID_ARGUMENT;
    StoreU32(bytes.data(), units);
    VexaDataBufferMemoryStatic source(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return VexaUtil::CompressData(*m_archive, source);
}

VEXARESULT PatchArchiveWriter::AddDirectory(const std::wstring& name)
{
    if (!IsOpen())
        return VEXARESULT_INVALID_STATE;
    if (!IsSafeRelativePath(name) || IsArchiveFileName(name))
        return VEXARESULT_INVALID_ARGUMENT;
    // After a failed write nothing more is appended, so an item never follows a partly written
    // one.
    if (m_firstError == VEXARESULT_OK)
        m_firstError = WriteName(name);
    return m_firstError;
}

VEXARESULT PatchArchiveWriter::AddFile(const std::wstring& name, const std::wstring& sourcePath)
{
    if (!IsOpen())
        return VEXARESULT_INVALID_STATE;
    if (!IsSafeRelativePath(name) || !IsArchiveFileName(name))
        return VEXARESULT_INVALID_ARGUMENT;
    // The source is opened before the name is written, so a missing source leaves both the archive
    // and m_firstError unchanged.
    VexaDataBufferFile source(sourcePath, ACCESS_MODE_READ);
    if (!source.IsOpen())
        return VEXARESULT_NOT_FOUND;
    if (m_firstError == VEXARESULT_OK)
        m_firstError = WriteName(name);
    if (m_firstError == VEXARESULT_OK)
        m_firstError = VexaUtil::CompressData(*m_archive, source);
    return m_firstError;
}

VEXARESULT PatchArchiveWriter::AddFileData(const std::wstring& name, const void* data, uint32_t size)
{
    if (!IsOpen())
        return VEXARESULT_INVALID_STATE;
    if (!IsSafeRelativePath(name) || !IsArchiveFileName(name))
        return VEXARESULT_INVALID_ARGUMENT;
    if (m_firstError == VEXARESULT_OK)
        m_firstError = WriteName(name);
    if (m_firstError == VEXARESULT_OK) {
        VexaDataBufferMemoryStatic source(const_cast<void*>(data), size);
        // The content stream follows its name stream directly, as the reader expects for a file
        // item.
        m_firstError = VexaUtil::CompressData(*m_archive, source);
    }
    return m_firstError;
}

VEXARESULT PatchArchiveWriter::Close()
{
    if (!IsOpen())
        return VEXARESULT_INVALID_STATE;
    // Resetting closes the file; afterwards IsOpen is false and every Add or Close returns
    // VEXARESULT_INVALID_STATE.
    m_archive->Flush();
    m_archive.reset();
    return m_firstError;
}

namespace {

// Backslash is refused because it separates components in archive names; a leaf such as "a\b"
// would be read back as two components.
bool IsPlainAscii(const std::string& name)
{
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= 32 && c < 127 && c != '\\'; });
}

// Adds the entries of `directory` (archive name `prefix`) in name order, each directory before
// its contents.
bool PackDirectory(PatchArchiveWriter& writer, const std::filesystem::path& directory,
                   const std::wstring& prefix, std::wstring& error)
{
    std::error_code code;
    std::vector<std::filesystem::directory_entry> entries;
    // The error_code overloads keep a listing failure from throwing; the loop stops at the first
    // error.
    for (std::filesystem::directory_iterator it(directory, code), end; !code && it != end; it.increment(code))
        entries.push_back(*it);
    if (code) {
        error = L"cannot list " + OS::FromSystemPath(directory.string());
        return false;
    }
    // Sorting by leaf name makes the archive order independent of the filesystem's iteration
    // order.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& entry : entries) {
        const std::string leaf = entry.path().filename().string();
        const std::wstring shown = OS::FromSystemPath(entry.path().string());
        if (!IsPlainAscii(leaf)) {
            error = shown + L": only printable ASCII names can be carried";
            return false;
        }
        const std::wstring name = prefix + L"\\" + OS::FromSystemPath(leaf);
        // symlink_status does not follow links, so a link, even one to a directory, falls into the
        // refused branch.
        const std::filesystem::file_status status = entry.symlink_status(code);
        if (!code && status.type() == std::filesystem::file_type::directory) {
            // A directory whose name contains "." would be read back as a file.
            if (IsArchiveFileName(name)) {
                error = shown + L": a directory whose name contains \".\" cannot be carried";
                return false;
            }
            if (writer.AddDirectory(name) != VEXARESULT_OK) {
                error = L"cannot write the archive";
                return false;
            }
            // Recursing right after AddDirectory puts each directory before its contents.
            if (!PackDirectory(writer, entry.path(), name, error))
                return false;
        } else if (!code && status.type() == std::filesystem::file_type::regular) {
            if (!IsArchiveFileName(name)) {
                error = shown + L": a file whose name has no \".\" cannot be carried";
                return false;
            }
            const VEXARESULT result = writer.AddFile(name, OS::FromSystemPath(entry.path().string()));
            if (result != VEXARESULT_OK) {
                error =
                    result == VEXARESULT_NOT_FOUND ? L"cannot read " + shown : L"cannot write the archive";
                return false;
            }
        } else {
            error = shown + L": only plain files and directories can be carried";
            return false;
        }
    }
    return true;
}

} // namespace

bool PackPatchFolder(const std::wstring& folder, const std::wstring& archivePath, std::wstring& error)
{
    const std::filesystem::path root(OS::ToSystemPath(folder));
    std::error_code code;
    if (!std::filesystem::is_directory(root, code)) {
        error = folder + L" is not a directory";
        return false;
    }
    // All three list files must exist as regular files.
    for (const wchar_t* list : {ADDED_FILES_LIST, DELETED_FILES_LIST, PATCHED_FILES_LIST}) {
        if (!std::filesystem::is_regular_file(root / OS::ToSystemPath(list), code)) {
            error = folder + L" is not a patch folder: it has no " + list;
            return false;
        }
    }
    // An archive inside the folder would be packed into itself.
    const std::filesystem::path canonicalRoot = std::filesystem::canonical(root, code);
    // weakly_canonical is used because the archive may not exist yet.
    const std::filesystem::path archive =
        std::filesystem::weakly_canonical(std::filesystem::path(OS::ToSystemPath(archivePath)), code);
    // Inside when every component of the root starts the archive path; e.g. root C:\p and archive
    // C:\p\out.pka match on all of the root's components.
    const bool inside =
        !code && std::mismatch(canonicalRoot.begin(), canonicalRoot.end(), archive.begin(), archive.end()).first ==
                     canonicalRoot.end();
    if (inside) {
        error = L"the archive " + archivePath + L" would lie inside the folder it packs";
        return false;
    }

    // Written beside the archive and renamed into place once complete.
    StagedOutput staged(archivePath);
    if (!staged.Claimed()) {
        error = L"cannot create a file beside " + archivePath;
        return false;
    }
    bool packed = false;
    {
        // The writer lives in this inner scope so its file is closed before Commit renames the
        // staged file.
        PatchArchiveWriter writer(staged.Path());
        if (!writer.IsOpen()) {
            error = L"cannot create " + staged.Path();
            return false;
        }
        // The root prefix "." gives names like ".\data\Builtin".
        packed = PackDirectory(writer, root, L".", error);
        // A close failure replaces the error only when packing had succeeded, so the first reason
        // is kept.
        if (writer.Close() != VEXARESULT_OK && packed) {
            error = L"cannot write the archive";
            packed = false;
        }
    }
    // archivePath is replaced only once a complete archive has been written and closed.
    if (packed && !staged.Commit()) {
        error = L"cannot replace " + archivePath;
        packed = false;
    }
    return packed;
}

} // namespace VexaPatch
