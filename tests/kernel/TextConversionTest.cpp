/*
 * Checks ToWide and ToNarrow, which map between single bytes and wide characters. Each byte keeps
 * its own value except six punctuation bytes, which map to typographic quotes, dashes and the
 * ellipsis. The narrow direction copies back only a fixed set of characters and turns every other
 * one into a question mark.
 */
#include "kernel/TextConversion.h"

#include <gtest/gtest.h>

namespace {

using VexaUtil::ToNarrow;
using VexaUtil::ToWide;

TEST(TextConversion, ToWideKeepsEveryByteButTheWindowsPunctuation)
{
    std::string all;
    // All 256 byte values, so the check covers the whole range, zero and the high half included.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::wstring wide = ToWide(all);
    ASSERT_EQ(wide.size(), 256u);
    for (int b = 0; b < 256; ++b) {
        wchar_t expected = static_cast<wchar_t>(b);
        switch (b) {
        case 133:
            expected = L'\u2026';
            break;
        case 145:
            expected = L'\u2018';
            break;
        case 146:
            expected = L'\u2019';
            break;
        case 147:
            expected = L'\u201C';
            break;
        case 148:
            expected = L'\u201D';
            break;
        case 150:
            expected = L'\u2013';
            break;
        }
        EXPECT_EQ(wide[b], expected) << "byte " << b;
    }
}

TEST(TextConversion, ToNarrowCopiesOnlyItsTableAndMarksTheRest)
{
    struct Case
    {
        unsigned long code;
        char expected;
    };
    // Control characters other than tab, newline and carriage return become question marks, as
    // does most of the high half even where the value fits a byte. 171, 176 and 187 are kept, and
    // the six punctuation characters map back to their bytes.
    const Case cases[] = {
        {0, '?'},         {8, '?'},         {9, '\t'},        {10, '\n'},       {11, '?'},
        {13, '\r'},       {31, '?'},        {32, ' '},        {'A', 'A'},       {127, '\x7f'},
        {128, '?'},       {133, '?'},       {150, '?'},       {170, '?'},       {171, '\xab'},
        {176, '\xb0'},    {187, '\xbb'},    {0xE9, '?'},      {0x2013, '\x96'}, {0x2018, '\x91'},
        {0x2019, '\x92'}, {0x201C, '\x93'}, {0x201D, '\x94'}, {0x2026, '\x85'}, {0x2014, '?'},
        {0x0416, '?'},    {0xFFFF, '?'},
    };
    for (const Case& c : cases) {
        const std::string narrow = ToNarrow(std::wstring(1, static_cast<wchar_t>(c.code)));
        ASSERT_EQ(narrow.size(), 1u) << "code " << c.code;
        EXPECT_EQ(narrow[0], c.expected) << "code " << c.code;
    }
    // Outside the basic plane a character is two UTF-16 units, so two bytes.
    EXPECT_EQ(ToNarrow(L"a\U0001F600b"), "a??b");
}

TEST(TextConversion, PunctuationAndPlainTextSurviveTheRoundTrip)
{
    const std::string narrow = "40761_to_41866 \x85\x91\x92\x93\x94\x96 /opt/Zenthra\\bin";
    EXPECT_EQ(ToWide(narrow), L"40761_to_41866 \u2026\u2018\u2019\u201C\u201D\u2013 /opt/Zenthra\\bin");
    // Text made only of the table's characters comes back byte for byte.
    EXPECT_EQ(ToNarrow(ToWide(narrow)), narrow);
    // A file name with other characters does not survive, by design.
    EXPECT_EQ(ToNarrow(L"/home/ren\u00e9/Zenthra"), "/home/ren?/Zenthra");
    // An embedded zero does not end the string, since the wide string's length is passed; the zero
    // becomes a question mark like other control characters.
    EXPECT_EQ(ToNarrow(std::wstring(L"a\0b", 3)), "a?b");
}

} // namespace
