#include "platform/ElevatedLaunch.h"

#include "platform/CommandLineSplitter.h"
#include "platform/ProcessSpawn.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

namespace OS {

namespace {

// pkexec's own failures: 126 the authorisation was dismissed or refused, 127 not authorised or
// the program could not be run.
constexpr int PKEXEC_DISMISSED = 126;
constexpr int PKEXEC_NOT_AUTHORISED = 127;

constexpr const char* PASSED_VARIABLES[] = {
    "VEXA_ROOT",         "TEMP",       "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
    "VEXA_DEBUG_OUTPUT", "VEXA_TRACE", "VEXA_LOG_DIR", "LANG", "LC_ALL", "LC_MESSAGES"};

std::string AbsoluteProgram(const std::string& program)
{
    char resolved[PATH_MAX];
    if (program.find('/') != std::string::npos) {
        if (::realpath(program.c_str(), resolved) != nullptr)
            return resolved;
        return program;
    }
    ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
    return n > 0 ? std::string(resolved, static_cast<size_t>(n)) : program;
}

// True when PATH leads to an executable of that name, as the search for the program would find it.
// The search itself cannot tell a missing launcher apart: a directory on PATH that this user may not
// search makes it fail with EACCES instead of ENOENT.
bool FoundOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
    while (true) {
        const size_t end = rest.find(':');
        const std::string_view directory = rest.substr(0, end);
        std::string candidate(directory.empty() ? std::string_view(".") : directory);
        candidate += '/';
        candidate += name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        if (end == std::string_view::npos)
            return false;
        rest.remove_prefix(end + 1);
    }
}

class PkexecLaunch : public ElevatedLaunch
{
public:
    ElevatedResult RunElevatedAndWait(const std::string& program, const std::string& parameters) override
    {
        ElevatedResult result;
        if (!FoundOnPath("pkexec")) {
            result.outcome = ElevatedResult::NoLauncher;
            return result;
        }
        SpawnRequest request;
        request.arguments = ElevatedLaunchArguments(program, parameters);
        pid_t child = 0;
        if (const int error = SpawnProcess(request, child); error != 0) {
            result.outcome = error == ENOENT ? ElevatedResult::NoLauncher : ElevatedResult::Refused;
            return result;
        }
        if (WaitForChildEnd(child, WAIT_FOREVER) != WaitOutcome::Ended)
            return result;
        int exitCode = 0;
        int signal = 0;
        if (!ReapChild(child, exitCode, signal))
            return result;
        if (signal == 0 && (exitCode == PKEXEC_DISMISSED || exitCode == PKEXEC_NOT_AUTHORISED))
            return result;
        result.outcome = ElevatedResult::Ran;
        result.exitCode = signal != 0 ? 128 + signal : exitCode;
        return result;
    }
};

} // namespace

std::vector<std::string> ElevatedLaunchArguments(const std::string& program, const std::string& parameters)
{
    std::vector<std::string> arguments = {"pkexec", "/usr/bin/env"};
    for (const char* name : PASSED_VARIABLES) {
        if (const char* value = std::getenv(name))
            arguments.push_back(std::string(name) + "=" + value);
    }
    arguments.push_back(AbsoluteProgram(program));
    // The splitter reads the first word as the program name by its own rules; give it a dummy one.
    std::vector<std::string> split = SplitCommandLine("program " + parameters);
    if (!split.empty())
        arguments.insert(arguments.end(), split.begin() + 1, split.end());
    return arguments;
}

ElevatedLaunch& SystemElevatedLaunch()
{
    static PkexecLaunch launch;
    return launch;
}

} // namespace OS
