/*
 * Path helpers on wide strings, in which "/" and "\" both separate, plus file operations that turn
 * each path into the system's narrow form before acting on it. Most operations resolve the last
 * component's parent through OS::PathParent and then call the *at functions with its descriptor
 * and name. IsSymbolicLink and the OS::OpenFile calls take the whole path instead. DeleteTree
 * recurses down through open directory descriptors, while MakeDirectory recurses up through
 * parents. MakeTempFileName's counter is the only state kept between calls.
 */
#include "kernel/FileUtil.h"

#include "kernel/TextConversion.h"
#include "kernel/Trace.h"
#include "platform/FileMove.h"
#include "platform/FileOpen.h"
#include "platform/PathParent.h"
#include "platform/SystemPath.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VexaUtil {

namespace {

bool IsSeparator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}

// The narrow path handed to the system: UTF-8 with "/" separators.
std::string SystemPath(const std::wstring& path)
{
    return OS::ToSystemPath(path);
}

// fstatat of the path's last component, reached through PathParent. followLink: a link at the
// last component is followed (never a link on the way inside a confined tree).
bool StatPath(const std::string& path, struct stat& info, bool followLink)
{
    // A PathParent error gives false before fstatat is tried.
    OS::PathParent parent(path);
    return parent.Error() == 0 &&
           fstatat(parent.Fd(), parent.Name(), &info, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

size_t LastSeparator(const std::wstring& path)
{
    return path.find_last_of(L"/\\");
}

// Position of the "." that starts the extension, or npos.
size_t ExtensionDot(const std::wstring& path)
{
    // A dot before the last separator belongs to a folder name: dir.v2/readme has no extension,
    // and dir/a.tar.gz gives the dot before gz.
    size_t dot = path.rfind(L'.');
    size_t slash = LastSeparator(path);
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) {
        return std::wstring::npos;
    }
    return dot;
}

// The path without trailing separators ("/" itself stays).
std::string WithoutTrailingSeparators(std::string path)
{
    // "a//" becomes "a", while "/" stays as it is.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Removes everything inside the open directory, never following a symbolic link. False as soon as
// a subdirectory cannot be removed; files that cannot be removed are left and only make the removal
// of this directory fail later. Takes over directoryFd.
bool DeleteContents(int directoryFd)
{
    // If the listing cannot be opened, the descriptor is closed and true is returned. The caller's
    // removal of a non-empty directory then fails.
    DIR* directory = fdopendir(directoryFd);
    if (directory == nullptr) {
        close(directoryFd);
        return true;
    }
    bool ok = true;
    while (dirent* entry = readdir(directory)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info;
        // An entry that vanished or cannot be examined is skipped.
        if (fstatat(directoryFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            // Files and symbolic links alike are unlinked, so a link is never entered. A failure
            // here is ignored.
            unlinkat(directoryFd, entry->d_name, 0);
            continue;
        }
        // O_NOFOLLOW makes the open fail if the entry has become a link since fstatat. In that
        // case the recursion is skipped and the removal below decides the result.
        int childFd = openat(directoryFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (childFd >= 0 && !DeleteContents(childFd)) {
            ok = false;
            break;
        }
        // If this removal fails, the walk stops and the remaining entries are left.
        if (unlinkat(directoryFd, entry->d_name, AT_REMOVEDIR) != 0) {
            ok = false;
            break;
        }
    }
    closedir(directory);
    return ok;
}

bool MakeDirectoryNarrow(std::string path)
{
    // Only one trailing '/' is dropped.
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    struct stat info;
    // An existing directory is success. Anything else at the path fails with EEXIST.
    if (StatPath(path, info, true)) {
        if (S_ISDIR(info.st_mode)) {
            return true;
        }
        errno = EEXIST;
        return false;
    }
    // Parents are made first. For /a/b/c the recursion goes to /a/b and then /a, which stops
    // because its slash is at 0, so /a, /a/b and /a/b/c are created in that order. A relative name
    // without '/' has no parent to make.
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash != 0 && !MakeDirectoryNarrow(path.substr(0, slash))) {
        return false;
    }
    OS::PathParent parent(path);
    // Mode 0777 is further reduced by the process umask.
    if (parent.Error() != 0 || mkdirat(parent.Fd(), parent.Name(), 0777) != 0) {
        int error = errno;
        // Someone else may have made it in the meantime.
        if (error == EEXIST && StatPath(path, info, true) && S_ISDIR(info.st_mode)) {
            return true;
        }
        TraceA("MakeDirectory> CreateDirectoryW returned err %d", error);
        errno = error;
        return false;
    }
    return true;
}

uint32_t MonotonicMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Wraps after 2^32 milliseconds. It only seeds the temp-name counter.
    return uint32_t(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

} // namespace

std::wstring NormalizeSeparators(const std::wstring& path)
{
    std::wstring copy = path;
    std::replace(copy.begin(), copy.end(), L'\\', L'/');
    return copy;
}

std::wstring JoinPath(const std::wstring& directory, const std::wstring& name)
{
    // Name is returned with its leading separators when directory is empty. Otherwise directory
    // has a last character, so back() below is valid. Example: JoinPath(L"a/", L"//b") gives a/b.
    if (directory.empty()) {
        return name;
    }
    size_t start = 0;
    while (start < name.size() && IsSeparator(name[start])) {
        ++start;
    }
    std::wstring result = directory;
    if (!IsSeparator(result.back())) {
        result += L'/';
    }
    result.append(name, start, std::wstring::npos);
    return result;
}

std::string FileName(const std::wstring& path)
{
    size_t slash = LastSeparator(path);
    return ToNarrow(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

std::string Stem(const std::wstring& path)
{
    size_t dot = ExtensionDot(path);
    return ToNarrow(dot == std::wstring::npos ? path : path.substr(0, dot));
}

std::string Extension(const std::wstring& path)
{
    size_t dot = ExtensionDot(path);
    return dot == std::wstring::npos ? std::string() : ToNarrow(path.substr(dot + 1));
}

std::wstring RelativePath(const std::wstring& path, const std::wstring& base)
{
    size_t shared = 0;
    // The comparison goes character by character, not by component. Path /x/yz against base /x/y
    // shares /x/y and gives z. Against base /x it shares /x, the separator is skipped, and the
    // result is yz.
    while (shared < path.size() && shared < base.size() &&
           (path[shared] == base[shared] || (IsSeparator(path[shared]) && IsSeparator(base[shared])))) {
        ++shared;
    }
    if (shared < path.size() && IsSeparator(path[shared])) {
        ++shared;
    }
    return path.substr(shared);
}

bool IsDirectory(const std::wstring& path)
{
    struct stat info;
    return StatPath(SystemPath(path), info, true) && S_ISDIR(info.st_mode);
}

bool IsSymbolicLink(const std::wstring& path)
{
    struct stat info;
    // lstat takes the whole path, so links in the folders leading to it are followed. Only the
    // last component is not followed.
    return lstat(SystemPath(path).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool ClearReadOnly(const std::wstring& path)
{
    OS::PathParent parent(SystemPath(path));
    struct stat info;
    // Flag 0 follows a link, so the mode checked is that of the target.
    if (parent.Error() != 0 || fstatat(parent.Fd(), parent.Name(), &info, 0) != 0) {
        return false;
    }
    // Already writable: true, and nothing is changed.
    if ((info.st_mode & S_IWUSR) != 0) {
        return true;
    }
    // Inside a confined tree a link is never followed, so its target keeps its mode.
    if (parent.Confined() && (fstatat(parent.Fd(), parent.Name(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                              S_ISLNK(info.st_mode))) {
        return false;
    }
    // Keeps the permission and special bits and adds owner write. Outside a confined tree this
    // follows a link to its target.
    return fchmodat(parent.Fd(), parent.Name(), (info.st_mode & 07777) | S_IWUSR, 0) == 0;
}

bool FileExists(const std::wstring& path)
{
    struct stat info;
    return StatPath(SystemPath(path), info, true);
}

VEXARESULT GetFileSize(const std::wstring& path, uint64_t& size)
{
    struct stat info;
    if (!StatPath(SystemPath(path), info, true)) {
        size = 0;
        return VEXARESULT_IO_ERROR;
    }
    size = uint64_t(info.st_size);
    return VEXARESULT_OK;
}

VEXARESULT GetFileTime(const std::wstring& path, int64_t& time)
{
    struct stat info;
    if (!StatPath(SystemPath(path), info, true)) {
        time = 0;
        return VEXARESULT_IO_ERROR;
    }
    time = int64_t(info.st_mtime);
    return VEXARESULT_OK;
}

bool DeleteFile(const std::wstring& path)
{
    if (path.empty()) {
        return false;
    }
    OS::PathParent parent(SystemPath(path));
    return parent.Error() == 0 && unlinkat(parent.Fd(), parent.Name(), 0) == 0;
}

bool MoveFile(const std::wstring& from, const std::wstring& to)
{
    std::string source = SystemPath(from);
    // A nonzero probe result means the source is missing or held open, and nothing is moved.
    if (OS::ProbeNotHeldOpen(source) != 0) {
        return false;
    }
    return OS::MoveNoReplace(source, SystemPath(to)) == 0;
}

bool CreateNewFile(const std::wstring& path)
{
    // O_EXCL makes creation and the existence check one step, so only one of two racing callers
    // succeeds. Mode 0666 is reduced by the umask.
    int fd = OS::OpenFile(SystemPath(path), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0) {
        return false;
    }
    // Both the write and the close must succeed. The descriptor is closed even when the write
    // fails.
    bool written = write(fd, "\r\n", 2) == 2;
    return close(fd) == 0 && written;
}

bool DeleteTree(const std::wstring& directory)
{
    if (directory.empty()) {
        return false;
    }
    std::string path = WithoutTrailingSeparators(SystemPath(directory));
    // O_NOFOLLOW: a link in place of the directory is not entered.
    int fd = OS::OpenFile(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    // A missing path, a non-directory or a link gives fd < 0 and goes straight to the removal,
    // which fails for anything but an empty directory. If emptying fails, false is returned and
    // the directory is left.
    if (fd >= 0 && !DeleteContents(fd)) {
        return false;
    }
    // The directory itself is removed through its parent, like a file but with AT_REMOVEDIR.
    OS::PathParent parent(path);
    return parent.Error() == 0 && unlinkat(parent.Fd(), parent.Name(), AT_REMOVEDIR) == 0;
}

bool MakeDirectory(const std::wstring& path)
{
    if (path.empty()) {
        return false;
    }
    return MakeDirectoryNarrow(SystemPath(path));
}

std::wstring MakeTempFileName(const std::wstring& directory)
{
    // Initialized once, on the first call. fetch_add gives each call in the process a different
    // number until the counter wraps after 2^32 names.
    static std::atomic<uint32_t> counter{MonotonicMilliseconds()};
    wchar_t name[32];
    // 32 wide characters hold "file", ten digits and the terminator.
    std::swprintf(name, sizeof name / sizeof name[0], L"file%u", unsigned(counter.fetch_add(1)));
    return JoinPath(directory, name);
}

VEXARESULT ListDirectory(const std::wstring& directory, std::set<std::wstring>& entries)
{
    entries.clear();
    std::string path = SystemPath(directory);
    // Trailing separators are dropped only for the open. The entry paths below are built from the
    // unchanged path, without adding a second '/'.
    const int fd = OS::OpenFile(WithoutTrailingSeparators(path), O_RDONLY | O_DIRECTORY);
    DIR* listing = fd < 0 ? nullptr : fdopendir(fd);
    if (listing == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return VEXARESULT_NOT_FOUND;
    }
    while (dirent* entry = readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // The set keeps the full paths sorted.
        entries.insert(OS::FromSystemPath(path.empty() || path.back() == '/' ? path + entry->d_name
                                                                             : path + "/" + entry->d_name));
    }
    closedir(listing);
    return VEXARESULT_OK;
}

} // namespace VexaUtil
