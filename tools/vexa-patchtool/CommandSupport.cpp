/*
 * Shared reporting for every verb: help detection, plus one-line messages on standard error that
 * return 2 for wrong arguments and 1 for failures. The wide Fail first converts its text with
 * OS::ToSystemText.
 */
#include "CommandSupport.h"
#include "platform/SystemPath.h"


#include <cstdio>
#include <cstring>

bool WantsHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    }
    return false;
}

int UsageError(const char* verb, const char* arguments)
{
    std::fprintf(stderr, "vexa-patchtool %s: expects %s (see --help)\n", verb, arguments);
    return 2;
}

int Fail(const char* verb, const std::string& reason)
{
    std::fprintf(stderr, "vexa-patchtool %s: %s\n", verb, reason.c_str());
    return 1;
}

int Fail(const char* verb, const std::wstring& reason)
{
    return Fail(verb, OS::ToSystemText(reason));
}
