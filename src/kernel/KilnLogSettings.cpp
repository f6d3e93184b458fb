/*
 * Holds the engine log's process-wide state in one heap object that is made on first use and never
 * destroyed. Every access to the log file goes through a LogFileLock, which takes the engine lock
 * when one is set and otherwise the object's own critical section. The other settings are atomics,
 * read and written without that lock. OpenLogFile closes any open file first, and CloseLogFile can
 * write "End." before it closes.
 */
#include "kernel/KilnLogSettings.h"

#include "kernel/KilnException.h"
#include "kernel/KilnFile.h"
#include "kernel/SyncObject.h"

#include <atomic>
#include <memory>

namespace Kiln {

namespace {

struct Settings
{
    std::unique_ptr<File> file;
    std::atomic<double> startTime{0.0};
    std::atomic<LogHook> hook{nullptr};
    std::atomic<CriticalSection*> lock{nullptr};
    std::atomic<bool> flush{true};
    std::atomic<bool> timePrefix{true};
    // Serialises the file when no engine log lock is set.
    CriticalSection ownLock;
};

Settings& GetSettings()
{
    // Never destroyed: channels may print from static destructors and from threads still running at
    // exit.
    static Settings* settings = new Settings;
    return *settings;
}

void CloseLocked(bool writeEnd)
{
    Settings& settings = GetSettings();
    if (!settings.file)
        return;
    if (writeEnd)
        WriteLogFileLocked("End.\r\n");
    // Close may throw the engine's Exception. The file object is released either way, so a later
    // OpenLogFile starts with no file.
    try {
        settings.file->Close();
    } catch (const Exception&) {
        // A compressed log that cannot be converted stays as plain text.
    }
    settings.file.reset();
}

} // namespace

bool OpenLogFile(const std::string& name, bool compressed)
{
    LogFileLock guard;
    // Any open file is closed without "End." before the new one is opened, so a failed open leaves
    // no log file open.
    CloseLocked(false);
    auto file = std::make_unique<File>();
    if (!file->Open(name, compressed ? File::MODE_WRITE_COMPRESSED : File::MODE_WRITE))
        return false;
    GetSettings().file = std::move(file);
    return true;
}

void CloseLogFile(bool writeEnd)
{
    LogFileLock guard;
    CloseLocked(writeEnd);
}

bool IsLogFileOpen()
{
    LogFileLock guard;
    return GetSettings().file != nullptr;
}

void SetLogStartTime(double seconds)
{
    GetSettings().startTime.store(seconds);
}

double GetLogStartTime()
{
    return GetSettings().startTime.load();
}

void SetLogHook(LogHook hook)
{
    GetSettings().hook.store(hook);
}

LogHook GetLogHook()
{
    return GetSettings().hook.load();
}

void SetLogLock(CriticalSection* lock)
{
    GetSettings().lock.store(lock);
}

void SetLogFlush(bool flushAfterWrite)
{
    GetSettings().flush.store(flushAfterWrite);
}

void SetDefaultTimePrefix(bool on)
{
    GetSettings().timePrefix.store(on);
}

bool GetDefaultTimePrefix()
{
    return GetSettings().timePrefix.load();
}

LogFileLock::LogFileLock()
{
    Settings& settings = GetSettings();
    // The pointer is read once into m_lock, so the destructor unlocks the same object even if
    // SetLogLock changes the setting during the scope.
    m_lock = settings.lock.load();
    if (m_lock == nullptr)
        m_lock = &settings.ownLock;
    m_lock->Lock(INFINITE);
}

LogFileLock::~LogFileLock()
{
    m_lock->Unlock();
}

bool WriteLogFileLocked(const std::string& line)
{
    Settings& settings = GetSettings();
    if (!settings.file)
        return false;
    try {
        settings.file->Write(line.data(), static_cast<uint32_t>(line.size()));
        if (settings.flush.load())
            settings.file->Flush();
    } catch (const Exception&) {
    }
    // Returns true whenever a file is open, even when Write or Flush threw.
    return true;
}

} // namespace Kiln
