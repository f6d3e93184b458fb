#include "kernel/PackedHeap.h"

#include "platform/PageReservation.h"
#include "support/DebugOutputRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace {

using Kiln::PackedHeap;

// A piece so large that each block holds one.
constexpr size_t BLOCK_FILLING = 600000;

TEST(PackedHeap, PiecesAreAlignedWithinTheirBlockAndHoldTheirBytes)
{
    PackedHeap heap("pieces");
    EXPECT_TRUE(heap.IsEmpty());
    const size_t sizes[] = {0, 1, 16, 17, 20, 24, 100, 157, 160, 4096, 0xFFFEC};
    std::vector<std::pair<unsigned char*, size_t>> pieces;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        auto* piece = static_cast<unsigned char*>(heap.Allocate(sizes[i]));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(piece) % 8, 0u);
        std::memset(piece, static_cast<int>(i + 1), sizes[i]);
        pieces.emplace_back(piece, sizes[i]);
    }
    EXPECT_FALSE(heap.IsEmpty());
    EXPECT_EQ(heap.BlockCount(), 2u); // the largest piece takes a block of its own
    for (size_t i = 0; i < pieces.size(); ++i) {
        const auto [piece, size] = pieces[i];
        EXPECT_EQ(std::count(piece, piece + size, static_cast<unsigned char>(i + 1)),
                  static_cast<long>(size));
        heap.Free(piece);
    }
    EXPECT_TRUE(heap.IsEmpty());
}

TEST(PackedHeap, APieceLargerThanABlockCanHoldIsRefused)
{
    PackedHeap heap("too large");
    EXPECT_THROW(heap.Allocate(0xFFFF0), std::bad_alloc);
    EXPECT_THROW(heap.Allocate(PackedHeap::BLOCK_SIZE), std::bad_alloc);
    EXPECT_THROW(heap.Allocate(SIZE_MAX), std::bad_alloc);
    EXPECT_EQ(heap.BlockCount(), 0u);
}

TEST(PackedHeap, AFreedPieceServesTheNextRequestOfItsSize)
{
    PackedHeap heap("reuse");
    void* a = heap.Allocate(40);
    void* b = heap.Allocate(40);
    void* c = heap.Allocate(100);
    heap.Free(a);
    void* other = heap.Allocate(100); // another size: placed at the end
    EXPECT_NE(other, a);
    EXPECT_GT(other, c);
    EXPECT_EQ(heap.Allocate(37), a); // rounds to the same size
    for (void* p : {a, b, c, other})
        heap.Free(p);
    EXPECT_TRUE(heap.IsEmpty());
}

TEST(PackedHeap, EmptyingTwoBlocksReleasesTheSecondAndKeepsTheFirstForReuse)
{
    PackedHeap heap("blocks");
    void* first = heap.Allocate(BLOCK_FILLING);
    void* second = heap.Allocate(BLOCK_FILLING);
    EXPECT_EQ(heap.BlockCount(), 2u);

    EXPECT_FALSE(heap.Free(first));
    EXPECT_EQ(heap.BlockCount(), 2u);
    EXPECT_EQ(heap.EmptyBlockCount(), 1u);
    EXPECT_FALSE(heap.IsEmpty());

    EXPECT_TRUE(heap.Free(second));
    EXPECT_EQ(heap.BlockCount(), 1u);
    EXPECT_EQ(heap.EmptyBlockCount(), 1u);
    EXPECT_TRUE(heap.IsEmpty());

    void* again = heap.Allocate(BLOCK_FILLING);
    EXPECT_EQ(heap.BlockCount(), 1u);
    EXPECT_EQ(heap.EmptyBlockCount(), 0u);
    heap.Free(again);
    EXPECT_TRUE(heap.IsEmpty());
}

