// URL handling for the HTTP client: the field helpers GetField and NthCharPos
// (1-based positions), the split of a URL into host, port and request path,
// resolution of a redirection target against the current URL, the request
// target as sent on the wire, and the form encoder TUrlEncoder.
#pragma once

#include <functional>
#include <string>

#include "platform/Component.h"

namespace vex {

// The n-th field (from 1) of s split at ch; empty when s is empty or has fewer fields.
std::string GetField(const std::string& s, char ch, int n);
// 1-based position of the n-th ch in s, or s.size() + 1 when there are fewer.
int NthCharPos(const std::string& s, char ch, int n);

// Splits url into host, port and request path (the client's ParseURL):
// raises Exception "Empty URL", "HTTP Secure Socket is not supported",
// "Invalid URL: no host name" (a "//" with nothing before the next "/"),
// "Invalid URL: bad IPv6 address" (brackets around no IPv6 literal), and
// EConvertError for a port that is not a number from 1 to 65535. A host-less
// url ("/x") leaves host unchanged. url gains a trailing "/" when it has no path.
// An IPv6 literal keeps its brackets in host: "http://[::1]:8642/" gives host
// "[::1]" and port 8642.
void ParseUrlParts(std::string& url, std::string& host, int32_t& port, std::string& requestPath);

// Resolves a redirection target against the absolute http URL base
// ("http://host[:port]/path"): absolute URLs are returned unchanged,
// "//host/x", "/x", "x", "../x", "?q" are resolved as browsers do, with dot
// segments removed. A fragment is dropped.
std::string ResolveReference(const std::string& base, const std::string& ref);

// The request target as sent in the request line: the fragment is dropped and
// bytes that may not appear there raw (controls, space, 0x7F and above) are
// written as %XX.
std::string RequestTarget(const std::string& path);

using TOnErrorEvent = std::function<void(TObject* sender, const std::string& operation, const std::string& errMsg)>;

// Form encoder: letters and digits unchanged, space as "+", every other byte as
// "%" and two lower-case hex digits.
class TUrlEncoder : public TComponent {
public:
    explicit TUrlEncoder(TComponent* owner = nullptr) : TComponent(owner) {}
    std::string ClassName() const override { return "TUrlEncoder"; }

    std::string InputString;
    TOnErrorEvent OnError;

    // Form encoding of InputString. On failure (InputString of 65,536 bytes or
    // more) OnError(Self, "Error during encode", message) is called and
    // InputString is returned unchanged.
    std::string Encode();
};

}  // namespace vex
