// vexa-patchtool: makes what the patcher applies (patch folders, archives, standalone patchers)
// and test-applies it.
#include "Commands.h"

#include <cstdio>
#include <cstring>

namespace {

// Links a verb name to its handler. summary is the line shown for it in the general usage listing.
struct Verb
{
    const char* name;
    int (*run)(int, char**);
    const char* summary;
};

// Lookup takes the first entry whose name matches exactly. The usage listing follows this same
// order.
const Verb kVerbs[] = {
    {"diff", RunDiff,
     "diff OLD_DIR NEW_DIR PATCH_DIR      write a patch folder that turns OLD_DIR into NEW_DIR"},
    {"pack", RunPack, "pack PATCH_DIR ARCHIVE              pack a patch folder into a patch archive"},
    {"unpack", RunUnpack, "unpack ARCHIVE DIR                  unpack a patch archive into DIR"},
    {"apply", RunApply,
     "apply INSTALL_DIR PATCH             apply a patch folder or archive to an installation"},
    {"payload", RunPayload,
     "payload BASE_EXE OUT_EXE --step ... append a payload of patch steps to a program [--sign KEY.pem]"},
    {"inspect", RunInspect, "inspect FILE [--install DIR]        list the payload entries of a program"},
    {"catalogue", RunCatalogue,
     "catalogue OUT_DIR --step ...        write archives and patches.txt to publish on a patch server"},
    {"keygen", RunKeygen, "keygen KEY.pem PUB.pem               make a publisher key pair that signs patches"},
    {"verify", RunVerify, "verify PATCHER|CATALOGUE_DIR        check a signed patcher or catalogue and name its signer"},
};

int Usage(FILE* out)
{
    std::fputs("usage: vexa-patchtool VERB [ARGS...]   (vexa-patchtool VERB --help for details)\n\n", out);
    for (const Verb& verb : kVerbs)
        std::fprintf(out, "  %s\n", verb.summary);
    // Returns exit code 0 when help was asked for on stdout, and 2 when usage is printed as an
    // error on stderr.
    return out == stdout ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage(stderr);
    // Only a first argument of --help or -h shows general help. "VERB --help" is handled by each
    // verb's WantsHelp.
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
        return Usage(stdout);
    for (const Verb& verb : kVerbs) {
        if (std::strcmp(argv[1], verb.name) == 0)
            return verb.run(argc - 1, argv + 1);
    }
    // An unrecognised verb exits with 2, the same code as a usage error.
    std::fprintf(stderr, "vexa-patchtool: unknown verb '%s'\n", argv[1]);
    return 2;
}
