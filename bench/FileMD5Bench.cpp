// ComputeFileMD5 against the system's md5sum on one 1 GiB file, both reading it from the page
// cache. Compare the two real times: ComputeFileMD5 should take at most 1.05 times md5sum.
//   build/bin/bench/FileMD5Bench   (VEXA_MD5_BENCH_FILE names a file to reuse; default: a new
//   file under /tmp, removed at the end)
#include "kernel/FileUtil.h"
#include "kernel/ProcessRunner.h"
#include "patch/FileMD5.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t FILE_SIZE = 1ull << 30;

std::string g_path;
bool g_madeFile = false;

std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

void MakeFile()
{
    if (const char* given = std::getenv("VEXA_MD5_BENCH_FILE"); given && *given) {
        g_path = given;
        if (std::FILE* existing = std::fopen(given, "rb")) {
            std::fclose(existing);
            return;
        }
    } else {
        g_path = "/tmp/vexa-md5-bench-" + std::to_string(static_cast<unsigned long>(getpid())) + ".bin";
    }
    std::FILE* file = std::fopen(g_path.c_str(), "wb");
    if (!file)
        std::abort();
    std::vector<uint32_t> chunk(1 << 18);
    uint32_t seed = 12345;
    for (uint64_t written = 0; written < FILE_SIZE; written += chunk.size() * 4) {
        for (uint32_t& word : chunk) {
            seed = seed * 1664525u + 1013904223u;
            word = seed;
        }
        std::fwrite(chunk.data(), 4, chunk.size(), file);
    }
    std::fclose(file);
    g_madeFile = true;
}

// Processor time (user and system) of this process or of its ended children, in milliseconds:
// on a shared machine it compares the two sides better than the real time does.
double CpuMilliseconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void BM_ComputeFileMD5(benchmark::State& state)
{
    std::wstring md5;
    const double cpuBefore = CpuMilliseconds(RUSAGE_SELF);
    for (auto _ : state) {
        if (!VexaPatch::ComputeFileMD5(Wide(g_path), md5))
            state.SkipWithError("ComputeFileMD5 failed");
    }
    state.counters["cpu_ms"] =
        (CpuMilliseconds(RUSAGE_SELF) - cpuBefore) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_SIZE));
}

void BM_Md5sum(benchmark::State& state)
{
    const double cpuBefore = CpuMilliseconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        auto child = VexaUtil::StartProcess(L"/usr/bin/md5sum", "\"" + g_path + "\"");
        if (!child) {
            state.SkipWithError("md5sum cannot be started");
            break;
        }
        VexaUtil::ReadUntilEnd(*child, [](const std::string&, bool) {});
    }
    state.counters["cpu_ms"] =
        (CpuMilliseconds(RUSAGE_CHILDREN) - cpuBefore) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_SIZE));
}

// Warm the page cache first so neither side pays for the disk.
void BM_WarmCache(benchmark::State& state)
{
    for (auto _ : state) {
        std::wstring md5;
        VexaPatch::ComputeFileMD5(Wide(g_path), md5);
    }
}

} // namespace

BENCHMARK(BM_WarmCache)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Md5sum)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComputeFileMD5)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Md5sum)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Name("BM_Md5sum/again");

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    MakeFile();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_madeFile)
        VexaUtil::DeleteFile(Wide(g_path));
    return 0;
}
