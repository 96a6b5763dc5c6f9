/*
 * Parses whole numbers for StrToInt and StrToIntDef, and decodes one UTF-8 sequence at a time.
 * ParseInt accepts the whole string or nothing. Both public converters share its rule and differ
 * only in how they report failure.
 */
#include "platform/Conversion.h"

#include <cctype>
#include <climits>

namespace vex {

namespace {

// The whole of s as an int by the rule of StrToInt; false when s is not one.
bool ParseInt(const std::string& s, int& out) {
    size_t i = 0, n = s.size();
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool neg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    int base = 10;
    // The hex prefix is either "$" or "0x"/"0X". A bare "0x" sets base 16 but has no digits, so it
    // fails.
    if (i < n && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    size_t digits = 0;
    long long v = 0;
    for (; i < n; ++i, ++digits) {
        int c = static_cast<unsigned char>(s[i]), d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && std::isxdigit(c))
            d = std::tolower(c) - 'a' + 10;
        else
            break;
        v = v * base + d;
        // Accumulating up to INT_MAX + 1 lets "-2147483648" through. The positive "2147483648" is
        // rejected later, at the range check after the sign is applied.
        if (v > static_cast<long long>(INT_MAX) + 1) return false;
    }
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    // A failing character stops the loop before digits is counted, and trailing blanks are
    // skipped. So "12 34" fails, because i stops at '3' and is not at the end.
    if (digits == 0 || i != n) return false;
    if (neg) v = -v;
    if (v > INT_MAX || v < INT_MIN) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

int StrToInt(const std::string& text) {
    int v = 0;
    if (!ParseInt(text, v)) throw EConvertError("'" + text + "' is not a valid integer value");
    return v;
}

int StrToIntDef(const std::string& text, int def) noexcept {
    int v = 0;
    return ParseInt(text, v) ? v : def;
}

bool DecodeUtf8(std::string_view text, size_t pos, uint32_t& codePoint, size_t& length) noexcept {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(pos);
    length = 1;
    codePoint = c;
    if (c < 0x80) return true;
    size_t need;
    uint32_t cp, min;
    // The lead byte fixes how many continuation bytes follow and the smallest code point that form
    // may hold. Anything below that minimum is an overlong encoding.
    if ((c & 0xE0) == 0xC0) {
        need = 1;
        cp = c & 0x1F;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        need = 2;
        cp = c & 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        need = 3;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return false;
    }
    // A sequence cut short by the end of text fails, and length stays 1. For a 3-byte sequence at
    // pos 0 in a 2-byte string, 0 + 2 >= 2.
    if (pos + need >= text.size()) return false;
    for (size_t k = 1; k <= need; ++k) {
        if ((byte(pos + k) & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (byte(pos + k) & 0x3F);
    }
    // On every failure codePoint is left at the lead byte. Worked example: C3 A9 gives (0x03 << 6)
    // | 0x29 = 0xE9, with length 2.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    codePoint = cp;
    length = need + 1;
    return true;
}

}  // namespace vex
