/*
 * Folds a long message for an MSB-first 32-bit CRC with x86-64 carry-less multiply, and reports 0
 * bytes consumed elsewhere or on processors without it. Four 16-byte lanes take 64 bytes per
 * round, each folded 512 bits ahead. The four lanes are then merged one by one into a single
 * 16-byte remainder, whose CRC from 0 equals the CRC of the consumed data from the given register.
 */
#include "platform/CarrylessFold.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace OS {

#if defined(__x86_64__)

namespace {

__attribute__((target("pclmul,ssse3"))) inline __m128i Load(const uint8_t* p, __m128i reverse)
{
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// a(x) * x^D folded: high half times x^(D+64) mod P, low half times x^D mod P.
__attribute__((target("pclmul,ssse3"))) inline __m128i Fold(__m128i a, __m128i k)
{
    // Selector 0x11 multiplies the high 64-bit halves of a and k, 0x00 the low halves; their XOR
    // is the folded value.
    return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), _mm_clmulepi64_si128(a, k, 0x00));
}

__attribute__((target("pclmul,ssse3"))) size_t FoldWithCarryless(const uint8_t* data, size_t length, uint32_t crc,
                                                                   const CarrylessFoldConstants& c,
                                                                   uint8_t folded[16])
{
    // Reverses the 16 bytes of each load, so the first message byte becomes the most significant
    // in the register, as an MSB-first CRC needs.
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i k512 = _mm_set_epi64x(int64_t(c.x576), int64_t(c.x512));
    const __m128i k128 = _mm_set_epi64x(int64_t(c.x192), int64_t(c.x128));
    // Rounded down to a multiple of 64: a length of 200 consumes 192 and leaves 8 bytes for the
    // caller.
    const size_t consumed = length & ~size_t(63);
    // The starting CRC is XORed into the top 32 bits of the first block, which after the reversal
    // are the message's first four bytes.
    __m128i x0 = _mm_xor_si128(Load(data, reverse), _mm_set_epi32(int(crc), 0, 0, 0));
    __m128i x1 = Load(data + 16, reverse);
    __m128i x2 = Load(data + 32, reverse);
    __m128i x3 = Load(data + 48, reverse);
    for (size_t at = 64; at < consumed; at += 64) {
        x0 = _mm_xor_si128(Fold(x0, k512), Load(data + at, reverse));
        x1 = _mm_xor_si128(Fold(x1, k512), Load(data + at + 16, reverse));
        x2 = _mm_xor_si128(Fold(x2, k512), Load(data + at + 32, reverse));
        x3 = _mm_xor_si128(Fold(x3, k512), Load(data + at + 48, reverse));
    }
    // Merges the lanes in order, each folded 128 bits onto the next, leaving the whole remainder
    // in x3.
    x1 = _mm_xor_si128(Fold(x0, k128), x1);
    x2 = _mm_xor_si128(Fold(x1, k128), x2);
    x3 = _mm_xor_si128(Fold(x2, k128), x3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), _mm_shuffle_epi8(x3, reverse));
    return consumed;
}

bool HasCarryless()
{
    // Both features are checked once and the answer is kept for later calls.
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return has;
}

} // namespace

size_t FoldCRC(const uint8_t* data, size_t length, uint32_t crc, const CarrylessFoldConstants& constants,
               uint8_t folded[16])
{
    if (length < 128 || !HasCarryless()) {
        return 0;
    }
    return FoldWithCarryless(data, length, crc, constants, folded);
}

#else

size_t FoldCRC(const uint8_t*, size_t, uint32_t, const CarrylessFoldConstants&, uint8_t[16])
{
    return 0;
}

#endif

} // namespace OS
