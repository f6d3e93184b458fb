// Uninstaller log update on an arbitrary log: the log is either left byte-identical or replaced
// by a well-formed log that holds the old records with the new ones before the closing record.
#include "patch/UninstallLog.h"

#include "FuzzTempFolder.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace {

// Reads four bytes as a little-endian value, the byte at offset lowest: 01 02 03 04 gives
// 0x04030201.
uint32_t Load(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

uint32_t Crc(const std::string& bytes, size_t offset, size_t size)
{
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + offset), static_cast<uInt>(size)));
}

// Accepts a log only if it has at least 460 bytes and its first 444 bytes match the CRC stored at
// 444, then gathers each block's data from offset 448 on. A block is 12 bytes (size, the size's
// bitwise complement, and the CRC of the data) followed by the data. Sizes above 4096 are refused,
// and a block shorter than 4096 must be the last, so 5000 bytes of records arrive as 4096 then
// 904.
bool Records(const std::string& log, std::string& records)
{
    if (log.size() < 460 || Crc(log, 0, 444) != Load(log, 444))
        return false;
    size_t position = 448;
    while (position < log.size()) {
        if (log.size() - position < 12)
            return false;
        const uint32_t size = Load(log, position);
        if (size > 4096 || Load(log, position + 4) != ~size || log.size() - position - 12 < size ||
            Crc(log, position + 12, size) != Load(log, position + 8))
            return false;
        records.append(log, position + 12, size);
        position += 12 + size;
        if (size < 4096 && position != log.size())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace FuzzSupport;
    const std::string install = TempPath("install");
    const std::string patch = TempPath("patch");
    // Static, so the folders and the added-files list are written once per process; only the log
    // changes between inputs.
    static const bool prepared = [&] {
        std::filesystem::create_directories(install);
        std::filesystem::create_directories(patch);
        const std::string list = "Builtin\\route.ka\r\n" + std::string(32, 'a') + "\r\n" +
                                 std::string(32, 'b') + "\r\nbin\\new.dll\r\n" + std::string(32, 'c') +
                                 "\r\n" + std::string(32, 'd') + "\r\n";
        WriteFile(patch + "/addedFiles.txt", reinterpret_cast<const uint8_t*>(list.data()), list.size());
        return true;
    }();
    (void)prepared;
    const std::string logPath = install + "/unins000.dat";
    WriteFile(logPath, data, size);
    const std::string before(reinterpret_cast<const char*>(data), size);

    if (!VexaPatch::UpdateUninstallLog(Wide(install), Wide(patch)))
        std::abort(); // the list is good and the folder writable: only a misunderstood log is skipped
    const std::string after = ReadFile(logPath);
    // An unchanged log passes. A changed one must parse both before and after, and hold more
    // records than before. All old records but their last 28 bytes must stay as a prefix, and
    // those 28 bytes must come last again. The value at offset 324 must grow by exactly two.
    if (after != before) {
        std::string oldRecords, newRecords;
        if (!Records(before, oldRecords) || !Records(after, newRecords) || oldRecords.size() < 28 ||
            newRecords.size() <= oldRecords.size() ||
            newRecords.compare(0, oldRecords.size() - 28, oldRecords, 0, oldRecords.size() - 28) != 0 ||
            newRecords.compare(newRecords.size() - 28, 28, oldRecords, oldRecords.size() - 28, 28) != 0 ||
            Load(after, 324) != Load(before, 324) + 2)
            std::abort();
    }
    // The temporary log must be gone whether or not the real one changed.
    if (std::filesystem::exists(install + "/unins000_temp.dat"))
        std::abort();
    return 0;
}
