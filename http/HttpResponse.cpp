/*
 * Parses an HTTP response head one line at a time. AddLine keeps the status code and the few
 * header values the client uses, and enforces bounds on line length, total size, NUL bytes and
 * early close. The helpers do the status-line, name/value and Content-Length parsing, and
 * HasLineBreakOrNul checks values before they go into a request line.
 */
#include "http/HttpResponse.h"

#include <cstring>

#include "http/SocketErrors.h"
#include "platform/StringList.h"

namespace vex {

namespace {

// Removes at most one LF and then at most one CR, so both "x\r\n" and "x\n" give "x".
std::string StripTerminator(const std::string& line) {
    size_t end = line.size();
    if (end > 0 && line[end - 1] == '\n') --end;
    if (end > 0 && line[end - 1] == '\r') --end;
    return line.substr(0, end);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

int ParseStatusLine(const std::string& lineIn) {
    const std::string line = StripTerminator(lineIn);
    // compare with a count of 5 also rejects lines shorter than five characters.
    if (line.compare(0, 5, "HTTP/") != 0) return -1;
    size_t i = 5;
    size_t start = i;
    while (i < line.size() && IsDigit(line[i])) ++i;
    // The major version needs one to three digits followed by '.'. For example, "HTTP/1.1" passes,
    // while "HTTP/.1" and "HTTP/1234.0" fail.
    if (i == start || i - start > 3 || i >= line.size() || line[i] != '.') return -1;
    start = ++i;
    while (i < line.size() && IsDigit(line[i])) ++i;
    if (i == start || i - start > 3 || i >= line.size() || line[i] != ' ') return -1;
    ++i;
    // Exactly three status digits must come after the single space following the version.
    if (i + 3 > line.size() || !IsDigit(line[i]) || !IsDigit(line[i + 1]) || !IsDigit(line[i + 2])) return -1;
    // A fourth character after the code must be a space. For example, "HTTP/1.1 2000" is rejected,
    // while "HTTP/1.1 200 OK" gives 200.
    if (i + 3 < line.size() && line[i + 3] != ' ') return -1;
    int code = (line[i] - '0') * 100 + (line[i + 1] - '0') * 10 + (line[i + 2] - '0');
    // A code such as "099" parses as 99 and is rejected.
    return code >= 100 ? code : -1;
}

bool HeaderValue(const std::string& line, const char* name, std::string& value) {
    size_t colon = line.find(':');
    // The colon has to sit right after the name, so "Location : x" does not match "Location".
    if (colon == std::string::npos || colon != std::strlen(name)) return false;
    if (!SameText(line.substr(0, colon), name)) return false;
    std::string v = StripTerminator(line.substr(colon + 1));
    size_t b = v.find_first_not_of(" \t");
    size_t e = v.find_last_not_of(" \t");
    // A value that is all spaces or tabs gives an empty string and still returns true.
    value = b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
    return true;
}

int64_t ParseContentLength(const std::string& value) {
    // At most 18 digits keeps n below 10^18, so n * 10 + digit can never overflow int64_t.
    if (value.empty() || value.size() > 18) return -1;
    int64_t n = 0;
    for (char c : value) {
        if (!IsDigit(c)) return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

bool THttpResponseHead::AddLine(const std::string& line) {
    // Lines added after the blank line are ignored and leave every field unchanged.
    if (Complete) return true;
    if (line.size() > kMaxHeaderLine) throw ESockError("Response header line longer than 65536 bytes");
    // The terminator counts toward the bound, and so do the bytes of earlier interim heads when
    // Bytes was preset.
    Bytes += line.size();
    if (Bytes > kMaxHeaderBytes) throw ESockError("Response header larger than 1 MiB");
    if (Lines == 0) {
        if (line.empty()) throw ESockError("No response from server");
        // A status line holding a NUL byte is treated as invalid, without being parsed.
        int code = std::memchr(line.data(), 0, line.size()) ? -1 : ParseStatusLine(line);
        if (code < 0) throw ESockError("Invalid status line");
        StatusCode = code;
        ++Lines;
        return false;
    }
    if (std::memchr(line.data(), 0, line.size())) throw ESockError("NUL byte in response header");
    // ReadLn gives an empty string only when the connection closes, because a real blank line
    // still carries its terminator.
    if (line.empty()) throw ESockError("Connection closed inside the response header");
    ++Lines;
    // A blank line is counted in Lines before the head is marked complete.
    if (line == "\n" || line == "\r\n") {
        Complete = true;
        return true;
    }
    std::string v;
    if (HeaderValue(line, "Set-Cookie", v)) {
        CookieIn = v;
    } else if (HeaderValue(line, "Location", v)) {
        Location = v;
        HasLocation = true;
    } else if (HeaderValue(line, "Content-Length", v)) {
        int64_t n = ParseContentLength(v);
        // Repeating the same value keeps the length valid. An unparseable value, or a second value
        // that differs from the first, marks it invalid, and that stays invalid for the rest of
        // the head.
        if (n < 0 || (HasContentLength && n != ContentLength)) {
            ContentLengthValid = false;
        } else {
            ContentLength = n;
        }
        HasContentLength = true;
    } else if (HeaderValue(line, "Transfer-Encoding", v)) {
        // Any Transfer-Encoding other than "identity", such as "chunked", is flagged for ReadBody
        // to refuse.
        if (!SameText(v, "identity")) UnsupportedEncoding = true;
    } else if (HeaderValue(line, "Content-Encoding", v)) {
        // A comma-separated list; empty members and "identity" change nothing.
        size_t start = 0;
        // The <= lets the member after the last comma, even an empty one, be read. For example,
        // "gzip, , identity" yields only "gzip".
        while (start <= v.size()) {
            size_t comma = v.find(',', start);
            if (comma == std::string::npos) comma = v.size();
            std::string coding = v.substr(start, comma - start);
            size_t b = coding.find_first_not_of(" \t");
            size_t e = coding.find_last_not_of(" \t");
            coding = b == std::string::npos ? std::string() : LowerCase(coding.substr(b, e - b + 1));
            if (!coding.empty() && coding != "identity") ContentCodings.push_back(coding);
            start = comma + 1;
        }
    }
    return false;
}

// The three-character string keeps the NUL in the search set; a plain literal would end at it.
bool HasLineBreakOrNul(const std::string& s) {
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace vex
