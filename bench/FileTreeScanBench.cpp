// FileTreeSummary::Scan of a 2 GiB installation against the system's cksum over the same files
// (same polynomial; both reading from the page cache), and a rescan of the unchanged tree, which
// reads no file. Compare the real times: the first scan should take at most cksum's time, a rescan
// at most 1/50 of the first scan.
//   build/bin/bench/FileTreeScanBench   (the tree is made under /tmp and removed at the end)
#include "repair/FileTreeSummary.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int FOLDERS = 8;
constexpr int FILES_PER_FOLDER = 8;
constexpr uint64_t FILE_SIZE = 32ull << 20; // 64 files of 32 MiB: 2 GiB
constexpr int SMALL_FILES = 200;

std::string g_root;

void MakeTree()
{
    g_root = "/tmp/vexa-scan-bench-" + std::to_string(static_cast<unsigned long>(getpid()));
    std::vector<uint32_t> chunk(1 << 18);
    uint32_t seed = 12345;
    for (int folder = 0; folder < FOLDERS; ++folder) {
        const std::string directory = g_root + "/data" + std::to_string(folder);
        std::filesystem::create_directories(directory);
        for (int file = 0; file < FILES_PER_FOLDER; ++file) {
            std::FILE* out = std::fopen((directory + "/pack" + std::to_string(file) + ".bin").c_str(), "wb");
            if (!out)
                std::abort();
            for (uint64_t written = 0; written < FILE_SIZE; written += chunk.size() * 4) {
                for (uint32_t& word : chunk) {
                    seed = seed * 1664525u + 1013904223u;
                    word = seed;
                }
                std::fwrite(chunk.data(), 4, chunk.size(), out);
            }
            std::fclose(out);
        }
    }
    std::filesystem::create_directories(g_root + "/small");
    for (int file = 0; file < SMALL_FILES; ++file) {
        std::FILE* out = std::fopen((g_root + "/small/f" + std::to_string(file) + ".txt").c_str(), "wb");
        std::fprintf(out, "small file %d\n", file);
        std::fclose(out);
    }
}

// Runs the scan with the checksum lines sent to /dev/null.
void QuietScan(VexaPatch::FileTreeSummary& summary)
{
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    summary.Scan(std::wstring(g_root.begin(), g_root.end()), {});
    std::fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
}

void BM_FirstScan(benchmark::State& state)
{
    for (auto _ : state) {
        VexaPatch::FileTreeSummary summary;
        QuietScan(summary);
        benchmark::DoNotOptimize(summary.GetCount());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * FOLDERS * FILES_PER_FOLDER * int64_t(FILE_SIZE));
}

void BM_Cksum(benchmark::State& state)
{
    const std::string command = "cd '" + g_root + "' && find . -type f -print0 | xargs -0 cksum >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cksum failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * FOLDERS * FILES_PER_FOLDER * int64_t(FILE_SIZE));
}

void BM_Rescan(benchmark::State& state)
{
    VexaPatch::FileTreeSummary summary;
    QuietScan(summary);
    for (auto _ : state) {
        QuietScan(summary);
    }
}

BENCHMARK(BM_Cksum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FirstScan)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Rescan)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    MakeTree();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_root);
    return 0;
}
