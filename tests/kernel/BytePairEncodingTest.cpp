/*
 * Checks that Kiln::BytePairEncode writes exactly the bytes of a reference encoder kept in this
 * file, and that Kiln::BytePairDecode restores the input from them. The reference cuts the input
 * into blocks. In each block it replaces the most frequent adjacent byte pair with an unused byte
 * value until no pair occurs three times. It then writes the pair table, the block length and the
 * packed block. The inputs are chosen to stress ties between equal counts, saturated counts, hash
 * collisions and block cuts.
 */
#include "kernel/BytePairEncoding.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

// The encoder as first written: it recounts every pair of the block in the 4096-entry hash table
// after each replacement. Kept here as the reference the counting encoder must match byte for byte,
// so that files written before and after it are the same.
namespace Reference {

constexpr size_t BLOCK_SIZE = 2048;
constexpr size_t HASH_SIZE = 4096;

// Counts every adjacent pair, overlapping ones included, in an open-addressed table starting at (a
// ^ b << 5) & 4095 with linear probing; 'a','b' (0x61, 0x62) start at 0x61 ^ 0xC40 = 0xC21. Counts
// stop at 255, and a strict greater-than scan in slot order settles ties, which the counting
// encoder must reproduce.
int BestPair(const uint8_t* block, size_t size, uint8_t& bestLeft, uint8_t& bestRight)
{
    std::array<uint8_t, HASH_SIZE> left{}, right{}, count{};
    for (size_t i = 0; i + 1 < size; ++i) {
        const uint8_t a = block[i], b = block[i + 1];
        size_t index = (a ^ (static_cast<size_t>(b) << 5)) & (HASH_SIZE - 1);
        while ((left[index] != a || right[index] != b) && count[index] != 0)
            index = (index + 1) & (HASH_SIZE - 1);
        left[index] = a;
        right[index] = b;
        if (count[index] < 255)
            ++count[index];
    }
    int best = 0;
    for (size_t i = 0; i < HASH_SIZE; ++i) {
        if (count[i] > best) {
            best = count[i];
            bestLeft = left[i];
            bestRight = right[i];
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
    std::array<uint8_t, 256> left{}, right{};
    for (int c = 0; c < 256; ++c)
        left[c] = static_cast<uint8_t>(c);
    for (;;) {
        uint8_t a = 0, b = 0;
        // The block stops when no pair occurs three times or no value absent from it is left;
        // codes are taken from 255 downward.
        if (BestPair(block, size, a, b) < 3)
            break;
        int code = 255;
        while (code >= 0 && used[code])
            --code;
        if (code < 0)
            break;
        size_t w = 0;
        // Replaces left to right without overlap, writing in place since w never passes r: "aaa"
        // with pair aa becomes the code, then 'a'.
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
    // The table covers all 256 values. A byte from 128 to 254 counts run - 127 values that stand
    // for themselves, then one more entry follows unless the table has ended. A byte from 0 to 127
    // is followed by that many plus one pair entries. With no pairs the table is 254, 127, 254,
    // 255.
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
    // Two-byte big-endian block length, then the packed block.
    out.push_back(static_cast<uint8_t>(size >> 8));
    out.push_back(static_cast<uint8_t>(size & 0xFF));
    out.insert(out.end(), block, block + size);
}

std::vector<uint8_t> Encode(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out;
    std::array<uint8_t, BLOCK_SIZE> block{};
    size_t pos = 0;
    while (pos < size) {
        std::array<bool, 256> used{};
        int distinct = 0;
        size_t length = 0;
        // A block ends at 2048 bytes or once it holds 210 distinct values, the 210th included,
        // which leaves at least 46 values free to serve as codes.
        while (length < BLOCK_SIZE && distinct < 210 && pos < size) {
            const uint8_t c = data[pos++];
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

} // namespace Reference

std::string LogText(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    const char* levels[] = {"INFO", "WARN", "ERROR", "DEBUG"};
    std::string text;
    while (text.size() < size) {
        text += "2026-12-13 05:" + std::to_string(rng() % 60) + ":" + std::to_string(rng() % 60) + " [" +
                levels[rng() % 4] + "] thread " + std::to_string(rng() % 16) + ": asset page " +
                std::to_string(rng() % 100000) +
                " loaded from \"Zenthra \xc3\x89"
                "dition/data\"\r\n";
    }
    text.resize(size);
    return text;
}

// Bytes drawn from `alphabet` values starting at `first`: small alphabets give many pairs with equal
// counts, values above 127 give pairs whose hash slots collide with those of lower values.
std::string Drawn(size_t size, unsigned seed, int alphabet, int first)
{
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(first + static_cast<int>(rng() % static_cast<unsigned>(alphabet)));
    return bytes;
}

std::string Repeated(const std::string& piece, size_t size)
{
    std::string out;
    while (out.size() < size)
        out += piece;
    out.resize(size);
    return out;
}

TEST(BytePairEncodingTest, CountingEncoderWritesWhatTheRecountingEncoderWrote)
{
    struct Case
    {
        const char* name;
        std::string data;
    };
    std::string allValues;
    // Stepping by 7, an odd number, visits all 256 values every 256 bytes, so each block is cut at
    // 210 distinct values.
    for (int i = 0; i < 3000; ++i)
        allValues += static_cast<char>((i * 7) & 0xFF);
    const Case cases[] = {
        {"empty", ""},
        {"one byte", "a"},
        {"two bytes", "ab"},
        {"one pair three times", "ababab"},
        {"run of one value (counts saturate, pairs overlap)", std::string(2048, 'a')},
        {"odd runs", Repeated("aaab", 5000)},
        {"short period", Repeated("abc", 16384)},
        {"log text, one chunk", LogText(16384, 1)},
        {"log text, several chunks", LogText(100000, 2)},
        {"block boundaries", LogText(2047, 3) + LogText(2049, 4)},
        {"two values", Drawn(16384, 5, 2, 'x')},
        {"eight values", Drawn(16384, 6, 8, 'a')},
        {"forty values, high half", Drawn(16384, 7, 40, 140)},
        {"colliding slots", Drawn(16384, 8, 16, 0) + Drawn(16384, 9, 16, 128)},
        {"every value (blocks cut at 210 distinct)", allValues},
        {"random", Drawn(16384, 10, 256, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* data = reinterpret_cast<const uint8_t*>(c.data.data());
        const std::vector<uint8_t> encoded = Kiln::BytePairEncode(data, c.data.size());
        ASSERT_EQ(encoded, Reference::Encode(data, c.data.size()));
        std::vector<uint8_t> decoded(c.data.size());
        ASSERT_TRUE(Kiln::BytePairDecode(encoded.data(), encoded.size(), decoded.data(), decoded.size()));
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.data);
    }
}

} // namespace
