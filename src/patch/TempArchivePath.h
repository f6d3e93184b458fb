// Where a patch step's archive is kept on its way from the payload or the server to the unpacker:
// "<patch name>.zip" (40761_to_41866.zip) in this run's private folder inside the temporary
// folder ("TEMP", else "/tmp"; RunFolders.h), which is made when missing. The file stays there
// after the run, until the next run removes the folder. Nobody else can write into that folder;
// the file is still to be created new (ACCESS_MODE_CREATE_NEW).
#pragma once

#include <string>

namespace VexaPatch {

// True when the patch name of the run settings is two plain decimal builds joined by "_to_".
// Builds come from payloads, catalogues and the command line; anything else in the name could
// lead the archive out of the temporary folder.
bool IsPlainPatchName(const std::string& patchName);

// Sets `path` and makes the folder. False (path empty) when the folder cannot be made or the patch
// name is not plain. Patch worker thread.
bool TempArchivePath(std::wstring& path);

} // namespace VexaPatch
