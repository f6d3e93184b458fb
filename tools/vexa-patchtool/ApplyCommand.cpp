#include "Commands.h"

#include <cstdio>

int RunApply(int, char** argv)
{
    std::fprintf(stderr, "vexa-patchtool: %s is not built yet\n", argv[0]);
    return 1;
}

