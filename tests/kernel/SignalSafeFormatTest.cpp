/*
 * Checks FormatSignalSafe, a printf-like formatter that writes into a caller's fixed buffer from a
 * va_list and returns the length it wrote. Format fills the buffer with a marker byte first, so
 * the test can see that the terminator sits exactly at the returned length. FormatUnchecked avoids
 * the compiler's format check so it can pass directives the formatter does not know.
 */
#include "kernel/SignalSafeFormat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

// The printf attribute makes the compiler check each call's arguments against its format, which is
// why malformed formats go through FormatUnchecked instead.
std::string Format(size_t capacity, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string Format(size_t capacity, const char* format, ...)
{
    // Filling with 0x7f rather than zeros means a terminator found at out[length] was written by
    // the formatter and was not already there.
    std::string out(capacity, '\x7f');
    va_list arguments;
    va_start(arguments, format);
    const size_t length = VexaUtil::FormatSignalSafe(out.data(), capacity, format, arguments);
    va_end(arguments);
    EXPECT_EQ(out[length], '\0');
    return out.substr(0, length);
}

std::string FormatUnchecked(const char* format, ...)
{
    char out[64];
    va_list arguments;
    va_start(arguments, format);
    const size_t length = VexaUtil::FormatSignalSafe(out, sizeof out, format, arguments);
    va_end(arguments);
    return std::string(out, length);
}

// Every conversion the crash reports use gives what the C library's printf gives.
TEST(SignalSafeFormat, ConversionsMatchPrintf)
{
    char expected[128];
#define EXPECT_LIKE_PRINTF(...)                                                                    \
    do {                                                                                           \
        std::snprintf(expected, sizeof expected, __VA_ARGS__);                                     \
        EXPECT_EQ(Format(128, __VA_ARGS__), std::string(expected));                                \
    } while (false)
    EXPECT_LIKE_PRINTF("%s caused %s (0x%08x) ", "Zenthra Patcher", "an Access Violation", 0xC0000005u);
    EXPECT_LIKE_PRINTF("at %04x:%08llx.", 0x33u, 0x563b371d4bbeull);
    EXPECT_LIKE_PRINTF("%08x %08x ", 0u, 0xffffffffu);
    EXPECT_LIKE_PRINTF("%02x ", 7u);
    EXPECT_LIKE_PRINTF("File Size:  %-10lld  File Time:  %s", 31457280ll, "12/13/2026 05:58:12");
    EXPECT_LIKE_PRINTF("%d %d %i", 0, -2147483647 - 1, 42);
    EXPECT_LIKE_PRINTF("%lld %llu", LLONG_MIN, ULLONG_MAX);
    EXPECT_LIKE_PRINTF("%5d|%-5d|%05d|%-3d|", -12, -12, -12, 7);
    EXPECT_LIKE_PRINTF("%u%% memory in use.", 10u);
    EXPECT_LIKE_PRINTF("%X %zu %c", 0xabcu, static_cast<size_t>(99), 'x');
    EXPECT_LIKE_PRINTF("%d/%d/%d %02d:%02d:%02d", 12, 13, 2026, 5, 9, 0);
#undef EXPECT_LIKE_PRINTF
}

TEST(SignalSafeFormat, CutsAtCapacityAndCopiesUnknownDirectives)
{
    // Capacity 5 leaves room for four characters and the terminator, so eight characters are cut
    // to abcd; capacity 1 holds only the terminator.
    EXPECT_EQ(Format(5, "%s", "abcdefgh"), "abcd");
    EXPECT_EQ(Format(1, "%d", 12345), "");
    // Padding counts toward the cut as well: 0x12345 padded to eight digits is 00012345, and
    // capacity 8 keeps the first seven.
    EXPECT_EQ(Format(8, "%08x", 0x12345u), "0001234");
    // Formats the compiler would refuse: unknown directives are copied and read no argument.
    EXPECT_EQ(FormatUnchecked("%f|%q|%d", 7), "%f|%q|7");
    EXPECT_EQ(FormatUnchecked("100%"), "100%");
    const char* nothing = nullptr;
    EXPECT_EQ(FormatUnchecked("[%s]", nothing), "[(null)]");
}

} // namespace
