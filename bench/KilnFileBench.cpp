// Speed and size of the engine file's compressed format ("CFIL", byte pair encoding in 16 KiB
// chunks) against gzip -1, on the same 64 MiB of engine log text, in one run:
//   Kiln::File compressed writing (write, then the conversion on Close)  vs  gzip -1 of the file
//   Kiln::File compressed reading of the whole file                      vs  gzip -d of gzip's file
// The two sides run in alternating pairs; after the runs the median ratios (ours / gzip) of
// wall-clock and CPU time, and the ratio of the compressed sizes, are printed. gzip's CPU time is
// that of the child process.
#include "kernel/KilnFile.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawnp so gzip inherits this process's environment and PATH.
extern char** environ;

namespace {

using namespace BenchTiming;

// 64 << 20 bytes of log text, the size each compressed read must return in full.
constexpr size_t DATA_SIZE = size_t(64) << 20;
// The size of each Write and Read call: 64 MiB / 64 KiB gives 1024 calls per file.
constexpr uint32_t PIECE = 64 * 1024;

// Built once: the generated text and a temporary folder. cfilFile is written by ours, gzipFile by
// gzip, and plainFile is gzip's input.
struct Shared
{
    std::string data;
    std::string directory;
    std::string plainFile; // the log text, gzip's input
    std::string gzipFile;
    std::string cfilFile;

