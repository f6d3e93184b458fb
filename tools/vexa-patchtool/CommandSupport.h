// What every verb of vexa-patchtool shares: the --help test and the one-line failure reports.
#pragma once

#include <string>

// True when any argument after the verb asks for help (--help or -h).
bool WantsHelp(int argc, char** argv);

// "vexa-patchtool VERB: expects ARGUMENTS (see --help)" on standard error; returns exit code 2.
int UsageError(const char* verb, const char* arguments);

// "vexa-patchtool VERB: REASON" on standard error; returns exit code 1.
int Fail(const char* verb, const std::string& reason);
int Fail(const char* verb, const std::wstring& reason);
