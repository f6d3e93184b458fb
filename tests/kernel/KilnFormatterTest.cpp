/*
 * Checks that Kiln::Formatter returns its whole printf-style text at each buffer-size boundary.
 * When the text plus its terminating zero does not fit in FORMAT_MAX_SIZE, Format returns false
 * and leaves an empty text. One formatter object is reused for every case, so shorter texts must
 * come out right after longer ones. FormatText is the one-call form, and it gives an empty string
 * on the same overflow.
 */
#include "kernel/KilnFormatter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A text of exactly `length` characters, built through the formatter's own width handling.
bool FormatWidth(Kiln::Formatter& formatter, size_t length)
{
    // "%*s" right-aligns "x" in a field of `length` characters, so the text is length - 1 spaces
    // and then the 'x' that the test looks for at the end; a length of 1 gives "x" alone.
    return formatter.Format("%*s", static_cast<int>(length), "x");
}

TEST(KilnFormatter, TextsAroundEachBufferSizeComeOutWhole)
{
    struct Case
    {
        size_t length;
        bool fits;
    };
    const Case cases[] = {
        {0, true},
        {1023, true}, // the first buffer with its zero
        {1024, true}, // one more: the 32 KiB buffer
        {32 * 1024, true},
        {Kiln::FORMAT_MAX_SIZE - 1, true}, // the largest buffer, full
        {Kiln::FORMAT_MAX_SIZE, false},    // no room for the zero: left empty
    };
    Kiln::Formatter formatter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // A zero width would still print the one "x", so the zero-length case formats an empty
        // string instead.
        const bool ok = c.length == 0 ? formatter.Format("%s", "") : FormatWidth(formatter, c.length);
        EXPECT_EQ(ok, c.fits);
        if (c.fits) {
            ASSERT_EQ(formatter.Length(), c.length);
            // Counting up to the first zero as well as reading Length() shows that the terminator
            // sits exactly at the end and that no earlier zero cuts the text.
            ASSERT_EQ(std::char_traits<char>::length(formatter.Text()), c.length);
            if (c.length > 0) {
                EXPECT_EQ(formatter.Text()[c.length - 1], 'x');
            }
        } else {
            // On overflow the result is not cut to fit: it is reset to the empty string.
            EXPECT_EQ(formatter.Length(), 0u);
            EXPECT_STREQ(formatter.Text(), "");
        }
    }
}

TEST(KilnFormatter, ArgumentsAreFormattedAndTheObjectIsReusable)
{
    Kiln::Formatter formatter;
    ASSERT_TRUE(formatter.Format("%s %d %04.1f %c|", "channel", -42, 3.25, '?'));
    EXPECT_STREQ(formatter.Text(), "channel -42 03.2 ?|");

    const std::string tail(5000, 'y');
    ASSERT_TRUE(formatter.Format("head %s", tail.c_str()));
    EXPECT_EQ(std::string(formatter.Text()), "head " + tail);
    ASSERT_TRUE(formatter.Format("short"));
    EXPECT_STREQ(formatter.Text(), "short");

    // FormatText hands back the formatted text directly, and overflow makes it empty in the same
    // way that Format does.
    EXPECT_EQ(Kiln::FormatText("%u:%s", 7u, tail.c_str()), "7:" + tail);
    EXPECT_EQ(Kiln::FormatText("%*s", static_cast<int>(Kiln::FORMAT_MAX_SIZE), "z"), "");
}

} // namespace
