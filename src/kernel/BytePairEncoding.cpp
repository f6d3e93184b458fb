#include "kernel/BytePairEncoding.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>

namespace Kiln {

namespace {

constexpr size_t BLOCK_SIZE = 2048;
constexpr int MAX_DISTINCT = 210;
constexpr size_t HASH_SIZE = 4096;
constexpr int THRESHOLD = 3;
// Depth bound of the expansion stack: a sound table nests at most 256 pairs.
constexpr size_t STACK_SIZE = 512;

uint16_t PairKey(uint8_t a, uint8_t b)
{
    return static_cast<uint16_t>(a << 8 | b);
}

// Where the pair table of the format's encoder starts looking for a pair.
size_t HashSlot(uint16_t key)
{
    return ((key >> 8) ^ (static_cast<size_t>(key & 0xFF) << 5)) & (HASH_SIZE - 1);
}

// The pair counts of one block, kept current while pairs are replaced instead of recounted.
//
// The encoder's choice is defined by a 4096-entry hash table filled from the block: pairs are
// inserted in order of first occurrence with linear probing, counts saturate at 255, and the most
// frequent pair is the first slot with the largest count. Here each pair of the block gets a small
// number of its own with its exact count, linked into a list per saturated count, so the largest
// count is known at once. Only when several pairs share it does the hash table's slot order decide:
// then the table's layout is rebuilt from the block, and only until every tied pair has its slot (a
// pair keeps the slot it got when it was inserted).
class PairCounts
{
public:
    PairCounts() : m_id(PAIR_KEYS, 0) {}

    // Forgets the previous block and counts the pairs of this one.
    void Count(const uint8_t* block, size_t size)
    {
        for (int id = 1; id <= m_ids; ++id)
            m_id[m_key[id]] = 0;
        m_ids = 0;
        m_head.fill(NONE);
        m_max = 0;
        for (size_t i = 0; i + 1 < size; ++i)
            ++m_count[IdOf(PairKey(block[i], block[i + 1]))];
        for (int id = 1; id <= m_ids; ++id) {
            const int count = std::min<int>(m_count[id], COUNT_LIMIT);
            Link(id, count);
            m_max = std::max(m_max, count);
        }
    }

    void Add(uint8_t a, uint8_t b)
    {
        const int id = IdOf(PairKey(a, b));
        const int before = m_count[id]++;
        if (before >= COUNT_LIMIT)
            return;
        if (before > 0)
            Unlink(id, before);
        Link(id, before + 1);
        if (before + 1 > m_max)
            m_max = before + 1;
    }

    void Remove(uint8_t a, uint8_t b)
    {
        const int id = m_id[PairKey(a, b)];
        const int before = m_count[id]--;
        if (before > COUNT_LIMIT)
            return;
        Unlink(id, before);
        if (before > 1)
            Link(id, before - 1);
    }

    // The pair the hash table would name as the most frequent of `block` (whose pairs are the ones
    // counted); returns its saturated count, 0 when the block has no pair.
    int Best(const uint8_t* block, size_t size, uint8_t& bestLeft, uint8_t& bestRight)
    {
        while (m_max > 0 && m_head[m_max] == NONE)
            --m_max;
        if (m_max == 0)
            return 0;
        int best = m_head[m_max];
        if (m_next[best] != NONE)
            best = FirstSlotOfTied(block, size);
        bestLeft = static_cast<uint8_t>(m_key[best] >> 8);
        bestRight = static_cast<uint8_t>(m_key[best] & 0xFF);
        return m_max;
    }

private:
    static constexpr int PAIR_KEYS = 65536;
    static constexpr int COUNT_LIMIT = 255;
    static constexpr int16_t NONE = 0;
    // Pairs one block can hold: at most 2047 at the start, and each replacement, which shortens the
    // block by one byte, makes at most two new ones.
    static constexpr int MAX_IDS = 2047 + 2 * 2047;

    int IdOf(uint16_t key)
    {
        uint16_t& id = m_id[key];
        if (id == 0) {
            id = static_cast<uint16_t>(++m_ids);
            m_key[id] = key;
            m_count[id] = 0;
            m_seen[id] = 0;
            m_tied[id] = 0;
        }
        return id;
    }

    void Link(int id, int count)
    {
        m_prev[id] = NONE;
        m_next[id] = m_head[count];
        if (m_head[count] != NONE)
            m_prev[m_head[count]] = static_cast<int16_t>(id);
        m_head[count] = static_cast<int16_t>(id);
    }

