// Writes patch archives in the format that UnpackPatchArchive reads (see PatchArchive.h).
#pragma once

#include "kernel/VexaDataBufferFile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace VexaPatch {

class PatchArchiveWriter
{
public:
    // Creates (or truncates) the archive and writes the version. Check IsOpen.
    explicit PatchArchiveWriter(const std::wstring& archivePath);
    PatchArchiveWriter(const PatchArchiveWriter&) = delete;
    PatchArchiveWriter& operator=(const PatchArchiveWriter&) = delete;

    bool IsOpen() const;

    // Adds a directory item. `name` is an archive name (".\data\Builtin"); it must pass
    // IsSafeRelativePath and name a directory (IsArchiveFileName false), else
    // VEXARESULT_INVALID_ARGUMENT and nothing is written.
    VEXARESULT AddDirectory(const std::wstring& name);

    // Adds a file item whose content is the file at `sourcePath`. `name` must pass
    // IsSafeRelativePath and name a file (IsArchiveFileName true), else
    // VEXARESULT_INVALID_ARGUMENT. VEXARESULT_NOT_FOUND when the source cannot be opened.
    VEXARESULT AddFile(const std::wstring& name, const std::wstring& sourcePath);

    // As AddFile, with the content given in memory.
    VEXARESULT AddFileData(const std::wstring& name, const void* data, uint32_t size);

    // Flushes the archive; the result of the first failed write, if any.
    VEXARESULT Close();

private:
    VEXARESULT WriteName(const std::wstring& name);

    std::unique_ptr<VexaDataBufferFile> m_archive;
    VEXARESULT m_firstError = VEXARESULT_OK;
};

// Packs the patch folder `folder` into a new archive at `archivePath`: every directory and
// file below it, in name order, each directory before its contents. False, with a one-line
// reason in `error`, when an entry cannot be carried (a file without "." in its name, a
// directory with one, a symbolic link or special file, a name that is not plain ASCII) or a
// read or write fails; a partial archive is deleted. Any thread.
bool PackPatchFolder(const std::wstring& folder, const std::wstring& archivePath, std::wstring& error);

} // namespace VexaPatch
