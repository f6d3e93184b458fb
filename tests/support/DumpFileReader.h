// Reads a crash dump file by its documented format (docs/dump-format.md), independently of the
// writer's code, so that tests check the format rather than restate the writer.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace TestSupport {

// A mapped range [start, end) with its file offset, a one-byte protection value, and the mapping's
// path.
struct DumpModule
{
    uint64_t start = 0, end = 0, offset = 0;
    uint8_t protection = 0;
    std::string path;
};

// Holds everything the reader took from the file; fields keep their defaults past the point where
// reading stopped.
struct DumpFile
{
    std::string error; // empty when the file parsed completely
    uint32_t version = 0;
    int32_t signal = 0;
    int32_t code = 0;
    uint64_t faultAddress = 0;
    uint32_t processId = 0;
    uint32_t threadId = 0;
    int64_t time = 0;
    uint32_t machine = 0;
    std::map<std::string, uint64_t> registers;
    std::vector<DumpModule> modules;
    uint64_t stackStart = 0;
    std::vector<uint64_t> stackWords;
    std::vector<uint64_t> frames;

    // The module whose range holds `address`, or null.
    const DumpModule* ModuleOf(uint64_t address) const
    {
        // Linear search with an exclusive end, so an address equal to a module's end does not
        // belong to that module.
        for (const DumpModule& m : modules)
            if (address >= m.start && address < m.end)
                return &m;
        return nullptr;
    }
};

// Reads the whole file into memory, then walks it with a cursor: an 8-byte magic, a header whose
// size field lets unknown header bytes be skipped, and sections with a 16-byte head (type, count,
// length) until type 0.
inline DumpFile ReadDumpFile(const std::string& path)
{
    DumpFile dump;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    bool ok = true;
    // Once a take fails, ok stays false and every later take fails too, so parsing can run on and
    // check ok once. The subtraction cannot wrap because at never passes bytes.size().
    auto take = [&](size_t n) -> const char* {
        if (!ok || bytes.size() - at < n) {
            ok = false;
            return nullptr;
        }
        const char* p = bytes.data() + at;
        at += n;
        return p;
    };
    // Little-endian unsigned value of n bytes; 0 when the bytes are missing.
    auto u = [&](size_t n) -> uint64_t {
        const char* p = take(n);
        uint64_t v = 0;
        for (size_t i = 0; p != nullptr && i < n; ++i)
            v |= static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i);
        return v;
    };

    const char* magic = take(8);
    if (magic == nullptr || std::memcmp(magic, "VEXADMP\0", 8) != 0) {
        dump.error = "bad magic";
        return dump;
    }
    dump.version = static_cast<uint32_t>(u(4));
    uint32_t headerSize = static_cast<uint32_t>(u(4));
    dump.signal = static_cast<int32_t>(u(4));
    dump.code = static_cast<int32_t>(u(4));
    dump.faultAddress = u(8);
    dump.processId = static_cast<uint32_t>(u(4));
    dump.threadId = static_cast<uint32_t>(u(4));
    dump.time = static_cast<int64_t>(u(8));
    dump.machine = static_cast<uint32_t>(u(4));
    // 52 is the fixed header read so far: 8 magic bytes, seven 4-byte fields and two 8-byte
    // fields.
    if (!ok || headerSize < 52 || headerSize > bytes.size()) {
        dump.error = "bad header";
        return dump;
    }
    // A larger header is skipped to its stated end.
    at = headerSize;

    for (;;) {
        uint32_t type = static_cast<uint32_t>(u(4));
        uint32_t count = static_cast<uint32_t>(u(4));
        uint64_t length = u(8);
        // The length is checked against what remains, so end below never passes the file's size.
        if (!ok || length > bytes.size() - at) {
            dump.error = "section cut short";
            return dump;
        }
        const size_t end = at + static_cast<size_t>(length);
        if (type == 0) {
            // The end section must be empty and must be the last bytes of the file.
            if (count != 0 || length != 0 || at != bytes.size())
                dump.error = "bytes after the end section";
            return dump;
        }
        if (type == 1) {
            for (uint32_t i = 0; i < count && ok; ++i) {
                // Each register is an 8-byte name padded with NUL bytes, then an 8-byte value.
                const char* name = take(8);
                uint64_t value = u(8);
                if (name != nullptr)
                    dump.registers[std::string(name, strnlen(name, 8))] = value;
            }
        } else if (type == 2) {
            for (uint32_t i = 0; i < count && ok; ++i) {
                // Each module has 27 fixed bytes (three 8-byte values, a protection byte and a
                // 2-byte path length) followed by the path.
                DumpModule m;
                m.start = u(8);
                m.end = u(8);
                m.offset = u(8);
                m.protection = static_cast<uint8_t>(u(1));
                size_t pathLength = static_cast<size_t>(u(2));
                const char* p = take(pathLength);
                if (p != nullptr)
                    m.path.assign(p, pathLength);
                dump.modules.push_back(m);
            }
        } else if (type == 3) {
            // The stack section's start address comes before its count of 8-byte words.
            dump.stackStart = u(8);
            for (uint32_t i = 0; i < count && ok; ++i)
                dump.stackWords.push_back(u(8));
        } else if (type == 4) {
            for (uint32_t i = 0; i < count && ok; ++i)
                dump.frames.push_back(u(8));
        }
        // Entries of a known section must fill its length exactly; reading past it or stopping
        // short is an error.
        if (!ok || (type <= 4 && at != end)) {
            dump.error = "section length does not match its entries";
            return dump;
        }
        at = end; // unknown types, and any tail of a known one, are skipped
    }
}

} // namespace TestSupport
