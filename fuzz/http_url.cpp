// URL handling on arbitrary text: splitting into host, port and path, resolving
// a redirection target, the request target sent on the wire, the form encoder,
// Base64 and the field helpers. Checks that the wire form never holds a raw
// space or control byte and that resolved relative targets stay http URLs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/Base64.h"
#include "http/UrlCodec.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string s(reinterpret_cast<const char*>(data), size);
    std::string url = s, host = "previous", path;
    int32_t port = 0;
    try {
        vex::ParseUrlParts(url, host, port, path);
        if (path.empty() || port < 1 || port > 65535) __builtin_trap();
    } catch (const vex::Exception&) {}
    std::string target = vex::RequestTarget(s);
    for (unsigned char c : target)
        if (c <= 0x20 || c >= 0x7F) __builtin_trap();

    std::string resolved = vex::ResolveReference("http://127.0.0.1:8080/a/b/c?q", s);
    if (resolved.find(':') == std::string::npos) __builtin_trap();

    vex::TUrlEncoder enc;
    enc.InputString = s;
    std::string encoded = enc.Encode();
    if (s.size() < 65536 && encoded.size() < s.size()) __builtin_trap();

    std::string b64 = vex::EncodeBase64(s);
    if (b64.size() != (s.size() + 2) / 3 * 4) __builtin_trap();

    if (!s.empty()) {
        char ch = s[0];
        int n = static_cast<int>(size % 7) + 1;
        std::string f = vex::GetField(s, ch, n);
        int pos = vex::NthCharPos(s, ch, n);
        if (pos < 1 || pos > static_cast<int>(s.size()) + 1 || f.size() > s.size()) __builtin_trap();
    }
    return 0;
}
