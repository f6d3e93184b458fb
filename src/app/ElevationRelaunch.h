// Relaunching the patcher with administrator rights when it cannot write where it must: a second
// copy is started elevated with everything this copy learned from its command line, this copy waits
// for it and then exits. The second copy gets "--admin" and never relaunches again.
#pragma once

#include "patch/ProductRegistry.h"
#include "platform/ElevatedLaunch.h"

#include <functional>
#include <string>
#include <vector>

namespace VexaPatch {

class RunSettings;

// What the relaunch passes on (the run settings' values; onexit and list are not passed).
struct RelaunchState
{
    bool repairMode = false;
    std::vector<std::wstring> serverCandidates;
    std::string finalBuild;
    std::string currentBuild;
    std::wstring installPath;
};

// The state of the process-wide run settings. Reading the current build may take the next candidate
// of the build list, as any read of it does. User-interface thread.
RelaunchState RelaunchStateFrom(RunSettings& settings);

// The relaunch parameters, in this order: "--admin "; "--repair " in repair mode; with servers,
// "--server=" and the servers joined with ";" in double quotes, then a blank; "--final=" with the
// final build (perhaps empty) and a blank; the current build (perhaps empty), a blank and a double
// quote; the installation path and a double quote. Servers and path are UTF-8. A double quote inside
// a value is escaped for the command-line splitting (platform/CommandLineSplitter.h), and a build with
// a blank or a quote is quoted, so that the elevated copy reads back the same values. Pure function.
std::string BuildRelaunchParameters(const RelaunchState& state);

// The services the relaunch uses; start-up passes the real ones, tests their own.
struct RelaunchServices
{
    // The write-access test of the installation directory; empty: CheckWriteAccess.
    std::function<WriteAccessResult(const std::wstring& installPath)> checkWriteAccess;
    // Whether this process already runs as administrator; empty: OS::IsAdministrator.
    std::function<bool()> isAdministrator;
    // Shows an OK-only box with no owner window; empty: RequestMessageBox, the front end's box.
    std::function<void(const std::wstring& text, const std::wstring& caption)> showMessageBox;
    // Runs the onexit program, as the application's exit would.
    std::function<void()> runOnExitProgram;
    // Starts the elevated copy; null: pkexec.
    OS::ElevatedLaunch* launcher = nullptr;
};

// The elevation relaunch. When the installation is writable: returns false (go on, no relaunch, no
// trace). A process that already runs as administrator gains nothing from a relaunch: it shows what
// cannot be written and what to do (patch/WriteAccessAdvice.h) and starts nothing. Otherwise it traces
// "parm: <parameters>", starts `program` (argument 0) elevated with them and waits for it; when it
// could not be started or the user refused, shows message 132 captioned 134 with that advice below.
// Without pkexec the box says so instead of message 132. Every way it then runs the onexit program
// and returns true: the caller exits now, with `exitStatus` (when given): the elevated copy's own
// exit status, or RELAUNCH_FAILED when it did not run.
// User-interface thread, before the main window exists; blocks while the elevated copy runs.
bool ElevationRelaunch(const std::string& program, const RelaunchState& state,
                       const RelaunchServices& services, int* exitStatus = nullptr);

// What start-up calls: the process-wide run settings, the real write-access test, message box and
// pkexec, and the application's onexit program (app/OnExitProgram.h).
bool ElevationRelaunch(const std::string& program, const std::wstring& onExitProgram, bool onExitRequested,
                       int* exitStatus = nullptr);

// The exit status of a first copy whose elevated copy could not be started.
inline constexpr int RELAUNCH_FAILED = 1;

} // namespace VexaPatch
