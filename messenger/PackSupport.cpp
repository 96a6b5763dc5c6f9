/*
 * Implements the shared pack helpers: a write loop that finishes partial writes, strict checks on
 * names taken from a pack, and quoting that keeps control bytes out of messages.
 */
#include "messenger/PackSupport.h"

#include <cerrno>
#include <cstdint>

#include "platform/Conversion.h"

namespace vex::pack {

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A short write moves past what was written and loops for the rest; for example, 100 of
        // 300 bytes leaves 200.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool IsValidUtf8(std::string_view s) {
    uint32_t cp;
    size_t len;
    // Steps by the len DecodeUtf8 reports for the sequence at i; one false rejects the whole
    // string.
    for (size_t i = 0; i < s.size(); i += len)
        if (!DecodeUtf8(s, i, cp, len)) return false;
    return true;
}

bool IsSafeComponent(std::string_view c) {
    // The 255 limit counts bytes, not characters.
    if (c.empty() || c == "." || c == ".." || c.size() > 255) return false;
    for (char ch : c) {
        unsigned char u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7F || ch == '/' || ch == '\\') return false;
    }
    return IsValidUtf8(c);
}

std::string Quote(std::string_view s) {
    std::string out = "\"";
    // Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable.
    for (char ch : s.substr(0, 200)) {
        unsigned char u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7F)
            out += '?';
        else
            out += ch;
    }
    if (s.size() > 200) out += "...";
    return out + "\"";
}

}  // namespace vex::pack
