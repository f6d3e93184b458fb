// Speed of the data buffer paths that move whole patch archives, against the tools they replace,
// on the same 64 MiB in one run:
//   DecompressData from memory      vs  zlib's one-shot uncompress of the same blocks
//   CopyData from file to file      vs  cp of the same file
// The two sides run in alternating pairs; after the runs the median ratios of wall-clock and CPU
// time are printed. The targets are 1.1 and 1.2.
#include "kernel/CompressedStream.h"
#include "kernel/CopyData.h"
#include "kernel/VexaDataBufferFile.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "kernel/VexaDataBufferMemoryStatic.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawnp so the cp child gets this process's environment, including the PATH used
// to find cp.
extern char** environ;

namespace {

using namespace BenchTiming;

// 64 << 20 is 67,108,864 bytes. It is the size of the generated input and the size DecompressData
// must reproduce in each run.
constexpr size_t DATA_SIZE = size_t(64) << 20;

// One compressed block of the stream CompressData writes, as parsed in Get. data points into
// Shared::stream, so it stays valid only while that buffer is left unchanged.
struct Block
{
    const uint8_t* data;
    // compressedLength bytes of zlib data start at data. length is the plain size, which runZlib
    // gives uncompress as the output capacity.
    uint32_t compressedLength;
    uint32_t length;
};

// Built once and used by both benchmarks: the plain data, its compressed stream, the block index
// into that stream, and the temporary folder with cp's source and destination paths.
struct Shared
{
    std::vector<uint8_t> data;
    VexaDataBufferMemoryDynamic stream;
    std::vector<Block> blocks;
    std::string directory;
    std::string sourceFile;
    std::string copyFile;

