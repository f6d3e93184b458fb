#include "patch/EngineFiles.h"

#include "kernel/TextConversion.h"

#include <filesystem>
#include <system_error>

namespace VexaPatch::EngineFiles {

namespace {

std::filesystem::path SystemPath(const std::wstring& path)
{
    std::string narrow = VexaUtil::ToNarrow(path);
    for (char& c : narrow) {
        if (c == '\\')
            c = '/';
    }
    return std::filesystem::path(narrow);
}

}  // namespace

std::wstring JoinPath(const std::wstring& directory, const std::wstring& name)
{
    if (directory.empty())
        return name;
    size_t skip = name.find_first_not_of(L"/\\");
    std::wstring tail = skip == std::wstring::npos ? std::wstring() : name.substr(skip);
    wchar_t last = directory.back();
    return (last == L'/' || last == L'\\') ? directory + tail : directory + L"/" + tail;
}

bool FileExists(const std::wstring& path)
{
    std::error_code error;
    return std::filesystem::exists(SystemPath(path), error);
}

bool PathExists(const std::wstring& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(SystemPath(path), error));
}

bool IsExistingDirectory(const std::wstring& path)
{
    std::error_code error;
    return std::filesystem::is_directory(SystemPath(path), error);
}

bool MakeDirectory(const std::wstring& path)
{
    std::error_code error;
    std::filesystem::create_directories(SystemPath(path), error);
    return IsExistingDirectory(path);
}

bool DeleteFile(const std::wstring& path)
{
    std::error_code error;
    std::filesystem::path target = SystemPath(path);
    if (std::filesystem::is_directory(std::filesystem::symlink_status(target, error)))
        return false;
    return std::filesystem::remove(target, error);
}

bool MoveFile(const std::wstring& from, const std::wstring& to)
{
    std::error_code error;
    std::filesystem::rename(SystemPath(from), SystemPath(to), error);
    return !error;
}

bool CopyFile(const std::wstring& from, const std::wstring& to)
{
    std::error_code error;
    std::filesystem::path target = SystemPath(to);
    // Replace a link by a file instead of writing through it.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, error)))
        std::filesystem::remove(target, error);
    return std::filesystem::copy_file(SystemPath(from), target, std::filesystem::copy_options::overwrite_existing,
                                      error) &&
           !error;
}

bool RemoveEmptyDirectory(const std::wstring& path)
{
    std::error_code error;
    std::filesystem::path directory = SystemPath(path);
    return std::filesystem::is_directory(std::filesystem::symlink_status(directory, error)) &&
           std::filesystem::is_empty(directory, error) && std::filesystem::remove(directory, error);
}

}  // namespace VexaPatch::EngineFiles
