/*
 * Tests the size-class allocator through its global counters and the 32-bit header word it writes
 * directly below every piece it hands out. The tests cover how request sizes map to classes and
 * headers, and how many freed pieces each class keeps before the rest go back to the C runtime
 * heap. They also cover large requests, and the refusal of pointers that were never handed out or
 * already wait on a list. Last come out-of-memory reporting and two threads sharing classes.
 * Statistics are process-wide, so every check compares against a snapshot taken just before.
 */
#include "kernel/Alloc.h"

#include "support/DebugOutputRecorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace {

using Kiln::Alloc;

// memcpy reads the header word from the four bytes just below the pointer without a typed load.
uint32_t HeaderInFront(const void* piece)
{
    uint32_t header = 0;
    std::memcpy(&header, static_cast<const char*>(piece) - sizeof header, sizeof header);
    return header;
}

TEST(Alloc, RequestSizesFallIntoTheirClassesAndAbove1012BytesAreLarge)
{
    struct Case
    {
        size_t size;
        size_t sizeClass;
    };
    // The cases fit class = (size + 3) / 8 + 1, so class c takes requests up to 8c - 4 bytes: 4 is
    // class 1, 5 is class 2, 1012 is class 127. Class 127 must count as pooled and 128 as large,
    // which ties CLASS_COUNT to 128.
    const Case cases[] = {
        {0, 1},    {1, 1},      {4, 1},      {5, 2},      {12, 2},     {13, 3},
        {500, 63}, {1004, 126}, {1005, 127}, {1012, 127}, {1013, 128}, {4096, 513},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(Alloc::ClassOf(c.size), c.sizeClass);
        const uint64_t largeBefore = Alloc::Statistics().largeRequests;
        char* piece = static_cast<char*>(Alloc::New(c.size));
        ASSERT_NE(piece, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(piece) % 8, 0u);
        EXPECT_EQ(HeaderInFront(piece), Alloc::HeaderOf(static_cast<uint32_t>(c.sizeClass)));
        EXPECT_EQ(HeaderInFront(piece) < Alloc::FIRST_LARGE_HEADER, c.sizeClass < Alloc::CLASS_COUNT);
        EXPECT_EQ(Alloc::Statistics().largeRequests - largeBefore,
                  c.sizeClass < Alloc::CLASS_COUNT ? 0u : 1u);
        std::memset(piece, 0xA5, c.size); // the whole request is usable
        Alloc::Delete(piece);
    }
    // Exact header values are pinned so that the word written in front of each piece stays as it
    // is.
    EXPECT_EQ(Alloc::HeaderOf(1), 0x354u);
    EXPECT_EQ(Alloc::HeaderOf(127), 0xFF2Au);
    EXPECT_EQ(Alloc::HeaderOf(128), 0x101D5u);
}

TEST(Alloc, EachClassKeepsAboutEightKibibytesOfFreePiecesAndGivesBackTheRest)
{
    const size_t sizes[] = {0, 100, 1012};
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        const uint32_t sizeClass = static_cast<uint32_t>(Alloc::ClassOf(size));
        const uint32_t kept = Alloc::MaxFreeListLength(sizeClass);
        // For 100 bytes, class 13, that is 8192 / 104 + 1 = 79 kept pieces; for 0 bytes, class 1,
        // it is 1025; for 1012 bytes, class 127, it is 9.
        EXPECT_EQ(kept, 8192 / (sizeClass * 8) + 1);

        std::vector<void*> pieces;
        // Asking for kept + 5 empties the list whatever it held before, since the test expects it
        // never to hold more than kept.
        for (uint32_t i = 0; i < kept + 5; ++i)
            pieces.push_back(Alloc::New(size));
        EXPECT_EQ(Alloc::FreeListLength(sizeClass), 0u);
        const uint64_t heldWithPieces = Alloc::Statistics().heapBytes;
        for (void* piece : pieces)
            Alloc::Delete(piece);
        EXPECT_EQ(Alloc::FreeListLength(sizeClass), kept);
        const Kiln::AllocStatistics afterFree = Alloc::Statistics();
        EXPECT_LT(afterFree.heapBytes, heldWithPieces); // the five extra went back

        // The kept pieces serve the next requests; one more goes to the C runtime heap.
        pieces.clear();
        for (uint32_t i = 0; i < kept; ++i)
            pieces.push_back(Alloc::New(size));
        Kiln::AllocStatistics now = Alloc::Statistics();
        EXPECT_EQ(now.poolHits - afterFree.poolHits, kept);
        EXPECT_EQ(now.heapRequests, afterFree.heapRequests);
        pieces.push_back(Alloc::New(size));
        EXPECT_EQ(Alloc::Statistics().heapRequests, afterFree.heapRequests + 1);
        for (void* piece : pieces)
            Alloc::Delete(piece);
    }
    // Class 0, where the formula would divide by zero, keeps one piece.
    EXPECT_EQ(Alloc::MaxFreeListLength(0), 1u);
}

TEST(Alloc, LargePiecesGoBackToTheCRuntimeHeapAndLeaveTheStatistics)
{
    const Kiln::AllocStatistics before = Alloc::Statistics();
    void* piece = Alloc::New(1 << 20);
    const Kiln::AllocStatistics during = Alloc::Statistics();
    // heapBytes grows by at least the request while the piece is held and returns to exactly its
    // old value after Delete.
    EXPECT_GE(during.heapBytes - before.heapBytes, uint64_t{1} << 20);
    EXPECT_EQ(during.largeRequests, before.largeRequests + 1);
    EXPECT_EQ(during.heapRequests, before.heapRequests + 1);
    Alloc::Delete(piece);
    EXPECT_EQ(Alloc::Statistics().heapBytes, before.heapBytes);
}

