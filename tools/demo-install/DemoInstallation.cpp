/*
 * Builds a made-up installation tree for one of the builds in kBuilds, with the same bytes for the
 * same options. ListContent derives each content file's path, size, text flag, the builds that
 * hold it and the builds that change it from a generator seeded by its index. Revised rebuilds a
 * file's bytes from a generator seeded by its name, then applies the revisions of every build up
 * to the chosen one. WriteInstallation writes the files of that build, the three program files,
 * "bin/builds.txt" and the optional copied tools. It then writes an uninstall log that lists the
 * first build's paths, so the log is the same in every build.
 */
#include "DemoInstallation.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace DemoInstall {

namespace {

// splitmix64: small, fast and the same everywhere.
class Random
{
public:
    // Any seed works, zero included, because Next adds a constant to the state before mixing it.
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint64_t Next()
    {
        // The state moves by a fixed step on each call, and the returned value is that state mixed
        // by xor-shifts and multiplications.
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number in [low, high].
    uint64_t Range(uint64_t low, uint64_t high) { return low + Next() % (high - low + 1); }

private:
    uint64_t m_state;
};

// Hashes the name byte by byte (xor, then multiply), starting from a value mixed with the salt.
// The salt keeps the streams for one name apart: 7 for a file's base content, 1000 plus the build
// index for its revisions, and the file index for ListContent with the name "content".
uint64_t Seed(const std::string& name, uint64_t salt)
{
    uint64_t hash = 1469598103934665603ull ^ salt;
    for (unsigned char c : name)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

const char* const kWords[] = {"terrain", "vertex", "shader", "route", "signal", "coach",   "bogie",
                              "texture", "lod",    "normal", "track", "points", "scenery", "cab"};

// Content that compresses about as well as game assets do: text for text files, otherwise runs of
// noise mixed with repeated structures.
std::string MakeContent(const std::string& name, uint64_t size, bool text)
{
    Random random(Seed(name, 7));
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        if (text) {
            // Text is words from kWords, each followed by a space or, about one time in nine, by
            // "\r\n".
            bytes += kWords[random.Next() % (sizeof kWords / sizeof kWords[0])];
            bytes += random.Next() % 9 == 0 ? "\r\n" : " ";
            continue;
        }
        // Binary content is runs of 64 to 2048 bytes. Half of the runs are raw generator output,
        // which barely compresses, and half are a 16-byte ramp that repeats, which compresses
        // well.
        const uint64_t run = random.Range(64, 2048);
        if (random.Next() % 2 == 0) {
            // Appends 8 bytes per step, so a run can exceed its length by up to 7 bytes; the
            // resize below trims any overshoot at the end.
            for (uint64_t i = 0; i < run; i += 8) {
                const uint64_t value = random.Next();
                bytes.append(reinterpret_cast<const char*>(&value), 8);
            }
        } else {
            const char pattern = static_cast<char>(random.Next());
            const char step = static_cast<char>(random.Next() % 4);
            for (uint64_t i = 0; i < run; ++i)
                bytes.push_back(static_cast<char>(pattern + step * static_cast<char>(i % 16)));
        }
    }
    // Cuts the last word or run to the exact size. A size of 0 never enters the loop and gives an
    // empty string.
    bytes.resize(size);
    return bytes;
}

// The changes a later build makes to a file: a few regions overwritten, sometimes a tail added.
void ApplyRevision(std::string& bytes, const std::string& name, int revision)
{
    // Seeding from the name and the build index fixes the change that each build makes to each
    // file, whatever else is generated.
    Random random(Seed(name, 1000 + static_cast<uint64_t>(revision)));
    const int regions = static_cast<int>(random.Range(1, 4));
    for (int r = 0; r < regions && !bytes.empty(); ++r) {
        // Capping the length at the file size keeps the range for `at` valid: a 100-byte file
        // drawing length 4000 gets length 100 and at 0. The loop condition skips empty files.
        const uint64_t length = std::min<uint64_t>(bytes.size(), random.Range(1, 4096));
        const uint64_t at = random.Range(0, bytes.size() - length);
        for (uint64_t i = 0; i < length; ++i)
            bytes[at + i] = static_cast<char>(random.Next());
    }
    // One revision in three appends printable bytes (32 to 95), between 1 and a tenth of the size
    // plus one; a 1000-byte file gains 1 to 101 bytes.
    if (random.Next() % 3 == 0) {
        const uint64_t extra = random.Range(1, bytes.size() / 10 + 1);
        for (uint64_t i = 0; i < extra; ++i)
            bytes.push_back(static_cast<char>(random.Next() % 64 + 32));
    }
}

struct ContentFile
{
    std::string path; // relative, "/" separated
    uint64_t size;
    bool text;
    // Build indexes run from 0 to 2 and count positions in kBuilds.
    int firstBuild;   // index of the first build that has it
    int lastBuild;    // index of the last build that has it
    int changedIn[2]; // build indexes whose revision changes it (0: none)
};

struct Folder
{
    const char* path;
    // A folder that lists the same extension twice always uses that extension.
    const char* extensions[2];
};

const Folder kFolders[] = {
    {"data/Builtin", {".xml", ".ka"}}, {"data/Textures", {".dds", ".dds"}},
    {"data/Models", {".ka", ".mdl"}},  {"maps/Region1", {".map", ".ka"}},
    {"maps/Region2", {".map", ".ka"}}, {"sound/Ambient", {".wav", ".wav"}},
    {"sound/Voice", {".wav", ".ogg"}}, {"docs", {".txt", ".html"}},
};
const char* const kStems[] = {"depot",    "viaduct",   "halt",   "junction", "loco", "wagon",
                              "platform", "signalbox", "bridge", "tunnel",   "yard", "crossing"};

// Each file is seeded by its index alone, so raising fileCount adds files without changing earlier
// ones. The divisor shrinks sizes but never changes paths or lifetimes.
std::vector<ContentFile> ListContent(const Options& options)
{
    std::vector<ContentFile> files;
    const uint32_t divisor = std::max<uint32_t>(1, options.sizeDivisor);
    for (uint32_t i = 0; i < options.fileCount; ++i) {
        Random random(Seed("content", i));
        const Folder& folder = kFolders[random.Next() % (sizeof kFolders / sizeof kFolders[0])];
        const std::string extension = folder.extensions[random.Next() % 2];
        ContentFile file;
        // The index in the name keeps every path unique, even when the folder and stem repeat.
        file.path = std::string(folder.path) + "/" +
                    kStems[random.Next() % (sizeof kStems / sizeof kStems[0])] + std::to_string(i) +
                    extension;
        // 85% of files are 1 to 96 KiB, 13% are 200 KiB to 1.5 MiB and 2% are 3 to 8 MiB.
        const uint64_t kind = random.Next() % 100;
        if (kind < 85)
            file.size = random.Range(1 << 10, 96 << 10);
        else if (kind < 98)
            file.size = random.Range(200 << 10, 1536 << 10);
        else
            file.size = random.Range(3 << 20, 8 << 20);
        // Divides, then keeps at least 16 bytes: 40960 / 64 gives 640, but 500 / 64 gives 7, which
        // becomes 16.
        file.size = std::max<uint64_t>(16, file.size / divisor);
        file.text = extension == ".xml" || extension == ".txt" || extension == ".html";
        // Which builds have the file and which builds change it.
        const uint64_t life = random.Next() % 100;
        // For life 0-4 the file is in builds 1-2 (added), for 5-8 only in build 2, for 9-12 only
        // in build 0 (deleted), for 13-15 in builds 0-1, and for 16-99 in all three.
        file.firstBuild = life < 5 ? 1 : life < 9 ? 2 : 0;
        file.lastBuild = life >= 9 && life < 13 ? 0 : life >= 13 && life < 16 ? 1 : 2;
        const uint64_t change = random.Next() % 100;
        // For change 0-14 the file is revised in build 1, for 15-29 in build 2, for 90-99 in both,
        // and for 30-89 never.
        file.changedIn[0] = change < 15 || change >= 90 ? 1 : 0;
        file.changedIn[1] = change >= 15 && change < 30 ? 2 : change >= 90 ? 2 : 0;
        files.push_back(file);
    }
    return files;
}

// A failure from create_directories is ignored here. It shows up instead as a failed stream, and
// checking after close catches both write and flush failures.
bool WriteBytes(const fs::path& path, const std::string& bytes, std::string& reason)
{
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        reason = "cannot write " + path.string();
        return false;
    }
    return true;
}

// Applies, in array order, each nonzero entry no later than buildIndex. With {1, 2}, build 0 gets
// the base bytes, build 1 gets revision 1, and build 2 gets revision 1 and then revision 2.
std::string Revised(const std::string& name, uint64_t size, bool text, const int* changedIn, int changes,
                    int buildIndex)
{
    std::string bytes = MakeContent(name, size, text);
    for (int c = 0; c < changes; ++c) {
        if (changedIn[c] != 0 && changedIn[c] <= buildIndex)
            ApplyRevision(bytes, name, changedIn[c]);
    }
    return bytes;
}

// Writes the value little-endian into four bytes that already exist; operator[] does no bounds
// check, so offset + 4 must be within the string.
void Store(std::string& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

std::string U32(uint32_t value)
{
    std::string bytes(4, '\0');
    Store(bytes, 0, value);
    return bytes;
}

// zlib's crc32 with a starting value of 0 over bytes [offset, offset + size).
uint32_t Crc(const std::string& bytes, size_t offset, size_t size)
{
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + offset), static_cast<uInt>(size)));
}

