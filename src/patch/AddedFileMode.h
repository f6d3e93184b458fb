// The permission bits a patch gives a file it adds where none was before. The archive format
// carries no modes, so the content decides: a program (an ELF image, or a script that starts
// with "#!") is executable for everyone, anything else readable for everyone and writable for its
// owner. A file that replaces one keeps the mode of the one it replaces, and a patched file keeps
// its own; the engine sees to both. Any thread.
#pragma once

#include <string>

namespace VexaPatch {

inline constexpr int PROGRAM_FILE_MODE = 0755;
inline constexpr int DATA_FILE_MODE = 0644;

// PROGRAM_FILE_MODE or DATA_FILE_MODE for the content of `path` (a file that cannot be read
// counts as data).
int AddedFileMode(const std::wstring& path);

} // namespace VexaPatch