    // The error_code overload keeps remove_all from throwing, so a failed removal cannot end the
    // program from a destructor.
    ~Shared()
    {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
};

// Something like a patch's payload: text lists, structured records and already-compressed bytes.
std::vector<uint8_t> MakeData()
{
    // A fixed seed makes every run generate the same bytes, so ratios from different runs compare
    // like with like.
    std::mt19937 random(2009);
    std::vector<uint8_t> data;
    // A chunk adds at most 64 short lines (about 40 bytes each, well under 128), 4096 bytes or
    // 4096 bytes. The 8192 spare bytes absorb the last chunk's overshoot without a reallocation.
    data.reserve(DATA_SIZE + 8192);
    const char* words[] = {"data",  "bin",  "textures", "Zenthra", "model",
                           "sound", ".dds", ".wav",     "_lod1",   "\\"};
    char line[128];
    while (data.size() < DATA_SIZE) {
        // Half the chunks are text lines (cases 0 and 1), a quarter are regular records and a
        // quarter are random bytes, so zlib meets both compressible and incompressible input.
        switch (random() % 4) {
        case 0:
        case 1:
            for (int i = 0; i < 64; ++i) {
                // Each line is three words, an 8-digit hex number and a decimal below 100000,
                // ending in CR LF. The words are at most 8 characters, so the line always fits in
                // 128 bytes.
                int length = std::snprintf(line, sizeof line, "%s%s%s %08x %u\r\n", words[random() % 10],
                                           words[random() % 10], words[random() % 10], unsigned(random()),
                                           unsigned(random() % 100000));
                data.insert(data.end(), line, line + length);
            }
            break;
        case 2:
            // Writes 1024 rising 32-bit values, 16 apart, in host byte order: 4096 bytes of
            // regular records.
            for (uint32_t i = 0, base = uint32_t(random()); i < 1024; ++i) {
                uint32_t value = base + i * 16;
                data.insert(data.end(), reinterpret_cast<uint8_t*>(&value),
                            reinterpret_cast<uint8_t*>(&value) + 4);
            }
            break;
        default:
            // Random bytes stand in for content that is already compressed and does not shrink
            // further.
            for (int i = 0; i < 4096; ++i) {
                data.push_back(uint8_t(random()));
            }
        }
    }
    // Cuts off the last chunk's overshoot so the data is exactly DATA_SIZE bytes.
    data.resize(DATA_SIZE);
    return data;
}

Shared& Get()
{
    // Built on the first call from either benchmark. This is untimed, because only
    // SetIterationTime feeds the reported time.
    static Shared* shared = [] {
        auto* s = new Shared;
        s->data = MakeData();
        VexaDataBufferMemoryStatic source(s->data.data(), uint32_t(s->data.size()));
        // Without the stream neither benchmark can run, so failure ends the program.
        if (VexaUtil::CompressData(s->stream, source) != VEXARESULT_OK) {
            std::abort();
        }
        const uint8_t* p = s->stream.GetData();
        // Reads a little-endian 32-bit value byte by byte, independent of the host's byte order.
        auto le32 = [](const uint8_t* b) {
            return uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
        };
        // As parsed here, the stream is a 4-byte block count, then per block a 4-byte compressed
        // length, a 4-byte plain length and the compressed bytes. For example, a block at offset 4
        // with compressedLength 1000 puts the next header at 4 + 8 + 1000 = 1012.
        uint32_t count = le32(p);
        p += 4;
        for (uint32_t i = 0; i < count; ++i) {
            Block block{p + 8, le32(p), le32(p + 4)};
            s->blocks.push_back(block);
            p += 8 + block.compressedLength;
        }

        // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder.
        char pattern[] = "/tmp/vexa-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::abort();
        }
        s->directory = pattern;
        s->sourceFile = s->directory + "/source.bin";
        s->copyFile = s->directory + "/copy.bin";
        // The temporary ofstream is flushed and closed at the end of the statement, so cp and
        // CopyData read a complete file.
        std::ofstream(s->sourceFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(s->data.data()), std::streamsize(s->data.size()));
        return s;
    }();
    return *shared;
}

// One line for main to print: the median ratios (ours over theirs, so below 1 means ours is
// faster) and the target shown beside them.
struct Ratio
{
    std::string name;
    double wall;
    double cpu;
    double target;
};
// A benchmark appends here only after its loop completes. A skipped or filtered-out benchmark adds
// no line.
std::vector<Ratio> g_ratios;

void BM_DecompressDataVsZlib(benchmark::State& state)
{
    Shared& shared = Get();
    VexaDataBufferMemoryStatic source(shared.stream.GetData(), uint32_t(shared.stream.GetSize()));
    // Both outputs are allocated and filled once before timing; ours is reused from run to run as
    // the repair client reuses its plain-data buffers.
    VexaDataBufferMemoryDynamic ours;
    VexaUtil::DecompressData(ours, source);
    // Sized for the whole output. runZlib writes each block directly after the previous one.
    std::vector<uint8_t> theirs(DATA_SIZE);
    Pairs pairs;
    int round = 0;
    for (auto _ : state) {
        bool ok = true;
        auto runZlib = [&] {
            uint8_t* at = theirs.data();
            for (const Block& block : shared.blocks) {
                // length goes in as the capacity and comes back as the bytes written. Summed over
                // all blocks it reaches DATA_SIZE.
                uLongf length = block.length;
                // Once a block fails, ok stays false and the short-circuit skips uncompress for
                // the remaining blocks.
                ok = ok && uncompress(at, &length, block.data, block.compressedLength) == Z_OK;
                at += length;
            }
        };
        auto runOurs = [&] {
            // Rewinding the source and emptying ours makes each run decode from the start into an
            // empty buffer. The size check below depends on both.
            source.SetPosition(0);
            ours.SetSize(0);
            ok = ok && VexaUtil::DecompressData(ours, source) == VEXARESULT_OK && ours.GetSize() == DATA_SIZE;
        };
        // Who goes first alternates, so that neither side always finds the caches the other left.
        Times zlib, own;
        // Odd rounds run zlib first and even rounds run ours first, so the 10 iterations give 5 of
        // each order.
        if (++round % 2 != 0) {
            zlib = Measure(runZlib);
            own = Measure(runOurs);
        } else {
            own = Measure(runOurs);
            zlib = Measure(runZlib);
        }
        // Checked after both sides run. The failing pair is never added, and the benchmark stops
        // with an error.
        if (!ok) {
            state.SkipWithError("decoding failed");
            return;
        }
        pairs.Add(own, zlib);
        state.SetIterationTime(own.wall + zlib.wall);
    }
    pairs.Report(state, "zlib");
    g_ratios.push_back({"DecompressData / zlib uncompress", pairs.WallRatio(), pairs.CpuRatio(), 1.1});
}

std::wstring Wide(const std::string& path)
{
    // Widens each byte into one wchar_t. This suits the ASCII paths built in Get.
    return std::wstring(path.begin(), path.end());
}

void BM_CopyDataVsCp(benchmark::State& state)
{
    Shared& shared = Get();
    Pairs pairs;
    for (auto _ : state) {
        bool ok = true;
        Times cp;
        {
            // The child's CPU time comes from wait4; our own clock does not see it.
            double wall = Seconds(CLOCK_MONOTONIC);
            // posix_spawnp finds cp through PATH.
            const char* argv[] = {"cp", shared.sourceFile.c_str(), shared.copyFile.c_str(), nullptr};
            pid_t child;
            int status = 0;
            rusage usage{};
            // Spawning, waiting, a normal exit and exit status 0 must all succeed. wait4 also
            // fills usage with the child's resource use.
            ok = posix_spawnp(&child, "cp", nullptr, nullptr, const_cast<char**>(argv), environ) == 0 &&
                 wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            cp.wall = Seconds(CLOCK_MONOTONIC) - wall;
            // The child's user plus system time. For example, 0.25 s user and 0.05 s system give
            // 0.3 s.
            cp.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
        }
        // Removing cp's copy lets CopyData create its destination fresh, as cp did. Here cp always
        // runs first in each pair.
        unlink(shared.copyFile.c_str());
        Times own = Measure([&] {
            // Both files live inside the measured lambda, so opening them and closing them in
            // their destructors are timed.
            VexaDataBufferFile source(Wide(shared.sourceFile), ACCESS_MODE_READ);
            VexaDataBufferFile destination(Wide(shared.copyFile), ACCESS_MODE_CREATE);
            ok = ok && VexaUtil::CopyData(destination, source, source.GetSize()) == VEXARESULT_OK;
        });
        // Clears our copy so the next round's cp also finds no destination.
        unlink(shared.copyFile.c_str());
        if (!ok) {
            state.SkipWithError("copying failed");
            return;
        }
        pairs.Add(own, cp);
        state.SetIterationTime(own.wall + cp.wall);
    }
    pairs.Report(state, "cp");
    g_ratios.push_back({"CopyData file to file / cp", pairs.WallRatio(), pairs.CpuRatio(), 1.2});
}

// With 10 runs, Median returns the upper of the two middle values: index 5, the 6th sorted value.
BENCHMARK(BM_DecompressDataVsZlib)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
// An odd count of 21 gives Median the exact middle pair, index 10.
BENCHMARK(BM_CopyDataVsCp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(21);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Returns before any benchmark runs, so unknown flags never trigger building the shared data.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    // Printed after RunSpecifiedBenchmarks, so these lines follow Google Benchmark's table.
    for (const Ratio& ratio : g_ratios) {
        std::printf("%-40s wall %.3f  cpu %.3f  (target %.1f)\n", ratio.name.c_str(), ratio.wall, ratio.cpu,
                    ratio.target);
    }
    benchmark::Shutdown();
    return 0;
}