// An Inno Setup uninstall log: a 448-byte header, then the records in blocks of at most 4096 bytes,
// each with its size, the size's complement and a CRC-32. One delete-file record per installed file,
// then a closing record.
std::string MakeUninstallLog(const std::string& installRoot, const std::vector<std::string>& paths)
{
    std::string records;
    for (const std::string& relative : paths) {
        const std::string path = installRoot + "/" + relative;
        // Paths of up to 252 bytes take a one-byte length. Longer ones take 0xFD and then two
        // little-endian bytes, so a 300-byte path gets FD 2C 01.
        std::string length = path.size() <= 252 ? std::string(1, static_cast<char>(path.size()))
                                                : std::string("\xFD") + static_cast<char>(path.size()) +
                                                      static_cast<char>(path.size() >> 8);
        // The two-byte prefix needs the explicit length because it contains a NUL. The second U32
        // counts the length prefix, the path and the closing 0xFF: a 30-byte path gives 32, and
        // the record is 42 bytes long.
        records += std::string("\x82\x00", 2) + U32(0) +
                   U32(static_cast<uint32_t>(length.size() + path.size() + 1)) + length + path + "\xFF";
    }
    // Closing record: an end marker with its own 18 data bytes, 28 bytes in all.
    records += std::string("\xFF\x7F", 2) + U32(0) + U32(18) + std::string(18, '\0');

    // A zeroed header of 448 bytes with the identifying text at offset 0 and the name at offset
    // 64.
    std::string log(448, '\0');
    const std::string id = "Inno Setup Uninstall Log (b)";
    log.replace(0, id.size(), id);
    log.replace(64, 7, "Zenthra");
    // The record count includes the closing record.
    Store(log, 324, static_cast<uint32_t>(paths.size() + 1));
    // Splits the records into blocks of at most 4096 bytes, each preceded by its size, the size's
    // complement and its CRC; 5000 bytes of records give blocks of 4096 and 904.
    for (size_t offset = 0; offset < records.size(); offset += 4096) {
        const size_t size = std::min<size_t>(4096, records.size() - offset);
        log += U32(static_cast<uint32_t>(size)) + U32(~static_cast<uint32_t>(size)) +
               U32(Crc(records, offset, size));
        log.append(records, offset, size);
    }
    // The total size is known only once every block has been appended, so this store must follow
    // the loop.
    Store(log, 328, static_cast<uint32_t>(log.size()));
    // Computed last, because the CRC covers the first 444 bytes, including the values just stored
    // at 324 and 328.
    Store(log, 444, Crc(log, 0, 444));
    return log;
}

} // namespace

