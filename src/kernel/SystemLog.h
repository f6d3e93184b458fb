// The system log: one time-stamped text file per process, into which the trace copies every line it
// writes to TraceSystemLog once the log exists (OpenAnalysisLog).
//
// The file is made on the first line: its name comes from MakeLogFilePath (kernel/LogFilePath.h)
// with the log's base name and sub-directory, and is claimed by creating the file new (never through
// a link) with "\r\n" in it; when another file took the name first, a new name is tried, 5 attempts
// in all. A log whose file cannot be made writes nothing and does not try again. While the log
// clock's time stamp is on, every line starts with "yy.mm.dd  hh:mm:ss.cc| " (LogClock.h).
//
// Any thread. Every operation takes the trace lock and then the log's own mutex, so lines from the
// trace and from direct calls never interleave and the two locks are always taken in that order.
#pragma once

#include "kernel/NonCopyable.h"
#include "kernel/OSMutex.h"

#include <cstdint>
#include <memory>
#include <string>

class VexaDataBufferFile;

namespace VexaUtil {

class SystemLog : private OS::NonCopyable
{
public:
    // An empty sub-directory stands for the default one of MakeLogFilePath.
    SystemLog(const std::wstring& baseName, const std::wstring& subDirectory);
    ~SystemLog();

    // Writes the text as it is (the caller ends it with "\r\n"), after the time stamp.
    void WriteLine(const std::string& text);
    // Writes "name: value\r\n". While flush-after-each-line is off, a value line equal to the line
    // written last is only counted; "[N lines suppressed]\r\n" records the count before the next
    // line that is written, and on Flush and Close.
    void WriteValue(const std::wstring& name, const std::wstring& value);
    // Sets the log clock to `secondsOfDay` on `date` (yyyymmdd), and records the jump in the value
    // line "Time resync" ("old date:old seconds -> new date:new seconds"); nothing happens when the
    // date is the clock's and its time is at most 1 second off.
    void Resync(uint32_t date, double secondsOfDay);

    // Off: lines are dropped. On at the start.
    void SetEnabled(bool on);
    // On: the file is flushed (to disk) after every line, and no line is suppressed. Off at the start.
    void SetFlushEachLine(bool on);
    // On: text is written as UTF-16 (little-endian), and a file opened from then on is emptied and
    // starts with the byte order mark. Off at the start.
    void SetWideText(bool on);

    void Flush();
    // Closes the file; a later line makes a new one.
    void Close();

    // The file's full path; empty until the file has been made.
    std::wstring GetPath() const;

private:
    bool OpenFile();
    void WriteText(const std::string& text);
    void WritePrefixed(const std::string& text);
    void WritePendingCount();
    void WriteValueLocked(const std::string& line);

    std::string m_lastLine;
    uint32_t m_suppressed = 0;
    std::wstring m_baseName;
    std::wstring m_subDirectory;
    std::wstring m_path;
    std::unique_ptr<VexaDataBufferFile> m_file;
    bool m_enabled = true;
    bool m_flushEachLine = false;
    bool m_wideText = false;
    // Set while the file is being made (a trace from there must not start another), and once making
    // it has failed.
    bool m_opening = false;
    bool m_failed = false;
    mutable OS::Mutex m_mutex;
};

// Makes the process's system log with this base name, unless it exists: sets the log clock to the
// local time, switches its time stamp on, connects the trace and writes the value lines "Local time"
// and "AnalysisLog: Build Version". `subDirectory` as for SystemLog.
void OpenAnalysisLog(const std::wstring& baseName, const std::wstring& subDirectory = std::wstring());
// OpenAnalysisLog with `folder` as the sub-directory, for a folder that someone named (a relative one
// counts from the current directory): a missing folder is made with its parents; a folder that is a
// symbolic link, is no folder or cannot be written is refused. False, with the reason in `problem`
// (a sentence for the user), when the folder is refused or no log file can be made in it; the
// system log then does not exist.
bool OpenAnalysisLogIn(const std::wstring& folder, const std::wstring& baseName, std::wstring& problem);
// The system log; null before OpenAnalysisLog.
SystemLog* GetSystemLog();
// Disconnects the trace, closes and destroys the system log; OpenAnalysisLog may make a new one.
// Runs by itself when the process exits.
void CloseAnalysisLog();

} // namespace VexaUtil
