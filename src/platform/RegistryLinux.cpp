/*
 * Implements Registry over a registry file in Wine's format. Every read loads the whole file into
 * a fresh RegistryDocument and queries it. Every write goes through Update, which locks the file,
 * parses it and runs a change callback. Only when the callback reports Changed does Update write
 * the formatted document to a temporary file and rename it over the path. Readers take no lock;
 * because the file is replaced by rename, they see either the old or the new contents. The write
 * lock sits on the inode and is held until after the rename.
 */
#include "platform/PlatformRoot.h"
#include "platform/Registry.h"
#include "platform/RegistryDocument.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace OS {

namespace {

// For "/etc/x.reg" this gives "/etc", for "/x.reg" it gives "/", and for "x.reg" it gives ".".
// MayWrite checks this directory because the temporary file and the rename both happen there.
std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads from the descriptor's current position to end of file and retries reads cut short by a
// signal. Any other read error returns false and leaves `text` partly filled.
bool ReadAll(int fd, std::string& text)
{
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        text.append(buffer, static_cast<size_t>(got));
    }
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        // A write that reports zero bytes counts as failure, so the loop cannot spin forever.
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// When the file cannot be opened or read, the document is left unparsed and false is returned. The
// read calls below then report the key or value as absent.
bool Load(const std::string& path, RegistryDocument& document)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    const bool read = ReadAll(fd, text);
    ::close(fd);
    if (read)
        document.Parse(text);
    return read;
}

// Opens the file for writing and locks it exclusively. The lock belongs to the inode; a writer that
// locked a file which another writer has replaced meanwhile tries again on the new one.
int LockForUpdate(const std::string& path, bool create)
{
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
        if (fd < 0)
            return -1;
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        struct stat held
        {
        };
        struct stat named
        {
        };
        // Compares the locked descriptor's device and inode with what the path names now. If
        // another writer renamed a new file into place while this one waited, the lock is on a
        // stale inode, so it is closed and the open is tried again.
        if (locked == 0 && ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
        // A flock failure other than EINTR ends the attempt; only an inode mismatch loops.
        if (locked != 0)
            return -1;
    }
}

// Refused fails the update without writing, Unchanged succeeds without writing, and Changed writes
// the new file.
enum class Change { Refused, Unchanged, Changed };

// Reads, changes and replaces the file under the lock. Only a change that can start from nothing
// (`create`) makes a missing file. The new file keeps the old one's owner and mode, so that a
// write by root does not lock the file's owner out.
bool Update(const std::string& path, bool create, const std::function<Change(RegistryDocument&)>& change)
{
    const int fd = LockForUpdate(path, create);
    if (fd < 0)
        return false;
    RegistryDocument document;
    std::string text;
    struct stat held
    {
    };
    // The fstat result supplies the owner and mode copied onto the replacement file.
    bool ok = ReadAll(fd, text) && ::fstat(fd, &held) == 0;
    Change outcome = Change::Refused;
    if (ok) {
        document.Parse(text);
        outcome = change(document);
        ok = outcome != Change::Refused;
    }
    if (ok && outcome == Change::Changed) {
        // The temporary file is made next to the target, because rename replaces a file atomically
        // only within one filesystem.
        std::string temporary = path + ".XXXXXX";
        const int out = ::mkstemp(temporary.data());
        ok = out >= 0;
        if (ok) {
            // Changing the owner needs privileges; without them the writer owns the new file.
            if (held.st_uid != ::geteuid() || held.st_gid != ::getegid())
                (void)!::fchown(out, held.st_uid, held.st_gid);
            // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops
            // the file-type bits of st_mode.
            ok = ::fchmod(out, held.st_mode & 07777) == 0 && WriteAll(out, document.Format()) &&
                 ::fsync(out) == 0;
            // The result of close is checked too, since close can report a failed write; an
            // earlier failure stays a failure.
            ok = ::close(out) == 0 && ok;
            // The rename is what other processes see: the whole new file or the old one.
            ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
            if (!ok)
                ::unlink(temporary.c_str());
        }
    }
    ::close(fd); // releases the lock, after the rename
    return ok;
}

} // namespace

