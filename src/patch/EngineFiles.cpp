#include "patch/EngineFiles.h"

#include "kernel/FileUtil.h"
#include "kernel/TextConversion.h"

#include <filesystem>
#include <system_error>

namespace VexaPatch::EngineFiles {

std::string SystemPath(const std::wstring& path)
{
    return VexaUtil::ToNarrow(VexaUtil::NormalizeSeparators(path));
}

bool PathExists(const std::wstring& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(SystemPath(path)), error));
}

bool CopyFile(const std::wstring& from, const std::wstring& to)
{
    std::error_code error;
    const std::filesystem::path target(SystemPath(to));
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, error)) &&
        !VexaUtil::DeleteFile(to))
        return false;
    // The standard library copies inside the kernel (no round trip through our memory).
    return std::filesystem::copy_file(std::filesystem::path(SystemPath(from)), target,
                                      std::filesystem::copy_options::overwrite_existing, error) &&
           !error;
}

bool RemoveEmptyDirectory(const std::wstring& path)
{
    std::error_code error;
    const std::filesystem::path directory(SystemPath(path));
    return std::filesystem::is_directory(std::filesystem::symlink_status(directory, error)) &&
           std::filesystem::is_empty(directory, error) && !error && VexaUtil::DeleteTree(path);
}

} // namespace VexaPatch::EngineFiles
