// Segment payloads that many clients need, made once: a cache bounded by the bytes it holds, least
// recently used first out. While one thread makes a payload, others asking for the same one wait
// for it instead of reading and compressing the segment again.
//
// Memory: at most the capacity in cached payloads, plus the payloads that callers still hold (a
// payload evicted while being sent lives until its last holder lets it go). Any thread.
#pragma once

#include "repair/SegmentPayload.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace VexaPatch {

class SegmentPayloadCache
{
public:
    using Loader = std::function<bool(SegmentPayload&)>;

    explicit SegmentPayloadCache(uint64_t capacityBytes) : m_capacity(capacityBytes) {}

    // The payload of the segment `key` at the reference checksum `checksum`: cached, or made by
    // `loader` (once for all callers that ask at the same time). Null when the loader fails; a later
    // call tries again.
    std::shared_ptr<const SegmentPayload> Get(const std::wstring& key, uint32_t checksum, const Loader& loader);

    uint64_t CachedBytes() const;
    uint64_t Hits() const;
    uint64_t Misses() const;

private:
    using Key = std::pair<std::wstring, uint32_t>;
    struct Slot
    {
        std::shared_ptr<const SegmentPayload> payload; // null while being made
        std::list<Key>::iterator use;                  // place in m_uses once made
    };

    void EvictBeyondCapacity();

    const uint64_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_made;
    std::map<Key, Slot> m_slots;
    std::list<Key> m_uses; // most recent first; only made payloads
    uint64_t m_bytes = 0;
    uint64_t m_hits = 0;
    uint64_t m_misses = 0;
};

} // namespace VexaPatch
