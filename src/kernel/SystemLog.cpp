/*
 * Writes the one process-wide log file. OpenAnalysisLog creates the SystemLog in g_systemLog and
 * hooks WriteTraceLine into the trace, so trace output lands in the file; CloseAnalysisLog unhooks
 * and deletes it. The locking methods take the trace lock, then the log's mutex, in that order.
 * The file is claimed on the first write, not at construction. A value line that repeats the
 * previous line is counted rather than written, until a different line or a flush writes the
 * count.
 */
#include "kernel/SystemLog.h"

#include "kernel/FileUtil.h"
#include "kernel/LogClock.h"
#include "kernel/LogFilePath.h"
#include "kernel/TextConversion.h"
#include "kernel/Trace.h"
#include "kernel/VexaDataBufferFile.h"
#include "platform/SystemPath.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace VexaUtil {

namespace {

namespace fs = std::filesystem;

constexpr int CLAIM_ATTEMPTS = 5;
constexpr const wchar_t* BUILD_VERSION = L"35673";

SystemLog* g_systemLog = nullptr;

// Holds the trace lock, then the log's mutex: the order in which the trace reaches the log.
class LogLock
{
public:
    // Members are built in declaration order, trace lock first, and released in reverse, so the
    // log's mutex is let go first.
    explicit LogLock(OS::Mutex& mutex) : m_trace(TraceLock()), m_log(mutex) {}

private:
    Kiln::ScopedLock m_trace;
    OS::MutexLock m_log;
};

void WriteTraceLine(const std::string& line)
{
    // Called under the trace lock, as CloseAnalysisLog changes g_systemLog.
    if (g_systemLog != nullptr)
        g_systemLog->WriteLine(line);
}

std::wstring LocalDateAndTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's struct rather than a shared one. tm_year counts from 1900 and
    // tm_mon from 0.
    localtime_r(&now, &local);
    wchar_t text[64];
    std::swprintf(text, sizeof text / sizeof text[0], L"%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// Closes the system log when the process exits.
struct CloseAtExit
{
    ~CloseAtExit() { CloseAnalysisLog(); }
};

} // namespace

SystemLog::SystemLog(const std::wstring& baseName, const std::wstring& subDirectory)
    : m_baseName(baseName), m_subDirectory(subDirectory)
{
}

SystemLog::~SystemLog() = default;

bool SystemLog::OpenFile()
{
    if (m_file)
        return true;
    // m_opening stops a write made during the claim from starting another claim. m_failed makes a
    // failed claim final, so later writes return at once instead of retrying.
    if (m_opening || m_failed)
        return false;
    m_opening = true;
    for (int attempt = 0; attempt < CLAIM_ATTEMPTS && !m_file; ++attempt) {
        std::wstring path;
        Kiln::MakeLogFilePath(m_baseName, m_subDirectory, path);
        // Made new, so that the name is ours and no link at that name is followed; kept open, so
        // that nobody can swap the file between the claim and the writing.
        auto file = std::make_unique<VexaDataBufferFile>(path, ACCESS_MODE_CREATE_NEW);
        // The two-byte write shows the file can be written before it is kept.
        if (file->IsOpen() && file->WriteData("\r\n", 2) == VEXARESULT_OK) {
            m_file = std::move(file);
            m_path = path;
        }
    }
    m_opening = false;
    if (!m_file) {
        m_failed = true;
        return false;
    }
    if (m_wideText) {
        // In wide mode the test bytes are dropped, and the file starts again with the UTF-16
        // little-endian byte order mark.
        m_file->SetSize(0);
        m_file->SetPosition(0);
        static const unsigned char BYTE_ORDER_MARK[] = {0xFF, 0xFE};
        m_file->WriteData(BYTE_ORDER_MARK, sizeof BYTE_ORDER_MARK);
    }
    return true;
}

void SystemLog::WriteText(const std::string& text)
{
    if (!m_wideText) {
        m_file->WriteData(text.data(), static_cast<uint32_t>(text.size()));
        return;
    }
    const std::wstring wide = ToWide(text);
    std::string units;
    units.reserve(wide.size() * 2);
    for (wchar_t c : wide) {
        // Each character becomes one 16-bit unit, low byte first: 'A' is written as 0x41 0x00.
        // Only the low 16 bits of each wchar_t are kept.
        units += static_cast<char>(c & 0xFF);
        units += static_cast<char>((c >> 8) & 0xFF);
    }
    m_file->WriteData(units.data(), static_cast<uint32_t>(units.size()));
}

void SystemLog::WritePrefixed(const std::string& text)
{
    WriteText(IsLogTimeStampOn() ? LogTimePrefix() + text : text);
    // The line is remembered without its time prefix, so repeats still compare equal although
    // their times differ.
    m_lastLine = text;
    if (m_flushEachLine)
        m_file->Flush();
}

void SystemLog::WritePendingCount()
{
    if (m_suppressed == 0)
        return;
    char line[64];
    // Example: a value line written three times in a row is put in the file once and counted
    // twice. The next different line, or a flush, first writes "[2 lines suppressed]".
    std::snprintf(line, sizeof line, "[%u lines suppressed]\r\n", unsigned(m_suppressed));
    m_suppressed = 0;
    const std::string lastLine = m_lastLine;
    WritePrefixed(line);
    // The count stands for the repeated line; a further repeat is still one.
    m_lastLine = lastLine;
}

void SystemLog::WriteLine(const std::string& text)
{
    LogLock lock(m_mutex);
    if (!m_enabled || !OpenFile())
        return;
    WritePendingCount();
    WritePrefixed(text);
}

void SystemLog::WriteValueLocked(const std::string& line)
{
    if (!m_enabled || !OpenFile())
        return;
    // Only value lines are suppressed, and not when each line is flushed; WriteLine always writes.
    if (!m_flushEachLine && line == m_lastLine) {
        ++m_suppressed;
        return;
    }
    WritePendingCount();
    WritePrefixed(line);
}

void SystemLog::WriteValue(const std::wstring& name, const std::wstring& value)
{
    LogLock lock(m_mutex);
    WriteValueLocked(ToNarrow(name) + ": " + ToNarrow(value) + "\r\n");
}

void SystemLog::Resync(uint32_t date, double secondsOfDay)
{
    LogLock lock(m_mutex);
    uint32_t baseDate;
    double baseTime;
    GetLogClock(baseDate, baseTime);
    const double now = PerformanceSeconds();
    // The log clock's current second of day is the time since the base. Example: base 100 s and
    // now 3700 s give 3600. A given 3605 is off by 5, more than the one second allowed, so the
    // change is logged and the base becomes 3700 - 3605 = 95.
    const double clock = now - baseTime;
    if (date == baseDate && std::fabs(clock - secondsOfDay) <= 1.0)
        return;
    char text[96];
    std::snprintf(text, sizeof text, "%u:%lld -> %u:%lld", unsigned(baseDate), static_cast<long long>(clock),
                  unsigned(date), static_cast<long long>(secondsOfDay));
    WriteValueLocked(std::string("Time resync: ") + text + "\r\n");
    SetLogClock(date, now - secondsOfDay);
}

void SystemLog::SetEnabled(bool on)
{
    LogLock lock(m_mutex);
    m_enabled = on;
}

void SystemLog::SetFlushEachLine(bool on)
{
    LogLock lock(m_mutex);
    m_flushEachLine = on;
}

void SystemLog::SetWideText(bool on)
{
    LogLock lock(m_mutex);
    m_wideText = on;
}

void SystemLog::Flush()
{
    LogLock lock(m_mutex);
    if (!m_file)
        return;
    WritePendingCount();
    m_file->Flush();
}

void SystemLog::Close()
{
    LogLock lock(m_mutex);
    if (!m_file)
        return;
    WritePendingCount();
    m_file->Flush();
    // m_path keeps its value. A later write finds no file and claims a new one through OpenFile.
    m_file.reset();
}

std::wstring SystemLog::GetPath() const
{
    LogLock lock(m_mutex);
    return m_path;
}

void OpenAnalysisLog(const std::wstring& baseName, const std::wstring& subDirectory)
{
    // A function-local static is built on the first call, so the log is closed when static objects
    // are destroyed at exit.
    static CloseAtExit closeAtExit;
    Kiln::ScopedLock lock(TraceLock());
    if (g_systemLog != nullptr)
        return;
    SetLogClockToLocalTime();
    SetLogTimeStamp(true);
    g_systemLog = new SystemLog(baseName, subDirectory);
    SetTraceSystemLogWriter(WriteTraceLine);
    g_systemLog->WriteValue(L"Local time", LocalDateAndTime());
    g_systemLog->WriteValue(L"AnalysisLog: Build Version", BUILD_VERSION);
}

bool OpenAnalysisLogIn(const std::wstring& folder, const std::wstring& baseName, std::wstring& problem)
{
    std::error_code error;
    std::wstring absolute = folder;
    // A relative folder is made absolute against the working directory; if that fails, the folder
    // is used as given.
    if (!folder.empty() && folder[0] != L'/') {
        const fs::path path = fs::absolute(fs::path(OS::ToSystemPath(folder)), error);
        if (!error)
            absolute = OS::FromSystemPath(path.string());
    }
    // Without trailing separators, which would make lstat follow a link to a folder.
    while (absolute.size() > 1 && absolute.back() == L'/')
        absolute.pop_back();
    const std::string path = OS::ToSystemPath(absolute);
    const std::wstring named = L"The log folder \"" + folder + L"\" ";
    const std::wstring notLogged = L"; this run is not logged.";
    struct stat info;
    // A missing folder is created and then checked again, so the checks below apply to what now
    // exists.
    if (lstat(path.c_str(), &info) != 0 && errno == ENOENT)
        MakeDirectory(absolute);
    if (lstat(path.c_str(), &info) != 0) {
        problem = named + L"cannot be made" + notLogged;
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        problem = named + L"is a symbolic link" + notLogged;
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        problem = named + L"is not a folder" + notLogged;
        return false;
    }
    // Both write and search permission are needed to create a file inside the folder.
    if (access(path.c_str(), W_OK | X_OK) != 0) {
        problem = named + L"cannot be written" + notLogged;
        return false;
    }
    OpenAnalysisLog(baseName, absolute);
    Kiln::ScopedLock lock(TraceLock());
    // An empty path means no file could be claimed, because only a successful claim sets m_path.
    if (g_systemLog == nullptr || g_systemLog->GetPath().empty()) {
        CloseAnalysisLog();
        problem = L"No log file can be made in the log folder \"" + folder + L"\"" + notLogged;
        return false;
    }
    return true;
}

SystemLog* GetSystemLog()
{
    Kiln::ScopedLock lock(TraceLock());
    return g_systemLog;
}

void CloseAnalysisLog()
{
    Kiln::ScopedLock lock(TraceLock());
    // The writer is unhooked first, under the trace lock, so no trace line can reach the log while
    // it is closed and deleted.
    SetTraceSystemLogWriter(nullptr);
    SystemLog* log = g_systemLog;
    g_systemLog = nullptr;
    if (log != nullptr) {
        log->Close();
        delete log;
    }
}

} // namespace VexaUtil