TEST(Alloc, PointersThatAreNotPiecesInUseAreLeftAlone)
{
    TestSupport::DebugOutputRecorder debugger;
    const uint32_t sizeClass = static_cast<uint32_t>(Alloc::ClassOf(40));

    // Foreign memory with a word in front of the pointer that New never writes.
    struct Case
    {
        const char* name;
        uint32_t header;
    };
    const Case foreign[] = {
        {"zero", 0},
        {"class 0", 0x155},
        {"check bits wrong", Alloc::HeaderOf(5) ^ 0x001},
        {"pooled piece waiting on its list", Alloc::HeaderOf(5) ^ 0x1FF},
        {"random", 0xDEADBEEF},
    };
    for (const Case& c : foreign) {
        SCOPED_TRACE(c.name);
        // The header goes at offset 4 and the pointer passed to Delete at offset 8, the layout New
        // produces. Each case must be reported and leave both the class-5 list and heapBytes
        // unchanged.
        alignas(8) unsigned char memory[64] = {};
        std::memcpy(memory + 4, &c.header, sizeof c.header);
        const Kiln::AllocStatistics before = Alloc::Statistics();
        const uint32_t listBefore = Alloc::FreeListLength(5);
        debugger.Clear();
        Alloc::Delete(memory + 8);
        EXPECT_EQ(debugger.Text(), "Alloc::Delete> not a piece of this allocator\n");
        EXPECT_EQ(Alloc::FreeListLength(5), listBefore);
        EXPECT_EQ(Alloc::Statistics().heapBytes, before.heapBytes);
    }

    // A large header whose recorded size names another class.
    alignas(8) unsigned char large[64] = {};
    const size_t size = 5000;
    const uint32_t header = Alloc::HeaderOf(200);
    std::memcpy(large, &size, sizeof size);
    std::memcpy(large + 12, &header, sizeof header);
    debugger.Clear();
    Alloc::Delete(large + 16);
    EXPECT_EQ(debugger.Text(), "Alloc::Delete> not a piece of this allocator\n");

    // A pooled piece deleted twice goes on its list once and is handed out once. The list is
    // drained first, so that the piece surely waits on it rather than in the C runtime heap.
    std::vector<void*> drained;
    for (uint32_t i = 0; i < Alloc::MaxFreeListLength(sizeClass); ++i)
        drained.push_back(Alloc::New(40));
    void* piece = Alloc::New(40);
    Alloc::Delete(piece);
    EXPECT_EQ(Alloc::FreeListLength(sizeClass), 1u);
    debugger.Clear();
    Alloc::Delete(piece);
    EXPECT_EQ(debugger.Text(), "Alloc::Delete> not a piece of this allocator\n");
    EXPECT_EQ(Alloc::FreeListLength(sizeClass), 1u);
    // Had the second Delete listed the piece again, fresh would equal piece too.
    void* again = Alloc::New(40);
    void* fresh = Alloc::New(40);
    EXPECT_EQ(again, piece);
    EXPECT_NE(fresh, piece);
    Alloc::Delete(again);
    Alloc::Delete(fresh);
    for (void* p : drained)
        Alloc::Delete(p);
    // Deleting null only has to return; no message is checked.
    Alloc::Delete(nullptr);
}

TEST(Alloc, ARequestTheHeapCannotHoldThrowsAfterSayingSo)
{
    TestSupport::DebugOutputRecorder debugger;
    // Both sizes lie within a few bytes of SIZE_MAX; each must throw std::bad_alloc and print the
    // message once, hence the two lines.
    EXPECT_THROW(Alloc::New(SIZE_MAX), std::bad_alloc);
    EXPECT_THROW(Alloc::New(SIZE_MAX - 10), std::bad_alloc);
    EXPECT_EQ(debugger.Text(), "Alloc::New> out of memory!\nAlloc::New> out of memory!\n");
}

TEST(Alloc, TwoThreadsSharingClassesKeepEachOthersPiecesIntact)
{
    auto work = [](unsigned char mark, bool* intact) {
        std::vector<std::pair<unsigned char*, size_t>> held;
        for (int round = 0; round < 4000; ++round) {
            // Sizes step by 37 through 0 to 1099, so both pooled classes and large pieces above
            // 1012 bytes are used.
            const size_t size = static_cast<size_t>((round * 37) % 1100);
            auto* piece = static_cast<unsigned char*>(Alloc::New(size));
            std::memset(piece, mark, size);
            held.emplace_back(piece, size);
            // The oldest piece is checked for this thread's mark and freed when more than 32 are
            // held or every third round, so freed pieces are reused while others are still live.
            // Each thread writes only its own flag.
            if (held.size() > 32 || round % 3 == 0) {
                const auto [old, oldSize] = held.front();
                for (size_t i = 0; i < oldSize; ++i)
                    if (old[i] != mark)
                        *intact = false;
                Alloc::Delete(old);
                held.erase(held.begin());
            }
        }
        for (const auto& [piece, size] : held)
            Alloc::Delete(piece);
    };
    bool firstIntact = true;
    bool secondIntact = true;
    std::thread first(work, static_cast<unsigned char>(0x11), &firstIntact);
    std::thread second(work, static_cast<unsigned char>(0x22), &secondIntact);
    first.join();
    second.join();
    EXPECT_TRUE(firstIntact);
    EXPECT_TRUE(secondIntact);
}

} // namespace
