// The mappings of the running process as the kernel lists them (/proc/self/maps), read without
// allocating: for crash evidence written inside a signal handler.
//
// Everything here is signal-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace OS {

struct Mapping
{
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t offset = 0;
    uint8_t protection = 0;     // 1 read, 2 write, 4 execute
    const char* path = nullptr; // points into the reader's line; empty for anonymous mappings
    size_t pathLength = 0;
};

// Parses one line "start-end perms offset dev inode   path" (without its line end).
bool ParseMapsLine(char* line, size_t length, Mapping& out);

// Calls `visit(const Mapping&)` for every mapping, in address order. The mapping's path is valid
// only during the call. A line longer than 4 KiB is skipped.
template <typename Visit> void ForEachMapping(Visit visit);

// Opens /proc/self/maps; -1 when it cannot be read.
int OpenMappingList();
// Reads up to `size` bytes of the list; 0 at its end or on failure.
size_t ReadMappingList(int fd, char* buffer, size_t size);
void CloseMappingList(int fd);

template <typename Visit> void ForEachMapping(Visit visit)
{
    const int fd = OpenMappingList();
    if (fd < 0)
        return;
    char chunk[1024];
    char line[4096 + 128];
    size_t lineLength = 0;
    bool overlong = false;
    for (;;) {
        const size_t n = ReadMappingList(fd, chunk, sizeof(chunk));
        if (n == 0)
            break;
        for (size_t k = 0; k < n; ++k) {
            const char c = chunk[k];
            if (c != '\n') {
                if (lineLength < sizeof(line))
                    line[lineLength++] = c;
                else
                    overlong = true;
                continue;
            }
            Mapping m;
            if (!overlong && ParseMapsLine(line, lineLength, m))
                visit(m);
            lineLength = 0;
            overlong = false;
        }
    }
    CloseMappingList(fd);
}

} // namespace OS
