/*
 * Serves each segment payload from an ordered map of slots keyed by path and checksum, with a list
 * of made keys kept in use order beside it. A slot with a null payload marks one being made, so
 * other callers for that key wait on the condition variable instead of loading it again. The mutex
 * is released while the loader runs and taken again to publish or drop the slot, and each of those
 * steps wakes all waiters. Eviction takes keys from the list's back until the cached bytes fit the
 * capacity.
 */
#include "repair/SegmentPayloadCache.h"

namespace VexaPatch {

std::shared_ptr<const SegmentPayload> SegmentPayloadCache::Get(const std::wstring& key, uint32_t checksum,
                                                              const Loader& loader)
{
    const Key id{key, checksum};
    std::unique_lock lock(m_mutex);
    for (;;) {
        auto found = m_slots.find(id);
        if (found == m_slots.end()) {
            break;
        }
        if (found->second.payload != nullptr) {
            // Moves the hit to the front of the use list; splice keeps the iterator stored in the
            // slot valid.
            m_uses.splice(m_uses.begin(), m_uses, found->second.use);
            ++m_hits;
            return found->second.payload;
        }
        // Someone is making it; it is either made or gone when we are woken.
        m_made.wait(lock);
    }

    ++m_misses;
    m_slots.emplace(id, Slot{});
    lock.unlock();
    auto payload = std::make_shared<SegmentPayload>();
    bool made = false;
    try {
        made = loader(*payload);
    } catch (...) {
        lock.lock();
        m_slots.erase(id);
        m_made.notify_all();
        throw;
    }
    lock.lock();
    if (!made) {
        m_slots.erase(id);
        m_made.notify_all();
        return nullptr;
    }
    Slot& slot = m_slots[id];
    slot.payload = payload;
    m_uses.push_front(id);
    slot.use = m_uses.begin();
    m_bytes += payload->bytes.size();
    // A payload larger than the whole capacity is evicted here at once, yet it is still returned
    // to this caller.
    EvictBeyondCapacity();
    m_made.notify_all();
    return payload;
}

void SegmentPayloadCache::EvictBeyondCapacity()
{
    while (m_bytes > m_capacity && !m_uses.empty()) {
        auto found = m_slots.find(m_uses.back());
        m_bytes -= found->second.payload->bytes.size();
        m_slots.erase(found);
        m_uses.pop_back();
    }
}

uint64_t SegmentPayloadCache::CachedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

uint64_t SegmentPayloadCache::Hits() const
{
    std::lock_guard lock(m_mutex);
    return m_hits;
}

uint64_t SegmentPayloadCache::Misses() const
{
    std::lock_guard lock(m_mutex);
    return m_misses;
}

} // namespace VexaPatch