TEST(PackedHeap, AResetBlockForgetsItsFreePieces)
{
    PackedHeap heap("reset");
    void* small = heap.Allocate(40);
    void* large = heap.Allocate(100);
    heap.Free(large);
    heap.Free(small); // the block is empty now and starts again from its beginning
    EXPECT_EQ(heap.BlockCount(), 1u);
    void* fresh = heap.Allocate(100);
    EXPECT_EQ(fresh, small);
    void* next = heap.Allocate(40);
    EXPECT_GT(next, fresh);
    heap.Free(fresh);
    heap.Free(next);
    EXPECT_TRUE(heap.IsEmpty());
}

TEST(PackedHeap, PointersThatAreNotPiecesInUseChangeNothing)
{
    PackedHeap heap("foreign");
    PackedHeap other("other");
    auto* a = static_cast<char*>(heap.Allocate(40));
    auto* b = static_cast<char*>(heap.Allocate(40));
    void* elsewhere = other.Allocate(40);
    heap.Free(b);
    long local = 0;

    const std::pair<const char*, void*> cases[] = {
        {"null", nullptr},
        {"stack", &local},
        {"another heap's piece", elsewhere},
        {"middle of a piece", a + 8},
        {"not aligned", a + 1},
        {"block header", a - 16},
        {"beyond the used part", a + 4096},
        {"a piece freed already", b},
    };
    for (const auto& [name, pointer] : cases) {
        SCOPED_TRACE(name);
        heap.Free(pointer);
        EXPECT_FALSE(heap.IsEmpty());
    }
    // b was freed once: it is handed out once, then fresh pieces follow.
    void* first = heap.Allocate(40);
    void* second = heap.Allocate(40);
    EXPECT_EQ(first, b);
    EXPECT_NE(second, b);
    for (void* p : {static_cast<void*>(a), first, second})
        heap.Free(p);
    EXPECT_TRUE(heap.IsEmpty());
    other.Free(elsewhere);
    EXPECT_TRUE(other.IsEmpty());
}

TEST(PackedHeap, ARefusedBlockThrowsAfterSayingSo)
{
    TestSupport::DebugOutputRecorder debugger;
    PackedHeap heap("refused");
    OS::SetRefusePagesForTesting(true);
    EXPECT_THROW(heap.Allocate(16), std::bad_alloc);
    OS::SetRefusePagesForTesting(false);
    EXPECT_EQ(debugger.Text(), "PackedHeap::AllocBlock> out of memory\n");
    EXPECT_TRUE(heap.IsEmpty());
    heap.Free(heap.Allocate(16));
}

TEST(PackedHeap, HeapsAreKnownByNameWhileTheyExist)
{
    auto known = [](const char* name) {
        const std::vector<std::string> names = PackedHeap::HeapNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    {
        PackedHeap heap("registered");
        EXPECT_TRUE(known("registered"));
    }
    EXPECT_FALSE(known("registered"));
}

TEST(PackedHeap, TwoThreadsOnOneHeapKeepEachOthersPiecesIntact)
{
    PackedHeap heap("threads");
    auto work = [&heap](unsigned char mark, bool* intact) {
        std::vector<std::pair<unsigned char*, size_t>> held;
        for (int round = 0; round < 20000; ++round) {
            const size_t size = 16 + static_cast<size_t>((round * 13) % 150);
            auto* piece = static_cast<unsigned char*>(heap.Allocate(size));
            std::memset(piece, mark, size);
            held.emplace_back(piece, size);
            if (held.size() > 64 || round % 2 == 0) {
                const auto [old, oldSize] = held.front();
                if (std::count(old, old + oldSize, mark) != static_cast<long>(oldSize))
                    *intact = false;
                heap.Free(old);
                held.erase(held.begin());
            }
        }
        for (const auto& entry : held)
            heap.Free(entry.first);
    };
    bool firstIntact = true;
    bool secondIntact = true;
    std::thread first(work, static_cast<unsigned char>(0x5A), &firstIntact);
    std::thread second(work, static_cast<unsigned char>(0xA5), &secondIntact);
    first.join();
    second.join();
    EXPECT_TRUE(firstIntact);
    EXPECT_TRUE(secondIntact);
    EXPECT_TRUE(heap.IsEmpty());
}

} // namespace
