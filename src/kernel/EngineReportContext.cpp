/*
 * Gathers, when the first guarded body starts, the fixed texts that engine crash reports need,
 * into a global context of fixed character arrays that later reporting reads without allocating.
 * The report and dump paths lie in the temporary folder, and the reporter lies beside the program.
 * The program's path is the one given to SetEngineReportProgram, or the process's own.
 * FormatReportTime and WriteSystemSection turn the clock and the memory figures into report lines,
 * and StartCrashReporter launches the reporter from the stored texts, all reading the context
 * PrepareEngineReportContext filled.
 */
#include "kernel/EngineReportContext.h"

#include "kernel/LogClock.h"
#include "kernel/SignalSafeFormat.h"
#include "platform/OwnProgram.h"
#include "platform/SignalSafeSpawn.h"
#include "platform/TemporaryFolder.h"

#include <cstring>
#include <ctime>
#include <mutex>

namespace Kiln {

namespace {

EngineReportContext g_context;
std::mutex g_programLock;
std::string g_programOverride;

void Copy(char* to, size_t capacity, const std::string& text)
{
    // Longer text is cut to capacity minus one bytes; the result is always terminated.
    const size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(to, text.data(), length);
    to[length] = '\0';
}

std::string InFolder(std::string folder, const char* name)
{
    // An empty folder gets "/", so the name then lands in the root folder.
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder + name;
}

uint64_t WholeMebibytes(uint64_t bytes)
{
    constexpr uint64_t MIB = 1024 * 1024;
    // Rounds up: 1 byte gives 1 and 1048577 bytes give 2.
    return (bytes + MIB - 1) / MIB;
}

} // namespace

void SetEngineReportProgram(const std::string& programPath)
{
    std::lock_guard<std::mutex> lock(g_programLock);
    // An empty path restores the process's own program path at the next preparation.
    g_programOverride = programPath;
}

void PrepareEngineReportContext()
{
    std::string program;
    {
        std::lock_guard<std::mutex> lock(g_programLock);
        program = g_programOverride;
    }
    if (program.empty())
        program = OS::OwnProgramPath();

    EngineReportContext& c = g_context;
    const std::string temporary = OS::TemporaryFolder();
    Copy(c.reportPath, sizeof c.reportPath, InFolder(temporary, ENGINE_REPORT_NAME));
    Copy(c.dumpPath, sizeof c.dumpPath, InFolder(temporary, ENGINE_DUMP_NAME));
    Copy(c.programPath, sizeof c.programPath, program);

    const size_t slash = program.rfind('/');
    const std::string fileName = slash == std::string::npos ? program : program.substr(slash + 1);
    std::string application = fileName;
    const size_t dot = application.rfind('.');
    // dot > 0 keeps a name that starts with its only dot whole; "patcher.bin" gives "patcher".
    if (dot != std::string::npos && dot > 0)
        application.resize(dot);
    Copy(c.applicationName, sizeof c.applicationName, application.empty() ? "Unknown" : application);
    Copy(c.quotedProgramName, sizeof c.quotedProgramName, "\"" + fileName + "\"");
    // The folder keeps its trailing slash; a bare name gives ".", so the reporter path becomes
    // "./" plus its name.
    const std::string folder = slash == std::string::npos ? std::string(".") : program.substr(0, slash + 1);
    Copy(c.reporterPath, sizeof c.reporterPath, InFolder(folder, CRASH_REPORTER_NAME));

    OS::GatherSystemFacts(c.system);
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    // tm_gmtoff is the offset at preparation time, so a daylight-saving change afterwards is not
    // reflected in report times.
    c.utcOffsetSeconds = ::localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
}

const EngineReportContext& GetEngineReportContext()
{
    return g_context;
}

void FormatReportTime(int64_t epochSeconds, char* out, size_t capacity)
{
    const int64_t local = epochSeconds + g_context.utcOffsetSeconds;
    int64_t days = local / 86400;
    int64_t seconds = local % 86400;
    // Floor division for times before the epoch: -1 gives day -1 at second 86399, 23:59:59.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    int64_t year = 0;
    unsigned month = 0, day = 0;
    VexaUtil::CivilFromDays(days, year, month, day);
    // Month/day/year with a 24-hour clock, such as "3/7/2021 09:05:00".
    VexaUtil::FormatSignalSafe(out, capacity, "%d/%d/%d %02d:%02d:%02d", static_cast<int>(month),
                               static_cast<int>(day), static_cast<int>(year), static_cast<int>(seconds / 3600),
                               static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
}

void WriteSystemSection(EngineReportFile& report)
{
    const EngineReportContext& c = g_context;
    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char time[64];
    FormatReportTime(now.tv_sec, time, sizeof time);
    report.Print("Error occurred at %s.\r\n", time);
    report.Print("%s, run by %s.\r\n", c.programPath[0] != '\0' ? c.programPath : "Unknown",
                 c.system.userName[0] != '\0' ? c.system.userName : "Unknown");
    report.Print("Operating system:  %s (%u.%u.%u).\r\n",
                 c.system.systemName[0] != '\0' ? c.system.systemName : "unknown Linux version",
                 c.system.versionMajor, c.system.versionMinor, c.system.versionBuild);
    report.Print("%d processor(s), type %u.\r\n", c.system.processors, c.system.processorType);

    OS::MemoryFigures memory;
    OS::ReadMemoryFigures(memory);
    // Clamped to 0 when the reading exceeds the recorded size, since the subtraction is unsigned.
    const uint64_t addressFree =
        c.system.addressSpaceBytes > memory.addressSpaceUsed ? c.system.addressSpaceBytes - memory.addressSpaceUsed : 0;
    report.Print("%u%% memory in use.\r\n", memory.percentInUse);
    report.Print("%llu MBytes physical memory.\r\n", static_cast<unsigned long long>(WholeMebibytes(memory.physicalTotal)));
    report.Print("%llu MBytes physical memory free.\r\n", static_cast<unsigned long long>(WholeMebibytes(memory.physicalFree)));
    report.Print("%llu MBytes paging file.\r\n", static_cast<unsigned long long>(WholeMebibytes(memory.swapTotal)));
    report.Print("%llu MBytes paging file free.\r\n", static_cast<unsigned long long>(WholeMebibytes(memory.swapFree)));
    report.Print("%llu MBytes user address space.\r\n",
                 static_cast<unsigned long long>(WholeMebibytes(c.system.addressSpaceBytes)));
    report.Print("%llu MBytes user address space free.\r\n", static_cast<unsigned long long>(WholeMebibytes(addressFree)));
}

bool StartCrashReporter(bool engineException, pid_t& processId)
{
    static char assertArgument[] = "-assert";
    // argv[0] is the reporter's own path. Without an engine exception the third slot is null and
    // ends the list after the quoted program name.
    char* argv[4] = {g_context.reporterPath, g_context.quotedProgramName,
                     engineException ? assertArgument : nullptr, nullptr};
    return OS::SpawnSignalSafe(g_context.reporterPath, argv, processId);
}

} // namespace Kiln
