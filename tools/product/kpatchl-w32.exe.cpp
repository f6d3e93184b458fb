// Stand-in for the product's binary patch applier:
//   kpatchl-w32.exe OLD_FILE DIFFERENCE_FILE OUTPUT_FILE
// Applies a difference written by `vexa-patchtool diff` (see common/DifferenceFile.h).
// Exit codes: 0 written, 1 wrong arguments or the old file does not match the difference,
// 2 old file unreadable, 3 difference unreadable, 4 output unwritable, 5 difference damaged.
#include "common/DifferenceFile.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: kpatchl-w32.exe OLD_FILE DIFFERENCE_FILE OUTPUT_FILE\n", stderr);
        return 1;
    }
    int result = VexaPatch::DifferenceFile::Apply(argv[1], argv[2], argv[3]);
    if (result != VexaPatch::DIFFERENCE_APPLIED)
        std::fprintf(stderr, "kpatchl-w32.exe: %s: failed with code %d\n", argv[3], result);
    return result;
}