Registry::Registry() : m_filePath(PlatformPath("system.reg")) {}

Registry::Registry(std::string filePath) : m_filePath(std::move(filePath)) {}

bool Registry::KeyExists(const std::wstring& key) const
{
    RegistryDocument document;
    return Load(m_filePath, document) && document.KeyExists(key);
}

std::vector<std::wstring> Registry::Subkeys(const std::wstring& key) const
{
    RegistryDocument document;
    if (!Load(m_filePath, document))
        return {};
    return document.Subkeys(key);
}

// Accepts data of the form "..." or str(2):"..."; any other type, such as dword, is refused. For
// str(2):"abc", pos becomes 7, then 8 after the quote, and ReadEscaped reads up to the closing
// quote.
bool Registry::GetString(const std::wstring& key, const std::wstring& name, std::wstring& value) const
{
    RegistryDocument document;
    std::string data;
    if (!Load(m_filePath, document) || !document.FindValueData(key, name, data))
        return false;
    size_t pos = 0;
    if (data.compare(0, 7, "str(2):") == 0)
        pos = 7;
    if (pos >= data.size() || data[pos] != '"')
        return false;
    ++pos;
    return RegistryDocument::ReadEscaped(data, pos, '"', value);
}

bool Registry::GetDword(const std::wstring& key, const std::wstring& name, uint32_t& value) const
{
    RegistryDocument document;
    std::string data;
    if (!Load(m_filePath, document) || !document.FindValueData(key, name, data))
        return false;
    // Requires "dword:" followed by 1 to 8 characters. A size of 6 means no digits, and a size
    // above 14 means more than eight digits, which would not fit in 32 bits.
    if (data.compare(0, 6, "dword:") != 0 || data.size() == 6 || data.size() > 14)
        return false;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(data.c_str() + 6, &end, 16);
    // strtoul must consume every character; "dword:0000001g" stops at "g" and is refused.
    if (end == nullptr || *end != '\0')
        return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

bool Registry::MayWrite() const
{
    const std::string directory = DirectoryOf(m_filePath);
    // The directory needs write and search permission, because the temporary file is created in it
    // and renamed there.
    if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    // Permission bits alone do not tell (root, access lists, read-only mounts): try the open.
    const int fd = ::open(m_filePath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // A missing file counts as writable once the directory allows it, since CreateKey can create
    // the file.
    return errno == ENOENT;
}

bool Registry::CreateKey(const std::wstring& key)
{
    // A key such as "\" normalises to empty; it is refused before the file is opened or locked.
    if (RegistryDocument::NormaliseKey(key).empty())
        return false;
    return Update(m_filePath, true, [&](RegistryDocument& document) {
        // Tests HasSection, not KeyExists, so a key known only through its subkeys still gets a
        // section of its own. An existing section succeeds without rewriting the file.
        if (document.HasSection(key))
            return Change::Unchanged;
        document.CreateKey(key, std::time(nullptr));
        return Change::Changed;
    });
}

bool Registry::SetString(const std::wstring& key, const std::wstring& name, const std::wstring& value)
{
    // With create false, setting a value on a missing file fails rather than creating the file.
    // The call is also refused when the key has no section.
    return Update(m_filePath, false, [&](RegistryDocument& document) {
        return document.SetValueData(key, name, RegistryDocument::QuoteString(value), std::time(nullptr))
                   ? Change::Changed
                   : Change::Refused;
    });
}

bool Registry::SetDword(const std::wstring& key, const std::wstring& name, uint32_t value)
{
    char data[32];
    // "%08x" always gives eight lower-case hex digits, for example 1 becomes "dword:00000001".
    // GetDword reads that format back.
    std::snprintf(data, sizeof data, "dword:%08x", value);
    return Update(m_filePath, false, [&](RegistryDocument& document) {
        return document.SetValueData(key, name, data, std::time(nullptr)) ? Change::Changed : Change::Refused;
    });
}

bool Registry::DeleteValue(const std::wstring& key, const std::wstring& name)
{
    return Update(m_filePath, false, [&](RegistryDocument& document) {
        return document.DeleteValue(key, name) ? Change::Changed : Change::Refused;
    });
}

} // namespace OS
