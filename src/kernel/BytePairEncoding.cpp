#include "kernel/BytePairEncoding.h"

#include <array>

namespace Kiln {

namespace {

constexpr size_t BLOCK_SIZE = 2048;
constexpr int MAX_DISTINCT = 210;
constexpr size_t HASH_SIZE = 4096;
constexpr int THRESHOLD = 3;
// Depth bound of the expansion stack: a sound table nests at most 256 pairs.
constexpr size_t STACK_SIZE = 512;

struct PairCounts {
    std::array<uint8_t, HASH_SIZE> left{};
    std::array<uint8_t, HASH_SIZE> right{};
    std::array<uint8_t, HASH_SIZE> count{};

    void Add(uint8_t a, uint8_t b)
    {
        size_t index = (a ^ (static_cast<size_t>(b) << 5)) & (HASH_SIZE - 1);
        while ((left[index] != a || right[index] != b) && count[index] != 0)
            index = (index + 1) & (HASH_SIZE - 1);
        left[index] = a;
        right[index] = b;
        if (count[index] < 255)
            ++count[index];
    }
};

// Finds the most frequent pair of the block; returns its count.
int BestPair(const uint8_t* block, size_t size, uint8_t& bestLeft, uint8_t& bestRight)
{
    PairCounts counts;
    for (size_t i = 0; i + 1 < size; ++i)
        counts.Add(block[i], block[i + 1]);
    int best = 0;
    for (size_t i = 0; i < HASH_SIZE; ++i) {
        if (counts.count[i] > best) {
            best = counts.count[i];
            bestLeft = counts.left[i];
            bestRight = counts.right[i];
        }
    }
    return best;
}

void WriteEntry(std::vector<uint8_t>& out, const std::array<uint8_t, 256>& left,
                const std::array<uint8_t, 256>& right, int c)
{
    out.push_back(left[c]);
    if (left[c] != c)
        out.push_back(right[c]);
}

void EncodeBlock(std::vector<uint8_t>& out, uint8_t* block, size_t size, std::array<bool, 256> used)
{
    std::array<uint8_t, 256> left{};
    std::array<uint8_t, 256> right{};
    for (int c = 0; c < 256; ++c)
        left[c] = static_cast<uint8_t>(c);

    for (;;) {
        uint8_t a = 0, b = 0;
        if (BestPair(block, size, a, b) < THRESHOLD)
            break;
        int code = 255;
        while (code >= 0 && used[code])
            --code;
        if (code < 0)
            break;
        size_t w = 0;
        for (size_t r = 0; r < size; ++r) {
            if (r + 1 < size && block[r] == a && block[r + 1] == b) {
                block[w++] = static_cast<uint8_t>(code);
                ++r;
            } else {
                block[w++] = block[r];
            }
        }
        size = w;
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
        EncodeBlock(out, block.data(), length, used);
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
