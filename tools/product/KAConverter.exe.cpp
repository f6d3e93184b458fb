// Stand-in for the product's converter tool; only its patch verb is provided:
//   KAConverter.exe patchapply OLD_FILE DIFFERENCE_FILE OUTPUT_FILE
// Applies a difference written by `vexa-patchtool diff` (see common/DifferenceFile.h).
// Exit codes: 0 written, 1 the old file does not match the difference, 2 old file unreadable,
// 3 difference unreadable, 4 output unwritable, 5 difference damaged, 64 wrong arguments.
#include "common/DifferenceFile.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 5 || std::strcmp(argv[1], "patchapply") != 0) {
        std::fputs("usage: KAConverter.exe patchapply OLD_FILE DIFFERENCE_FILE OUTPUT_FILE\n", stderr);
        return 64;
    }
    int result = VexaPatch::DifferenceFile::Apply(argv[2], argv[3], argv[4]);
    if (result != VexaPatch::DIFFERENCE_APPLIED)
        std::fprintf(stderr, "KAConverter.exe: %s: failed with code %d\n", argv[4], result);
    return result;
}
