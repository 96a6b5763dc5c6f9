// Response head parsing on arbitrary bytes: the bytes are cut into lines at
// line feeds as the socket reader does (lines over the 65,536-byte limit are
// rejected there, so longer ones are cut here too), then fed to the head parser
// until it completes or rejects the response, and the body's coding is chosen
// from its Content-Encoding lines.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "http/ContentDecoder.h"
#include "http/HttpResponse.h"
#include "http/SocketErrors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* p = reinterpret_cast<const char*>(data);
    vex::THttpResponseHead head;
    try {
        size_t pos = 0;
        bool complete = false;
        while (!complete && pos < size) {
            const void* lf = std::memchr(p + pos, '\n', size - pos);
            size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) + 1 : size;
            if (end - pos > vex::kMaxHeaderLine) end = pos + vex::kMaxHeaderLine;
            if (!lf && end == size) break;  // a partial last line is discarded at close
            complete = head.AddLine(std::string(p + pos, end - pos));
            pos = end;
        }
        if (!complete) head.AddLine(std::string());  // connection closed
        if (head.Complete && (head.StatusCode < 100 || head.StatusCode > 999)) __builtin_trap();
        if (head.HasContentLength && head.ContentLengthValid && head.ContentLength < 0) __builtin_trap();
        for (const std::string& c : head.ContentCodings)
            if (c.empty() || c == "identity") __builtin_trap();
        vex::ContentCodingOf(head.ContentCodings);  // raises ESockError for what cannot be decoded
    } catch (const vex::ESockError&) {}
    std::string one(p, size);
    vex::ParseStatusLine(one);
    std::string v;
    vex::HeaderValue(one, "Location", v);
    int64_t n = vex::ParseContentLength(one);
    if (n < -1) __builtin_trap();
    return 0;
}
