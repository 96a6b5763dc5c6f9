// Response header parsing as plain functions, kept apart from the socket so that
// it can be tested and fuzzed alone: the status line, and the header lines the
// client acts on (Content-Length, Location, Set-Cookie, Transfer-Encoding,
// Content-Encoding), with bounds on line length and total size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vex {

// Longest header line including its terminator, and the largest header section.
constexpr size_t kMaxHeaderLine = 65536;
constexpr size_t kMaxHeaderBytes = size_t(1) << 20;

// "HTTP/<digits>.<digits> <3 digits>[ <reason>]" (CR LF or LF ended or not),
// with one to three digits in each part of the version. Returns the status
// code (100 to 999), or -1 when the line is not a status line.
int ParseStatusLine(const std::string& line);

// Value of a header line when its name (text before the first ':') equals
// name ignoring case: the rest with spaces and tabs trimmed and the line
// terminator removed. Returns false when the name differs or there is no ':'.
bool HeaderValue(const std::string& line, const char* name, std::string& value);

// Strict Content-Length: 1 to 18 decimal digits and nothing else. -1 otherwise.
int64_t ParseContentLength(const std::string& value);

// Reads a response head line by line.
class THttpResponseHead {
public:
    // Adds one line as read from the socket, terminator included; an empty
    // string means the connection closed. Returns true once the blank line
    // ending the header has been added. Raises ESockError for: no response, an
    // invalid status line, a close inside the header, a line over
    // kMaxHeaderLine, a header over kMaxHeaderBytes, a NUL byte in a line.
    bool AddLine(const std::string& line);

    bool Complete = false;
    int StatusCode = 0;
    std::string Location;  // last Location value
    std::string CookieIn;  // last Set-Cookie value
    bool HasLocation = false;
    bool HasContentLength = false;
    bool ContentLengthValid = true;  // false: unparseable, or two different values
    int64_t ContentLength = 0;
    bool UnsupportedEncoding = false;  // Transfer-Encoding other than identity
    // Content codings in the order the server applied them, lower case,
    // "identity" left out (every Content-Encoding line counts).
    std::vector<std::string> ContentCodings;
    // Bytes of this head; set it before the first line to count earlier heads
    // (interim replies) against the same bound.
    size_t Bytes = 0;
    int Lines = 0;
};

// True when s holds a carriage return, a line feed or a NUL byte: such a value
// may never go into a request header line.
bool HasLineBreakOrNul(const std::string& s);

}  // namespace vex
