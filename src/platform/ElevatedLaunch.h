// Starting a copy of a program with administrator rights and waiting for it: the stand-in for the
// shell's elevated start (the "runas" verb) on Linux, which asks polkit through pkexec.
//
// pkexec starts the program with a minimal environment; the few variables that decide where the
// patcher finds its platform root, its temporary folder, its display and its language are passed on
// through env(1): VEXA_ROOT, TEMP, DISPLAY, XAUTHORITY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR,
// VEXA_DEBUG_OUTPUT, VEXA_TRACE, LANG, LC_ALL, LC_MESSAGES (only those that are set).
#pragma once

#include <string>
#include <vector>

namespace OS {

// How an elevated start went.
struct ElevatedResult
{
    enum Outcome {
        Ran,       // the program ran; exitCode is its exit status (128 + signal when a signal ended it)
        Refused,   // the user refused or failed to authenticate, or pkexec could not run the program
        NoLauncher // there is no pkexec to ask
    };
    Outcome outcome = Refused;
    int exitCode = 0;
};

class ElevatedLaunch
{
public:
    virtual ~ElevatedLaunch() = default;

    // Starts `program` elevated with `parameters`, one command-line text that is split into
    // arguments with the C runtime's rules (platform/CommandLineSplitter.h), and waits without
    // limit for it to end. pkexec's exit codes 126 and 127 count as Refused (a program of ours that
    // itself ends with 126 or 127 is taken for a refusal too). Blocks the calling thread.
    virtual ElevatedResult RunElevatedAndWait(const std::string& program, const std::string& parameters) = 0;
};

// The pkexec implementation; one process-wide object. `program` may be relative or a bare name
// (argument 0 as the program was started): a path with "/" is made absolute, a bare name stands for
// this process's own executable, since pkexec only takes absolute paths.
ElevatedLaunch& SystemElevatedLaunch();

// The argument vector SystemElevatedLaunch hands to posix_spawnp, "pkexec" first. Pure apart from
// reading the environment and resolving the program path; for tests and diagnostics.
std::vector<std::string> ElevatedLaunchArguments(const std::string& program, const std::string& parameters);

} // namespace OS
