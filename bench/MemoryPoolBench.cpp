// Speed of the engine's allocators against the C runtime heap, in one run:
//   Alloc::New/Delete    vs  malloc/free  for pieces of 8 to 1012 bytes, one thread and two threads
//   PackedHeap           vs  malloc/free  for pieces the size of engine string buffers (32 to 160)
//   Kiln::String         vs  std::string  made, copied twice and dropped, texts of 0 to 140 chars
// Each round runs both sides on the same size sequence (a ring of live pieces: every step allocates
// one piece, touches it and frees the oldest); the rounds alternate sides, and the ratio printed at
// the end is the median over the rounds of ours / theirs (wall clock; below 1 means ours is faster).
#include "kernel/Alloc.h"
#include "kernel/KilnString.h"
#include "kernel/PackedHeap.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using BenchTiming::Median;

constexpr size_t STEPS = 2'000'000;
constexpr size_t STRING_STEPS = 500'000;

struct Ratio
{
    std::string name;
    double ratio;
    double oursNs;
    double theirsNs;
};
std::vector<Ratio> g_ratios;

std::vector<uint32_t> Sizes(uint32_t smallest, uint32_t largest, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<uint32_t> pick(smallest, largest);
    std::vector<uint32_t> sizes(4096);
    for (uint32_t& size : sizes)
        size = pick(random);
    return sizes;
}

// Engine string buffer sizes of texts of 0 to 140 characters: ((length + 17) & ~15) + 12, to 8.
std::vector<uint32_t> StringBufferSizes()
{
    std::vector<uint32_t> sizes = Sizes(0, 140, 7);
    for (uint32_t& size : sizes)
        size = ((((size + 17) & ~15u) + 12) + 7) & ~7u;
    return sizes;
}

// `thread` starts the thread at its own place in the size sequence, so that two threads do not ask
// for the same class at the same moment all the time.
template <typename Allocate, typename Release>
void Ring(const std::vector<uint32_t>& sizes, size_t live, size_t steps, int thread, Allocate allocate,
          Release release)
{
    std::vector<void*> ring(live, nullptr);
    const size_t offset = static_cast<size_t>(thread) * 1237;
    for (size_t step = 0; step < steps; ++step) {
        const uint32_t size = sizes[(step + offset) % sizes.size()];
        void*& slot = ring[step % live];
        if (slot != nullptr)
            release(slot);
        slot = allocate(size);
        static_cast<unsigned char*>(slot)[0] = static_cast<unsigned char>(step);
        benchmark::DoNotOptimize(slot);
    }
    for (void* piece : ring)
        if (piece != nullptr)
            release(piece);
}

// Wall-clock seconds of `threads` threads each running `work` once, started together.
template <typename Work> double Timed(int threads, Work work)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> running;
    for (int i = 1; i < threads; ++i)
        running.emplace_back(work, i);
    work(0);
    for (std::thread& thread : running)
        thread.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename Ours, typename Theirs>
void Compare(benchmark::State& state, const std::string& name, size_t operations, Ours ours, Theirs theirs)
{
    std::vector<double> ratios, oursTimes, theirsTimes;
    for (auto _ : state) {
        const double a = ours();
        const double b = theirs();
        oursTimes.push_back(a);
        theirsTimes.push_back(b);
        ratios.push_back(a / b);
        state.SetIterationTime(a + b);
    }
    const double oursNs = Median(oursTimes) * 1e9 / static_cast<double>(operations);
    const double theirsNs = Median(theirsTimes) * 1e9 / static_cast<double>(operations);
    state.counters["ours_ns"] = oursNs;
    state.counters["theirs_ns"] = theirsNs;
    state.counters["ratio"] = Median(ratios);
    g_ratios.push_back({name, Median(ratios), oursNs, theirsNs});
}

void* MallocPiece(uint32_t size)
{
    return std::malloc(size);
}

void BM_AllocVsMalloc(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const size_t live = static_cast<size_t>(state.range(1));
    const std::vector<uint32_t> sizes = Sizes(8, 1012, 1);
    auto ours = [&] {
        return Timed(threads, [&](int thread) {
            Ring(sizes, live, STEPS, thread, Kiln::Alloc::New, Kiln::Alloc::Delete);
        });
    };
    auto theirs = [&] {
        return Timed(threads, [&](int thread) { Ring(sizes, live, STEPS, thread, MallocPiece, std::free); });
    };
    Compare(state,
            "Alloc::New/Delete vs malloc/free, " + std::to_string(threads) + " thread(s), " +
                std::to_string(live) + " live",
            STEPS, ours, theirs);
}

void BM_PackedHeapVsMalloc(benchmark::State& state)
{
    const size_t live = static_cast<size_t>(state.range(0));
    const std::vector<uint32_t> sizes = StringBufferSizes();
    Kiln::PackedHeap heap("bench");
    auto ours = [&] {
        return Timed(1, [&](int) {
            Ring(
                sizes, live, STEPS, 0, [&heap](uint32_t size) { return heap.Allocate(size); },
                [&heap](void* piece) { heap.Free(piece); });
        });
    };
    auto theirs = [&] {
        return Timed(1, [&](int thread) { Ring(sizes, live, STEPS, thread, MallocPiece, std::free); });
    };
    Compare(state, "PackedHeap vs malloc/free, string sizes, " + std::to_string(live) + " live", STEPS, ours,
            theirs);
}

// A channel-name-like life: made from a text, copied twice (shared), dropped.
void BM_KilnStringVsStdString(benchmark::State& state)
{
    std::vector<std::string> texts;
    for (uint32_t length : Sizes(0, 140, 11))
        texts.emplace_back(length, 'n');
    Kiln::String keeper("keeps the string heap alive between rounds");
    auto ours = [&] {
        return Timed(1, [&](int) {
            for (size_t step = 0; step < STRING_STEPS; ++step) {
                Kiln::String made(texts[step % texts.size()].c_str());
                Kiln::String copy(made);
                Kiln::String second(copy);
                benchmark::DoNotOptimize(second.CStr());
            }
        });
    };
    auto theirs = [&] {
        return Timed(1, [&](int) {
            for (size_t step = 0; step < STRING_STEPS; ++step) {
                std::string made(texts[step % texts.size()].c_str());
                std::string copy(made);
                std::string second(copy);
                benchmark::DoNotOptimize(second.data());
            }
        });
    };
    Compare(state, "Kiln::String vs std::string, make + 2 copies", STRING_STEPS, ours, theirs);
}

BENCHMARK(BM_AllocVsMalloc)
    ->Args({1, 64})
    ->Args({2, 64})
    ->Args({1, 4096})
    ->Args({2, 4096})
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackedHeapVsMalloc)
    ->Arg(64)
    ->Arg(65536)
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KilnStringVsStdString)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nmedian ratio ours / theirs (below 1: ours faster), ns per step ours / theirs\n");
    for (const Ratio& ratio : g_ratios)
        std::printf("%-62s %6.2f   %7.1f / %7.1f\n", ratio.name.c_str(), ratio.ratio, ratio.oursNs,
                    ratio.theirsNs);
    benchmark::Shutdown();
    return 0;
}
