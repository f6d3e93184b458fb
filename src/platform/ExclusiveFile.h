// Files that nobody else can take over: created new and never through a symbolic link, written
// durably, and held with an advisory lock that ends with the process that took it (however it
// ends). Paths are narrow system paths; descriptors are plain file descriptors that the caller
// closes with CloseFile. Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace OS {

// Creates `path` for writing. Fails when anything is at the path already (a file, a folder, a
// symbolic link, even one to nothing), so a link planted there is never followed. `mode` is
// the permission bits before the process's umask. Returns the descriptor, or -errno.
int CreateNewFile(const std::string& path, unsigned mode);

// Opens an existing file for reading, refusing a symbolic link at the path. Returns the
// descriptor, or -errno.
int OpenForReadingNoFollow(const std::string& path);

// Writes every byte at the file's end and commits the file's data to disk. 0 or the errno value.
int AppendDurably(int descriptor, const void* data, size_t size);

// Takes the file's exclusive advisory lock without waiting. 0 when this descriptor holds it now,
// EWOULDBLOCK when another open of the file (in any process, this one too) holds it, or another
// errno value. The lock goes with the last descriptor of this open, or with the process.
int TryLockFile(int descriptor);

// Reads the whole file, refusing one larger than `maxSize` (EFBIG). 0 or the errno value.
int ReadAll(int descriptor, size_t maxSize, std::string& bytes);

void CloseFile(int descriptor);

} // namespace OS
