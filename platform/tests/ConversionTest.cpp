/*
 * Checks the text-to-integer and UTF-8 decoding helpers. StrToInt must take a whole signed number,
 * leading space allowed, and throw EConvertError on anything else. DecodeUtf8 must accept only
 * well-formed sequences up to U+10FFFF.
 */
#include <gtest/gtest.h>

#include "platform/Conversion.h"

using namespace vex;

TEST(StrToInt, AcceptsWholeNumbersOnly) {
    EXPECT_EQ(StrToInt("120"), 120);
    EXPECT_EQ(StrToInt("-7"), -7);
    EXPECT_EQ(StrToInt(" 5"), 5);
    // Empty text, trailing letters, a value past the int range and a lone minus sign each throw;
    // streaming `bad` into the expectation names the failing input.
    for (const char* bad : {"", "12a", "1x", "abc", "99999999999", "-"})
        EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
    EXPECT_EQ(StrToIntDef("1x", -1), -1);
}

TEST(DecodeUtf8, WellFormedSequencesOnly) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        uint32_t codePoint;
        size_t length;
    } cases[] = {
        {"ascii", "A", true, 0x41, 1},
        {"two bytes", "\xC3\xA9", true, 0xE9, 2},
        {"three bytes", "\xE2\x82\xAC", true, 0x20AC, 3},
        {"four bytes", "\xF0\x9F\x98\x80", true, 0x1F600, 4},
        {"last code point", "\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
        {"stray continuation byte", "\x80", false, 0, 1},
        {"overlong slash", "\xC0\xAF", false, 0, 1},
        {"overlong three bytes", "\xE0\x80\xAF", false, 0, 1},
        {"surrogate", "\xED\xA0\x80", false, 0, 1},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, 0, 1},
        {"cut short", "\xE2\x82", false, 0, 1},
        {"continuation missing", "\xC3(", false, 0, 1},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t cp = 0;
        size_t length = 0;
        EXPECT_EQ(DecodeUtf8(c.text, 0, cp, length), c.ok);
        // Length is compared even on failure: every malformed case expects 1, so a scanner that
        // advances by length skips exactly one byte.
        EXPECT_EQ(length, c.length);
        if (c.ok) {
            EXPECT_EQ(cp, c.codePoint);
        }
    }
}