bool WriteInstallation(const Options& options, std::string& reason)
{
    const auto found = std::find(kBuilds.begin(), kBuilds.end(), options.build);
    if (found == kBuilds.end()) {
        reason = "unknown build " + options.build + " (known: 40761, 41866, 42010)";
        return false;
    }
    const int buildIndex = static_cast<int>(found - kBuilds.begin());
    const fs::path root(options.outputDir);
    std::error_code error;
    // An error from exists counts as a missing folder; create_directories below then reports any
    // real problem.
    if (fs::exists(root, error) && !fs::is_empty(root, error)) {
        reason = options.outputDir + " is not empty";
        return false;
    }
    fs::create_directories(root, error);
    if (error) {
        reason = "cannot create " + options.outputDir;
        return false;
    }

    const std::vector<ContentFile> content = ListContent(options);
    // Collects the paths of build index 0 whatever build is written, which keeps the log the same
    // in every build.
    std::vector<std::string> firstBuildPaths;
    for (const ContentFile& file : content) {
        if (file.firstBuild == 0)
            firstBuildPaths.push_back(file.path);
        // Skips files that the chosen build does not hold; they are still listed if build 0 holds
        // them.
        if (buildIndex < file.firstBuild || buildIndex > file.lastBuild)
            continue;
        // A failed write returns at once and leaves the files written so far in place.
        if (!WriteBytes(root / file.path,
                        Revised(file.path, file.size, file.text, file.changedIn, 2, buildIndex), reason))
            return false;
    }

    const uint32_t divisor = std::max<uint32_t>(1, options.sizeDivisor);
    // everyBuild revises a program in builds 1 and 2; never leaves it identical in all three.
    const int everyBuild[2] = {1, 2};
    const int never[2] = {0, 0};
    struct Program
    {
        const char* path;
        uint64_t size;
        const int* changedIn;
    };
    // 2 MiB, 400 KiB and 300 KiB before the divisor, with a floor of 64 bytes.
    const Program programs[] = {
        {"bin/Zenthra.exe", 2u << 20, everyBuild},
        {"bin/VexaLauncher.exe", 400u << 10, everyBuild},
        {"bin/Launcher.exe", 300u << 10, never},
    };
    for (const Program& program : programs) {
        firstBuildPaths.push_back(program.path);
        if (!WriteBytes(root / program.path,
                        Revised(program.path, std::max<uint64_t>(64, program.size / divisor), false,
                                program.changedIn, 2, buildIndex),
                        reason))
            return false;
    }
    if (!WriteBytes(root / "bin/builds.txt", options.build + "\n", reason))
        return false;
    firstBuildPaths.push_back("bin/builds.txt");

    if (!options.productDir.empty()) {
        // A missing or uncopyable tool fails the whole run, after the rest of the tree has already
        // been written.
        for (const char* name : {"kpatchl-w32.exe", "KAConverter.exe", "ZenthraUtil.exe"}) {
            fs::copy_file(fs::path(options.productDir) / name, root / "bin" / name,
                          fs::copy_options::overwrite_existing, error);
            if (error) {
                reason = "cannot copy " + (fs::path(options.productDir) / name).string();
                return false;
            }
            firstBuildPaths.push_back(std::string("bin/") + name);
        }
    }

    // Sorting makes the log independent of the order in which the files were listed.
    std::sort(firstBuildPaths.begin(), firstBuildPaths.end());
    return WriteBytes(root / "unins000.dat", MakeUninstallLog(options.installRoot, firstBuildPaths), reason);
}

} // namespace DemoInstall
