// What the engine's crash reports know about the process before anything goes wrong: where the
// report and the dump go, which program crashed, the reporter to start, and the system facts.
// Gathered ahead (PrepareEngineReportContext), kept in fixed buffers, so that a report written
// inside a signal handler reads it without allocating.
#pragma once

#include "kernel/EngineReportFile.h"
#include "platform/SystemSummary.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace Kiln {

inline constexpr char ENGINE_REPORT_NAME[] = "ERRORLOG.TXT";
inline constexpr char ENGINE_DUMP_NAME[] = "CRASH.DMP";
inline constexpr char CRASH_REPORTER_NAME[] = "DOviraDeruzi.exe";

struct EngineReportContext
{
    char reportPath[4096] = {};       // <temporary folder>/ERRORLOG.TXT
    char dumpPath[4096] = {};         // <temporary folder>/CRASH.DMP
    char programPath[4096] = {};      // the patcher's executable
    char applicationName[256] = {};   // its file name without folder and extension; "Unknown"
    char quotedProgramName[260] = {}; // its file name in double quotes, the reporter's argument
    char reporterPath[4096] = {};     // DOviraDeruzi.exe beside the patcher's executable
    OS::SystemFacts system;
    long utcOffsetSeconds = 0;        // of local time, when gathered
};

// Names the patcher's executable for the reports (its name, and the folder that holds the
// reporter). Empty, the default, means the running program's own file. Takes effect at the next
// PrepareEngineReportContext. For a host that runs the engine on behalf of another program, and for
// tests.
void SetEngineReportProgram(const std::string& programPath);

// Gathers the context now: the temporary folder ("TEMP"), the program, the system facts, the local
// time's offset. Not signal-safe; call it while no report can be written (the crash guard does when
// its first thread starts).
void PrepareEngineReportContext();

// The context last gathered. signal-safe.
const EngineReportContext& GetEngineReportContext();

// "month/day/year hh:mm:ss" of `epochSeconds` in the local time of the context, as the report
// writes times. signal-safe.
void FormatReportTime(int64_t epochSeconds, char* out, size_t capacity);

// Writes the system section of both engine reports: the time, program and user, system, processors
// and memory figures. signal-safe.
void WriteSystemSection(EngineReportFile& report);

// Starts the crash reporter: "<folder of the patcher>/DOviraDeruzi.exe" with the argument
// "\"<patcher file name>\"" and, with `engineException`, "-assert". Returns true and its process id
// when it runs. signal-safe.
bool StartCrashReporter(bool engineException, pid_t& processId);

} // namespace Kiln
