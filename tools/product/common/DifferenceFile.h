// The reference binary-difference format that `vexa-patchtool diff` writes and the product
// stand-ins "kpatchl-w32.exe" and "KAConverter.exe" apply. The product's own applier is outside
// this system; this format only has to satisfy the engine's contract (old file, difference file,
// target; the exit codes below).
//
// Layout (integers little-endian):
//
//   offset  size  field
//        0     8  magic "VXPDIFF1"
//        8     4  format version, 1
//       12     8  size of the old file in bytes
//       20    16  MD5 digest of the old file
//       36     8  size of the new file in bytes
//       44     -  one zstd frame: the new file compressed with the whole old file referenced as
//                 a prefix (zstd's patch-from mode: ZSTD_CCtx_refPrefix, long-distance matching,
//                 a window covering old plus new), with content size and content checksum.
//
// The applier checks the old file's size and digest against the header before it writes
// anything, so a difference applied to the wrong file is refused without touching the target.
// A frame that does not decode to exactly the announced size (or fails its checksum) is damaged.
//
// Not thread-specific: every function works on its own files and contexts.
#pragma once

#include <cstdint>
#include <string>

namespace VexaPatch {

// Exit codes of the stand-ins, as the engine reads them.
enum DifferenceResult : int {
    DIFFERENCE_APPLIED = 0,
    DIFFERENCE_OLD_MISMATCH = 1,      // old file has another size or digest than the difference expects
    DIFFERENCE_OLD_UNREADABLE = 2,    // old file cannot be opened or read
    DIFFERENCE_UNREADABLE = 3,        // difference file cannot be opened, read, or is not this format
    DIFFERENCE_OUTPUT_UNWRITABLE = 4, // target cannot be created or written
    DIFFERENCE_DAMAGED = 5,           // header fine, but the frame does not decode
};

constexpr char DIFFERENCE_MAGIC[8] = {'V', 'X', 'P', 'D', 'I', 'F', 'F', '1'};
constexpr uint32_t DIFFERENCE_VERSION = 1;
constexpr size_t DIFFERENCE_HEADER_SIZE = 44;

class DifferenceFile
{
public:
    // Writes the difference that turns oldPath into newPath to diffPath (created or truncated).
    // False with a one-line reason in `error` when a file cannot be read or written.
    static bool Create(const std::string& oldPath, const std::string& newPath, const std::string& diffPath,
                       std::string& error);

    // Rebuilds the new file from oldPath and diffPath into outPath (created or truncated, given the
    // old file's permission bits). Returns one of DifferenceResult; outPath is not opened unless
    // the header matched the old file.
    static int Apply(const std::string& oldPath, const std::string& diffPath, const std::string& outPath);
};

} // namespace VexaPatch
