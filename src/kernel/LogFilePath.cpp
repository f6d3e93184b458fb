/*
 * Holds a process-wide log directory, a default sub-directory and an overwrite flag under one
 * mutex, and turns them into file paths. MakeLogFilePath copies the settings under the lock, then
 * works only on its copies: it normalizes separators, creates the directory, and either deletes an
 * existing file of the name or counts a "_N" suffix on the stem until FileExists finds no such
 * file.
 */
#include "kernel/LogFilePath.h"

#include "kernel/FileUtil.h"

#include <mutex>

namespace Kiln {

namespace {

// Cap applied to both stored strings and to a sub-directory passed by the caller.
constexpr size_t MAX_DIRECTORY_LENGTH = 259;

std::mutex g_logDirectoryLock;
std::wstring g_logDirectory;
std::wstring g_logDefaultSubDirectory;
bool g_logOverwrite = false;

} // namespace

void SetLogDirectory(const std::wstring& directory, const std::wstring& defaultSubDirectory)
{
    std::lock_guard lock(g_logDirectoryLock);
    g_logDirectory = directory.substr(0, MAX_DIRECTORY_LENGTH);
    g_logDefaultSubDirectory = defaultSubDirectory.substr(0, MAX_DIRECTORY_LENGTH);
}

void SetLogOverwrite(bool overwrite)
{
    std::lock_guard lock(g_logDirectoryLock);
    g_logOverwrite = overwrite;
}

void MakeLogFilePath(const std::wstring& fileName, const std::wstring& subDirectory, std::wstring& result)
{
    std::wstring directory;
    bool overwrite;
    {
        std::lock_guard lock(g_logDirectoryLock);
        // `sub` may refer to the global, so it is used only while the lock is held.
        const std::wstring& sub = subDirectory.empty() ? g_logDefaultSubDirectory : subDirectory;
        directory = VexaUtil::JoinPath(g_logDirectory, sub.substr(0, MAX_DIRECTORY_LENGTH));
        overwrite = g_logOverwrite;
    }
    directory = VexaUtil::NormalizeSeparators(directory);
    // An empty directory leaves only the file name, relative to the current directory, and nothing
    // is created.
    if (!directory.empty()) {
        // Adds the trailing "/" so that appending fileName forms a path.
        if (directory.back() != L'/') {
            directory += L'/';
        }
        VexaUtil::MakeDirectory(directory);
    }

    result = directory + fileName;
    if (overwrite) {
        VexaUtil::DeleteFile(result);
        return;
    }
    // Split as Stem and Extension do, but without leaving wide text.
    size_t dot = fileName.rfind(L'.');
    size_t slash = fileName.find_last_of(L"/\\");
    // A dot before the last slash belongs to a directory, so "a.b/log" is treated as having no
    // extension.
    if (slash != std::wstring::npos && dot != std::wstring::npos && dot < slash) {
        dot = std::wstring::npos;
    }
    const std::wstring stem = fileName.substr(0, dot);
    const std::wstring extension = dot == std::wstring::npos ? L"" : fileName.substr(dot);
    // The first check is on the plain name. If "log.txt" and "log_2.txt" both exist, the result is
    // "log_3.txt".
    for (unsigned number = 2; VexaUtil::FileExists(result); ++number) {
        result = directory + stem + L"_" + std::to_wstring(number) + extension;
    }
}

} // namespace Kiln
