/*
 * Gathers the machine and process facts of a crash report. GatherSystemFacts allocates, through
 * ifstream, std::string and the user database, so it runs ahead of time. ReadMemoryFigures uses
 * only open, read and fixed stack buffers, through ReadProcFile and FieldKiB, so it can run at
 * crash time.
 */
#include "platform/SystemSummary.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace OS {

namespace {

void CopyText(char* to, size_t capacity, const std::string& text)
{
    // Truncates to capacity - 1 bytes so the terminator always fits. Capacity must be at least 1.
    const size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(to, text.data(), length);
    to[length] = '\0';
}

std::string DistributionName()
{
    // /etc is tried first; the first non-empty PRETTY_NAME found wins.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        std::string line;
        while (std::getline(file, line)) {
            if (line.rfind("PRETTY_NAME=", 0) != 0)
                continue;
            // 12 is the length of "PRETTY_NAME=".
            std::string value = line.substr(12);
            // Only one pair of matching outer quotes is removed, so "\"Example 1\"" gives "Example
            // 1". Escapes inside are kept as they are.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            if (!value.empty())
                return value;
        }
    }
    return std::string();
}

uint64_t MachineAddressSpace()
{
    struct rlimit limit = {};
    // Without a limit it falls back to a fixed size per architecture: 2^47 bytes on x86-64 and
    // 2^48 on AArch64.
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return limit.rlim_cur;
#if defined(__x86_64__)
    return uint64_t{1} << 47;
#elif defined(__aarch64__)
    return uint64_t{1} << 48;
#else
    return 0;
#endif
}

// signal-safe. Reads a small /proc file whole; returns its length.
size_t ReadProcFile(const char* path, char* text, size_t capacity)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t length = 0;
    for (;;) {
        // One byte is held back for the terminator. A read cut short by a signal is retried, and
        // the loop ends at end of file, on an error, or when the buffer is full.
        const ssize_t n = ::read(fd, text + length, capacity - 1 - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        length += static_cast<size_t>(n);
        // A file longer than capacity - 1 bytes is cut at that length.
        if (length == capacity - 1)
            break;
    }
    ::close(fd);
    // The terminator lets FieldKiB's strncmp and strchr stop at the end of the data.
    text[length] = '\0';
    return length;
}

// signal-safe. The number after "\n<name>:" (or at the start), in kB as these files give it.
bool FieldKiB(const char* text, const char* name, uint64_t& value)
{
    const size_t nameLength = std::strlen(name);
    for (const char* line = text; line != nullptr && *line != '\0';) {
        // A match needs the exact name followed at once by ":" at a line start, so "SwapFree" does
        // not match inside "SwapFreeX:". Example: "MemTotal:   16318916 kB" gives 16318916.
        if (std::strncmp(line, name, nameLength) == 0 && line[nameLength] == ':') {
            const char* p = line + nameLength + 1;
            while (*p == ' ' || *p == '\t')
                ++p;
            value = 0;
            // A field with no digits still counts as found, with the value 0.
            while (*p >= '0' && *p <= '9')
                value = value * 10 + static_cast<uint64_t>(*p++ - '0');
            return true;
        }
        // The loop ends when the last line has no newline.
        line = std::strchr(line, '\n');
        if (line != nullptr)
            ++line;
    }
    return false;
}

} // namespace

unsigned MachineNumber()
{
#if defined(__x86_64__)
    return 62;
#elif defined(__aarch64__)
    return 183;
#else
    return 0;
#endif
}

void GatherSystemFacts(SystemFacts& facts)
{
    // Resetting first leaves every fact that cannot be learned empty or 0.
    facts = SystemFacts();
    char path[sizeof facts.executablePath];
    // readlink does not terminate the text, so one byte is kept free for the terminator.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n > 0) {
        path[n] = '\0';
        CopyText(facts.executablePath, sizeof facts.executablePath, path);
    }

    struct passwd entry = {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // The reentrant form writes into a local buffer. When the uid has no entry, found stays null
    // and the name stays empty.
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        CopyText(facts.userName, sizeof facts.userName, found->pw_name);

    struct utsname names = {};
    const bool haveNames = ::uname(&names) == 0;
    std::string system = DistributionName();
    // Falls back to the kernel's name only when no os-release file gives one.
    if (system.empty() && haveNames)
        system = names.sysname;
    CopyText(facts.systemName, sizeof facts.systemName, system);
    if (haveNames) {
        unsigned parts[3] = {0, 0, 0};
        const char* p = names.release;
        // Reads up to three dotted numbers and stops at the first non-digit. "6.1.0-18-amd64"
        // gives 6, 1 and 0; "5.15" gives 5, 15 and 0.
        for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; ++i) {
            while (*p >= '0' && *p <= '9')
                parts[i] = parts[i] * 10 + static_cast<unsigned>(*p++ - '0');
            if (*p != '.')
                break;
            ++p;
        }
        facts.versionMajor = parts[0];
        facts.versionMinor = parts[1];
        facts.versionBuild = parts[2];
    }

    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 when the count is unknown, and that is stored as 0.
    facts.processors = online > 0 ? static_cast<int>(online) : 0;
    facts.processorType = MachineNumber();
    facts.addressSpaceBytes = MachineAddressSpace();
}

bool ReadMemoryFigures(MemoryFigures& figures)
{
    // Resetting first means a failed read leaves all the figures at 0.
    figures = MemoryFigures();
    char text[8192];
    if (ReadProcFile("/proc/meminfo", text, sizeof text) == 0)
        return false;
    uint64_t total = 0, available = 0, swapTotal = 0, swapFree = 0;
    FieldKiB(text, "MemTotal", total);
    // MemFree stands in for the available memory only when MemAvailable is absent.
    if (!FieldKiB(text, "MemAvailable", available))
        FieldKiB(text, "MemFree", available);
    FieldKiB(text, "SwapTotal", swapTotal);
    FieldKiB(text, "SwapFree", swapFree);
    // The /proc figures are in kB, so each is multiplied by 1024.
    figures.physicalTotal = total * 1024;
    figures.physicalFree = available * 1024;
    figures.swapTotal = swapTotal * 1024;
    figures.swapFree = swapFree * 1024;
    // This guards against dividing by zero and against an unsigned wrap. Example: a total of
    // 16000000 kB with 4000000 kB available gives 12000000 * 100 / 16000000 = 75%.
    if (total > 0 && available <= total)
        figures.percentInUse = static_cast<unsigned>((total - available) * 100 / total);
    uint64_t mapped = 0;
    // The same buffer is reused. A missing VmSize leaves addressSpaceUsed at 0.
    if (ReadProcFile("/proc/self/status", text, sizeof text) > 0 && FieldKiB(text, "VmSize", mapped))
        figures.addressSpaceUsed = mapped * 1024;
    // Success depends on MemTotal alone.
    return total > 0;
}

} // namespace OS
