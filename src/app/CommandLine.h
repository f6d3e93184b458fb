// The patcher's command line: turns the arguments into the run settings and the three values that
// the application object keeps for itself. Called once, on the user-interface thread, during
// start-up, after the toolkit has been initialised.
//
//   -h, --help             print usage
//   -a, --admin            this process is the elevated relaunch
//   -l, --list <file>      text file of patch servers, one a line
//   -s, --server <names>   patch servers, separated by ";"
//   -f, --final <build>    build at which the download loop stops
//   -r, --repair           repair client instead of patch
//   -o, --onexit <cmd>     program to launch when the patcher exits
//   [current_install_version] [target_directory]
#pragma once

#include <string>

namespace VexaPatch {

// What the command line says about the application itself.
struct ApplicationValues
{
    std::wstring onExitProgram; // value of the onexit option
    bool onExitRequested = false;
    bool adminSwitch = false; // this process is the elevated relaunch
};

// The product utility and the build list file, relative to the installation directory.
inline constexpr wchar_t PRODUCT_UTILITY[] = L"bin/ZenthraUtil.exe";
inline constexpr wchar_t BUILD_LIST_FILE[] = L"bin/buildList.txt";

// Parses the arguments into RunSettings::Get() and `values`. On a syntax error the parser has shown
// its usage and the error through the toolkit's message output; nothing is taken over and the result
// is false. Otherwise true, whatever else failed on the way (an unreadable server list is reported
// at StatusError; the run goes on without those servers).
bool ProcessCommandLine(int argc, wchar_t** argv, ApplicationValues& values);

// What a front end without a window needs to know before it starts: whether the arguments parse,
// and whether they ask for help. Changes nothing; on a syntax error the parser has shown its usage
// and the error, and for help the usage (through the toolkit's message output).
enum class CommandLineCheck { Valid, Help, Invalid };
CommandLineCheck CheckCommandLine(int argc, wchar_t** argv);

// A directory from the command line, made absolute against the current working directory (a "./"
// prefix dropped); an absolute or empty one is returned as it is. Text beyond ASCII is taken as
// UTF-8, the system's file-name encoding.
std::wstring AbsoluteDirectory(const std::wstring& directory);

// Asks the product utility for the installation's builds: runs `utility` with
// listbuilds "<listFile>", which writes each build followed by a comma into `listFile`, appends
// those builds to the run settings' build list in file order, and deletes the file. True when at
// least one build was appended; false when the utility cannot be started or the file cannot be
// read or holds no build.
bool ListBuilds(const std::wstring& utility, const std::wstring& listFile);

} // namespace VexaPatch
