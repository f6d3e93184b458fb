// Where log and dump files go: a process-wide log directory with a default sub-directory, and the
// rule that picks a file name there. Any thread.
#pragma once

#include <string>

namespace Kiln {

// Sets the log directory and the default sub-directory (each cut to 259 characters). Both start
// empty: files then land in the current directory.
void SetLogDirectory(const std::wstring& directory, const std::wstring& defaultSubDirectory);
// With overwrite on, an existing file of the chosen name is deleted and the name reused; off (the
// start) keeps existing files and picks a free name.
void SetLogOverwrite(bool overwrite);

// The full path for fileName: the log directory joined with subDirectory (the default one when
// empty), in "/" form, created with its parents when missing. Without overwrite the first free name
// of fileName, stem + "_2." + extension, stem + "_3." + extension, ... (stem + "_2" ... when
// fileName has no extension) is used.
void MakeLogFilePath(const std::wstring& fileName, const std::wstring& subDirectory, std::wstring& result);

} // namespace Kiln