    // Runs when main resets g_shared, removing all three files with the folder. Errors are
    // swallowed so the destructor never throws.
    ~Shared()
    {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
};

// Engine log lines: a clock, a channel, a level mark and messages with names and numbers.
std::string MakeLogText()
{
    // A fixed seed makes every run produce the same text, so sizes and ratios are comparable
    // between runs.
    std::mt19937 random(2026);
    const char* channels[] = {"Log", "Warning", "ExceptionHandler", "Streaming", "Render", "Net"};
    const char* names[] = {"data/textures/terrain", "Zenthra/models/aircraft", "bin/shaders",
                           "scenery/europe", "sound/engines"};
    std::string text;
    // A line stays under the 384-byte buffer, so 512 spare bytes absorb the last line's overshoot
    // without a reallocation.
    text.reserve(DATA_SIZE + 512);
    char message[256];
    char line[384];
    // A millisecond counter that grows by 0 to 49 per line. For example, 12345 prints as "[
    // 12.345]".
    unsigned clock = 0;
    while (text.size() < DATA_SIZE) {
        clock += random() % 50;
        const char* name = names[random() % 5];
        const auto a = unsigned(random() % 4000);
        const auto b = unsigned(random() % 1000);
        switch (random() % 5) {
        case 0:
            std::snprintf(message, sizeof message, "Loaded texture %s/lod%u.dds in %u ms", name, a % 4, b);
            break;
        case 1:
            std::snprintf(message, sizeof message, "Streaming cell (%u, %u) of %s", a, b, name);
            break;
        case 2:
            // Ports fall between 6000 and 9999, since a is below 4000.
            std::snprintf(message, sizeof message, "Connection to 127.0.0.1:%u timed out after %u ms",
                          a + 6000, b);
            break;
        case 3:
            std::snprintf(message, sizeof message, "Asset database record %u of %s is stale", a * 1000 + b,
                          name);
            break;
        default:
            // b below 1000 printed with %03u forms a three-digit fraction; for example, a = 52 and
            // b = 7 give "12.007 ms".
            std::snprintf(message, sizeof message, "Frame %u took %u.%03u ms (budget 16.667)", clock / 16,
                          a % 40, b);
        }
        // Each line has a clock, one of six channels, one of the three level marks and the
        // message, ending in CR LF.
        const int length = std::snprintf(line, sizeof line, "[%5u.%03u] %s: %c %s\r\n", clock / 1000,
                                         clock % 1000, channels[random() % 6], "IWE"[random() % 3], message);
        text.append(line, size_t(length));
    }
    // Cuts off the last line's overshoot so the text is exactly DATA_SIZE bytes.
    text.resize(DATA_SIZE);
    return text;
}

// Made on first use, removed (with its folder) by main at the end of the run.
std::unique_ptr<Shared> g_shared;

// Built on first use by either benchmark, untimed. Holding it in g_shared lets main destroy it,
// and so remove the files, before exit.
Shared& Get()
{
    if (!g_shared) {
        g_shared = std::make_unique<Shared>();
        Shared* s = g_shared.get();
        s->data = MakeLogText();
        char pattern[] = "/tmp/vexa-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        s->directory = pattern;
        s->plainFile = s->directory + "/engine.txt";
        s->gzipFile = s->directory + "/engine.txt.gz";
        s->cfilFile = s->directory + "/engine.log";
        // Written once. It is gzip's input for every writing round.
        std::ofstream(s->plainFile, std::ios::binary).write(s->data.data(), std::streamsize(s->data.size()));
    }
    return *g_shared;
}

// gzip with `options`, reading `input` and writing standard output to `output`. False when it fails.
bool RunGzip(const char* options, const std::string& input, const std::string& output, Times& times)
{
    // The clock starts before the spawn, so process start-up counts on gzip's side.
    const double wall = Seconds(CLOCK_MONOTONIC);
    // -c sends gzip's result to standard output and leaves its input file in place.
    const char* argv[] = {"gzip", options, "-c", input.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens output as its standard output, truncating it on every run.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t child = 0;
    int status = 0;
    rusage usage{};
    // If the spawn fails, wait4 is never called and usage stays zero, so cpu reads 0.
    const bool ok = posix_spawnp(&child, "gzip", &actions, nullptr, const_cast<char**>(argv), environ) == 0 &&
                    wait4(child, &status, 0, &usage) == child && WIFEXITED(status) &&
                    WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    times.wall = Seconds(CLOCK_MONOTONIC) - wall;
    times.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return ok;
}

// Returns 0 when stat fails, so callers treat a missing file like an empty one.
double FileSize(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 ? double(info.st_size) : 0;
}

struct Ratio
{
    std::string name;
    double wall;
    double cpu;
};
std::vector<Ratio> g_ratios;

// Set by the writing benchmark from its last round's files. main prints the size line only when
// both are nonzero.
double g_cfilSize = 0;
double g_gzipSize = 0;

// A false ok stops the writes, and each Write must report its full length. Close runs even after a
// failure, because it performs the conversion that writing times.
void WriteCfil(const Shared& shared, bool& ok)
{
    Kiln::File file;
    ok = ok && file.Open(shared.cfilFile, Kiln::File::MODE_WRITE_COMPRESSED);
    for (size_t at = 0; ok && at < shared.data.size(); at += PIECE) {
        // 64 MiB is a whole number of pieces, so every piece is full. min only matters for other
        // sizes.
        const auto length = uint32_t(std::min<size_t>(PIECE, shared.data.size() - at));
        ok = file.Write(shared.data.data() + at, length) == length;
    }
    file.Close();
}

void BM_CfilWriteVsGzip(benchmark::State& state)
{
    Shared& shared = Get();
    Pairs pairs;
    int round = 0;
    for (auto _ : state) {
        bool ok = true;
        Times ours, gzip;
        // The measurement includes Close, so the conversion to the compressed format is timed.
        auto runOurs = [&] { ours = Measure([&] { WriteCfil(shared, ok); }); };
        // RunGzip comes before && ok, so gzip still runs after ours has failed.
        auto runGzip = [&] { ok = RunGzip("-1", shared.plainFile, shared.gzipFile, gzip) && ok; };
        if (++round % 2 != 0) {
            runOurs();
            runGzip();
        } else {
            runGzip();
            runOurs();
        }
        if (!ok) {
            state.SkipWithError("writing failed");
            return;
        }
        pairs.Add(ours, gzip);
        state.SetIterationTime(ours.wall + gzip.wall);
    }
    // Sizes are read after the loop, from the last round's files.
    g_cfilSize = FileSize(shared.cfilFile);
    g_gzipSize = FileSize(shared.gzipFile);
    state.counters["cfil_MiB"] = g_cfilSize / (1 << 20);
    state.counters["gzip_MiB"] = g_gzipSize / (1 << 20);
    pairs.Report(state, "gzip");
    g_ratios.push_back({"CFIL writing / gzip -1", pairs.WallRatio(), pairs.CpuRatio()});
}

void BM_CfilReadVsGzip(benchmark::State& state)
{
    Shared& shared = Get();
    // The reading benchmark may run without the writing one, for example under a filter, so it
    // makes any missing file first, untimed.
    bool ok = true;
    if (FileSize(shared.cfilFile) == 0)
        WriteCfil(shared, ok);
    Times ignored;
    if (FileSize(shared.gzipFile) == 0)
        ok = RunGzip("-1", shared.plainFile, shared.gzipFile, ignored) && ok;
    // Allocated once, outside the timed runs. Read overwrites it and the bytes are discarded, as
    // gzip's go to /dev/null.
    std::vector<char> buffer(PIECE);
    Pairs pairs;
    int round = 0;
    for (auto _ : state) {
        Times ours, gzip;
        auto runOurs = [&] {
            ours = Measure([&] {
                Kiln::File file;
                ok = ok && file.Open(shared.cfilFile, Kiln::File::MODE_READ_COMPRESSED);
                size_t total = 0;
                // Read returns 0 at the end. The total must equal DATA_SIZE to show the whole file
                // was decoded.
                while (uint32_t n = file.Read(buffer.data(), PIECE))
                    total += n;
                ok = ok && total == DATA_SIZE;
                file.Close();
            });
        };
        auto runGzip = [&] { ok = RunGzip("-d", shared.gzipFile, "/dev/null", gzip) && ok; };
        if (++round % 2 != 0) {
            runOurs();
            runGzip();
        } else {
            runGzip();
            runOurs();
        }
        if (!ok) {
            state.SkipWithError("reading failed");
            return;
        }
        pairs.Add(ours, gzip);
        state.SetIterationTime(ours.wall + gzip.wall);
    }
    pairs.Report(state, "gzip");
    g_ratios.push_back({"CFIL reading / gzip -d", pairs.WallRatio(), pairs.CpuRatio()});
}

// Median of 3 ratios is the second smallest.
BENCHMARK(BM_CfilWriteVsGzip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
// Median of 5 ratios is the third smallest.
BENCHMARK(BM_CfilReadVsGzip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const Ratio& ratio : g_ratios)
        std::printf("%-28s wall %.2f  cpu %.2f\n", ratio.name.c_str(), ratio.wall, ratio.cpu);
    // For example, 10 MiB against 8 MiB prints 1.25, with CFIL at 15.6% of the 64 MiB.
    if (g_cfilSize > 0 && g_gzipSize > 0)
        std::printf("%-28s %.1f MiB / %.1f MiB = %.2f (of the 64 MiB: CFIL %.1f%%, gzip -1 %.1f%%)\n",
                    "size CFIL / gzip -1", g_cfilSize / (1 << 20), g_gzipSize / (1 << 20),
                    g_cfilSize / g_gzipSize, 100 * g_cfilSize / double(DATA_SIZE),
                    100 * g_gzipSize / double(DATA_SIZE));
    // Reset before Shutdown so the temporary folder is removed while the program still runs
    // normally.
    g_shared.reset();
    benchmark::Shutdown();
    return 0;
}
