// Locate: finds the installation to patch and the payload steps that fit it, and readies a
// standalone run. Shared by both front ends; what differs between them (the open-file dialog, the
// buttons) is behind LocateHost.
#pragma once

#include <string>

namespace VexaPatch {

// What locate asks of its front end. User-interface thread.
class LocateHost
{
public:
    virtual ~LocateHost() = default;
    // Asks the user to pick the product's main program "Zenthra.exe" (title "Locate
    // Zenthra.exe..."); true with the chosen file's full path, false when the user cancelled or
    // the front end cannot ask.
    virtual bool AskForMainProgram(std::wstring& chosenFile) = 0;
    // The payload is readable: the user may pick another installation from now on.
    virtual void EnableBrowse() = 0;
    // A standalone run is ready.
    virtual void EnableStart() = 0;
};

// The installation directory for a main program the user picked: the file's directory with its
// trailing separator; when that directory is named "bin" (exact case), the directory above it.
std::wstring InstallDirectoryFromMainProgram(const std::wstring& chosenFile);

// Opens the payload of `programPath` (the program's own file) and finds the installation: at
// start-up (browse false) `installPath` (the command line's directory, else the registered one),
// else, or when there is none, by asking the user through the host. When "bin/Launcher.exe" exists there and
// payload steps fit it, switches the run settings to standalone mode with those builds, reports "Ready to
// install from local patch file." and the current version, enables start and returns true. Otherwise returns
// false after the status message that says why (none when the program carries no payload) and leaves the mode
// alone; `installPath` changes only when the user picked a directory. User-interface thread.
bool LocateInstallation(const std::wstring& programPath, bool browse, LocateHost& host);

} // namespace VexaPatch
