// vexa-demo-install: writes a made-up Zenthra installation at one build (see DemoInstallation.h).
#include "DemoInstallation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char USAGE[] =
    "usage: vexa-demo-install [options] BUILD OUT_DIR\n"
    "\n"
    "Writes a Zenthra installation at BUILD (40761, 41866 or 42010) into OUT_DIR (missing or empty).\n"
    "The same options always give the same bytes.\n"
    "  --product DIR       copy the product stand-ins (kpatchl-w32.exe, KAConverter.exe,\n"
    "                      ZenthraUtil.exe) from DIR into bin\n"
    "  --install-root PATH the installation path that unins000.dat names (default /opt/moxen/zenthra)\n"
    "  --files N           content files of the first build (default 300)\n"
    "  --size-divisor N    divide every file size by N (default 1)\n";

// Accepts only a whole decimal number from 1 to 1000000: "0", "", "12x" and "2000000" are all
// refused.
bool ParseNumber(const char* text, uint32_t& value)
{
    char* end = nullptr;
    const unsigned long number = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || number == 0 || number > 1000000)
        return false;
    value = static_cast<uint32_t>(number);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    DemoInstall::Options options;
    std::string positional[2];
    int positionalCount = 0;
    for (int i = 1; i < argc; ++i) {
        // An option that needs a value but stands last fails its branch and falls through to the
        // usage error.
        const bool hasValue = i + 1 < argc;
        // Help wins wherever it appears, even after other arguments.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--product") == 0 && hasValue) {
            options.productDir = argv[++i];
        } else if (std::strcmp(argv[i], "--install-root") == 0 && hasValue) {
            options.installRoot = argv[++i];
        } else if (std::strcmp(argv[i], "--files") == 0 && hasValue) {
            if (!ParseNumber(argv[++i], options.fileCount)) {
                std::fputs(USAGE, stderr);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--size-divisor") == 0 && hasValue) {
            if (!ParseNumber(argv[++i], options.sizeDivisor)) {
                std::fputs(USAGE, stderr);
                return 2;
            }
        } else if (argv[i][0] != '-' && positionalCount < 2) {
            positional[positionalCount++] = argv[i];
        } else {
            std::fputs(USAGE, stderr);
            return 2;
        }
    }
    // Both BUILD and OUT_DIR are required.
    if (positionalCount != 2) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    options.build = positional[0];
    options.outputDir = positional[1];
    std::string reason;
    // Exit code 1 marks a failure while writing the tree, and 2 marks wrong arguments.
    if (!DemoInstall::WriteInstallation(options, reason)) {
        std::fprintf(stderr, "vexa-demo-install: %s\n", reason.c_str());
        return 1;
    }
    return 0;
}