    void Unlink(int id, int count)
    {
        if (m_prev[id] != NONE)
            m_next[m_prev[id]] = m_next[id];
        else
            m_head[count] = m_next[id];
        if (m_next[id] != NONE)
            m_prev[m_next[id]] = m_prev[id];
    }

    int FirstSlotOfTied(const uint8_t* block, size_t size)
    {
        if (++m_epoch == 0) {
            m_seen.fill(0);
            m_tied.fill(0);
            m_slotEpoch.fill(0);
            m_epoch = 1;
        }
        int remaining = 0;
        for (int id = m_head[m_max]; id != NONE; id = m_next[id]) {
            m_tied[id] = m_epoch;
            ++remaining;
        }
        size_t bestSlot = HASH_SIZE;
        int best = NONE;
        for (size_t i = 0; i + 1 < size && remaining > 0; ++i) {
            const uint16_t key = PairKey(block[i], block[i + 1]);
            const int id = m_id[key];
            if (m_seen[id] == m_epoch)
                continue;
            m_seen[id] = m_epoch;
            size_t slot = HashSlot(key);
            while (m_slotEpoch[slot] == m_epoch)
                slot = (slot + 1) & (HASH_SIZE - 1);
            m_slotEpoch[slot] = m_epoch;
            if (m_tied[id] == m_epoch) {
                --remaining;
                if (slot < bestSlot) {
                    bestSlot = slot;
                    best = id;
                }
            }
        }
        return best;
    }

