// Copying between two open files inside the kernel, without passing the bytes through our memory.
// Any thread; the caller owns both descriptors.
#pragma once

#include <cstdint>

namespace OS {

// Copies count bytes from in at inOffset to out at outOffset and advances both offsets (and copied)
// by what moved; the descriptors' own file offsets stay where they were. Returns 0 when count
// bytes moved, ENODATA when the source ended first, EOPNOTSUPP when the kernel cannot copy between
// these two files (the caller then copies the rest itself), or another errno value.
int CopyFileRange(int in, uint64_t& inOffset, int out, uint64_t& outOffset, uint64_t count, uint64_t& copied);

} // namespace OS
