// The server's cache of segment payloads: one making for many askers, bounded bytes, failures not kept.
#include "repair/SegmentPayloadCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace VexaPatch;

SegmentPayloadCache::Loader Bytes(size_t size, std::atomic<int>& calls)
{
    // Each call counts itself and sleeps 20 ms, so concurrent askers overlap while a payload is
    // being made. Every payload gets checksum 7 and `size` bytes of 0x5A.
    return [size, &calls](SegmentPayload& payload) {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        payload.checksum = 7;
        payload.bytes.assign(size, 0x5A);
        return true;
    };
}

TEST(SegmentPayloadCache, ManyAskersMakeOnePayloadOnce)
{
    SegmentPayloadCache cache(1 << 20);
    std::atomic<int> calls{0};
    std::vector<std::thread> askers;
    std::vector<std::shared_ptr<const SegmentPayload>> got(8);
    for (size_t i = 0; i < got.size(); ++i)
        askers.emplace_back([&, i] { got[i] = cache.Get(L"a#000", 1, Bytes(1000, calls)); });
    for (std::thread& asker : askers)
        asker.join();
    EXPECT_EQ(calls.load(), 1);
    for (const auto& payload : got) {
        ASSERT_NE(payload, nullptr);
        // Every asker holds the very same shared payload object.
        EXPECT_EQ(payload, got.front());
    }
    // Another reference checksum is another payload.
    cache.Get(L"a#000", 2, Bytes(1000, calls));
    EXPECT_EQ(calls.load(), 2);
}

TEST(SegmentPayloadCache, HoldsNoMoreThanItsCapacityAndDropsTheLeastRecent)
{
    SegmentPayloadCache cache(2500);
    std::atomic<int> calls{0};
    cache.Get(L"a#000", 1, Bytes(1000, calls));
    cache.Get(L"b#000", 1, Bytes(1000, calls));
    cache.Get(L"a#000", 1, Bytes(1000, calls)); // a is now the most recent
    cache.Get(L"c#000", 1, Bytes(1000, calls)); // b goes
    EXPECT_EQ(calls.load(), 3);
    // Two 1000-byte payloads fit in 2500 bytes and a third does not, so a and c are held here.
    EXPECT_LE(cache.CachedBytes(), 2500u);
    cache.Get(L"a#000", 1, Bytes(1000, calls));
    EXPECT_EQ(calls.load(), 3);
    cache.Get(L"b#000", 1, Bytes(1000, calls));
    EXPECT_EQ(calls.load(), 4);
    // A payload larger than the whole cache is handed out but not kept.
    const auto big = cache.Get(L"big#000", 1, Bytes(5000, calls));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->bytes.size(), 5000u);
    EXPECT_LE(cache.CachedBytes(), 2500u);
}

TEST(SegmentPayloadCache, AFailedMakingIsNotKept)
{
    SegmentPayloadCache cache(1 << 20);
    int calls = 0;
    // Starting from 0, the incremented count never equals 0, so this loader fails on every call.
    auto failing = [&calls](SegmentPayload&) { return ++calls == 0; };
    EXPECT_EQ(cache.Get(L"gone#000", 1, failing), nullptr);
    EXPECT_EQ(cache.Get(L"gone#000", 1, failing), nullptr);
    // A failed making leaves nothing behind, so the second ask runs the loader again.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(cache.CachedBytes(), 0u);
}

} // namespace