    std::vector<uint16_t> m_id;                  // number of each pair of the block, 0 for none
    int m_ids = 0;                               // numbers given out in this block, from 1
    std::array<uint16_t, MAX_IDS + 1> m_key{};   // the pair of each number
    std::array<uint16_t, MAX_IDS + 1> m_count{}; // exact count
    std::array<int16_t, MAX_IDS + 1> m_next{};   // list of pairs with the same saturated count
    std::array<int16_t, MAX_IDS + 1> m_prev{};
    std::array<int16_t, COUNT_LIMIT + 1> m_head{};
    int m_max = 0; // no list above this one is filled
    // Rebuilds of the hash table's layout, told apart by epoch so that nothing is cleared each time.
    uint32_t m_epoch = 0;
    std::array<uint32_t, MAX_IDS + 1> m_seen{};
    std::array<uint32_t, MAX_IDS + 1> m_tied{};
    std::array<uint32_t, HASH_SIZE> m_slotEpoch{};
};

// Replaces every occurrence of the pair (a, b), left to right, by `code`, and moves the counts of
// the pairs around each occurrence: the pairs that touched a replaced byte go, the pairs that touch
// a new code come. Every other pair of the block is unchanged. Returns the new size.
size_t ReplacePair(uint8_t* block, size_t size, uint8_t a, uint8_t b, uint8_t code, PairCounts& counts)
{
    if (size < 2)
        return size;
    // Pairs are named by the position of their left byte.
    std::array<uint16_t, BLOCK_SIZE / 2> found;
    size_t occurrences = 0;
    const auto lastPair = static_cast<ptrdiff_t>(size) - 2;
    ptrdiff_t removedUpTo = -1;
    const uint8_t* end = block + size - 1; // an occurrence starts before the last byte
    for (const uint8_t* p = block; p < end;) {
        p = static_cast<const uint8_t*>(std::memchr(p, a, static_cast<size_t>(end - p)));
        if (p == nullptr)
            break;
        if (p[1] != b) {
            ++p;
            continue;
        }
        const auto at = static_cast<ptrdiff_t>(p - block);
        for (ptrdiff_t j = std::max(at - 1, removedUpTo + 1); j <= std::min(at + 1, lastPair); ++j)
            counts.Remove(block[j], block[j + 1]);
        removedUpTo = std::min(at + 1, lastPair);
        found[occurrences++] = static_cast<uint16_t>(at);
        // The byte after the pair cannot start the next one (a pair of two equal bytes in a run).
        p += 2;
    }
    if (occurrences == 0)
        return size;

    size_t w = found[0];
    for (size_t i = 0; i < occurrences; ++i) {
        block[w++] = code;
        const size_t from = found[i] + 2u;
        const size_t to = i + 1 < occurrences ? found[i + 1] : size;
        std::memmove(block + w, block + from, to - from);
        // Where the code landed, for the counts below.
        found[i] = static_cast<uint16_t>(w - 1);
        w += to - from;
    }

    const auto newLastPair = static_cast<ptrdiff_t>(w) - 2;
    ptrdiff_t addedUpTo = -1;
    for (size_t i = 0; i < occurrences; ++i) {
        const auto at = static_cast<ptrdiff_t>(found[i]);
        for (ptrdiff_t j = std::max(at - 1, addedUpTo + 1); j <= std::min(at, newLastPair); ++j)
            counts.Add(block[j], block[j + 1]);
        addedUpTo = std::min(at, newLastPair);
    }
    return w;
}

void WriteEntry(std::vector<uint8_t>& out, const std::array<uint8_t, 256>& left,
                const std::array<uint8_t, 256>& right, int c)
{
    out.push_back(left[c]);
    if (left[c] != c)
        out.push_back(right[c]);
}

void EncodeBlock(std::vector<uint8_t>& out, uint8_t* block, size_t size, std::array<bool, 256> used,
                 PairCounts& counts)
{
    std::array<uint8_t, 256> left{};
    std::array<uint8_t, 256> right{};
    for (int c = 0; c < 256; ++c)
        left[c] = static_cast<uint8_t>(c);

    counts.Count(block, size);
    for (;;) {
        uint8_t a = 0, b = 0;
        if (counts.Best(block, size, a, b) < THRESHOLD)
            break;
        int code = 255;
        while (code >= 0 && used[code])
            --code;
        if (code < 0)
            break;
        size = ReplacePair(block, size, a, b, static_cast<uint8_t>(code), counts);
        used[code] = true;
        left[code] = a;
        right[code] = b;
    }

    int c = 0;
    while (c < 256) {
        if (left[c] == c) {
            int run = 0;
            while (run < 127 && c < 256 && left[c] == c) {
                ++run;
                ++c;
            }
            out.push_back(static_cast<uint8_t>(run + 127));
            if (c == 256)
                break;
            WriteEntry(out, left, right, c);
            ++c;
        } else {
            int run = 0;
            while (run < 128 && c + run < 256 && left[c + run] != c + run)
                ++run;
            out.push_back(static_cast<uint8_t>(run - 1));
            for (int i = 0; i < run; ++i)
                WriteEntry(out, left, right, c + i);
            c += run;
        }
    }
    out.push_back(static_cast<uint8_t>(size >> 8));
    out.push_back(static_cast<uint8_t>(size & 0xFF));
    out.insert(out.end(), block, block + size);
}

} // namespace

std::vector<uint8_t> BytePairEncode(const uint8_t* data, size_t size)
{
    // About 200 KB of tables, made once per thread rather than per chunk.
    thread_local std::unique_ptr<PairCounts> counts = std::make_unique<PairCounts>();
    std::vector<uint8_t> out;
    std::array<uint8_t, BLOCK_SIZE> block{};
    size_t pos = 0;
    while (pos < size) {
        std::array<bool, 256> used{};
        int distinct = 0;
        size_t length = 0;
        while (length < BLOCK_SIZE && distinct < MAX_DISTINCT && pos < size) {
            uint8_t c = data[pos++];
            if (!used[c]) {
                used[c] = true;
                ++distinct;
            }
            block[length++] = c;
        }
        EncodeBlock(out, block.data(), length, used, *counts);
    }
    return out;
}

bool BytePairDecode(const uint8_t* data, size_t size, uint8_t* output, size_t outputSize)
{
    size_t in = 0;
    size_t out = 0;
    while (in < size) {
        std::array<uint8_t, 256> left{};
        std::array<uint8_t, 256> right{};
        for (int c = 0; c < 256; ++c)
            left[c] = static_cast<uint8_t>(c);

        int c = 0;
        while (c < 256) {
            if (in >= size)
                return false;
            int count = data[in++];
            if (count > 127) {
                c += count - 127;
                count = 0;
                if (c > 256)
                    return false;
                if (c == 256)
                    break;
            }
            if (c + count > 255)
                return false;
            for (int i = 0; i <= count; ++i, ++c) {
                if (in >= size)
                    return false;
                left[c] = data[in++];
                if (left[c] != c) {
                    if (in >= size)
                        return false;
                    right[c] = data[in++];
                }
            }
        }

        if (size - in < 2)
            return false;
        size_t length = (static_cast<size_t>(data[in]) << 8) | data[in + 1];
        in += 2;
        if (length > size - in)
            return false;

        std::array<uint8_t, STACK_SIZE> stack{};
        for (size_t i = 0; i < length; ++i) {
            size_t depth = 0;
            stack[depth++] = data[in + i];
            while (depth > 0) {
                uint8_t v = stack[--depth];
                if (left[v] == v) {
                    if (out >= outputSize)
                        return false;
                    output[out++] = v;
                } else {
                    if (depth + 2 > STACK_SIZE)
                        return false;
                    stack[depth++] = right[v];
                    stack[depth++] = left[v];
                }
            }
        }
        in += length;
    }
    return out == outputSize;
}

} // namespace Kiln
