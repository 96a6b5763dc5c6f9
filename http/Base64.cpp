/*
 * Encodes bytes as Base64 three at a time. Each group of three becomes a 24-bit value that is cut
 * into four 6-bit alphabet indexes. A final one or two bytes are zero-filled and padded with "="
 * to four characters. Encode appends CR LF to that result.
 */
#include "http/Base64.h"

namespace vex {

std::string EncodeBase64(const std::string& data) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Exact output length: e.g. 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    // Going through unsigned char keeps bytes of 0x80 and above from sign-extending into the high
    // bits of v.
    const auto byte = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(data[k])); };
    for (; i + 3 <= data.size(); i += 3) {
        unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = data.size() - i;
    if (rest == 1) {
        // E.g. "M" (0x4D) gives indexes 19 and 16, so the output is "TQ==".
        unsigned v = byte(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string TBase64Encoder::Encode() const {
    return EncodeBase64(InputString) + "\r\n";
}

}  // namespace vex
