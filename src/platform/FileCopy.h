// Copying files inside the kernel, without passing the bytes through our memory. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace OS {

// Copies count bytes from in at inOffset to out at outOffset and advances both offsets (and copied)
// by what moved; the descriptors' own file offsets stay where they were. Returns 0 when count
// bytes moved, ENODATA when the source ended first, EOPNOTSUPP when the kernel cannot copy between
// these two files (the caller then copies the rest itself), or another errno value.
int CopyFileRange(int in, uint64_t& inOffset, int out, uint64_t& outOffset, uint64_t count, uint64_t& copied);

enum class CopyMode {
    CreateNew, // `to` must not exist (EEXIST)
    Replace,   // an existing `to` is truncated and rewritten; a link at `to` is replaced, not followed
};

// The permission bits of the source.
inline constexpr int SOURCE_PERMISSIONS = -1;

// Copies the regular file `from` to `to` (system paths, reached through PathParent) and gives the
// copy `permissions` (SOURCE_PERMISSIONS: those of `from`). A copy that fails half-way is removed
// again. Returns 0 or the errno value.
int CopyFile(const std::string& from, const std::string& to, CopyMode how, int permissions = SOURCE_PERMISSIONS);

} // namespace OS
