/*
 * Splits URLs for the HTTP client with 1-based field helpers, resolves redirection targets against
 * the current URL, escapes the request target and form-encodes strings. ParseUrlParts uses
 * NthCharPos and GetField to find the host after "//", the path after the third "/", and a port
 * after ":" or after a bracketed IPv6 literal. ResolveReference takes the base apart itself and
 * merges paths through RemoveDotSegments.
 */
#include "http/UrlCodec.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>

#include "platform/Conversion.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"

namespace vex {

// Walks the separators from the left; the last field runs to the end of s, so GetField("a:b:c",
// ':', 3) gives "c" and GetField("a:b", ':', 3) gives "".
std::string GetField(const std::string& s, char ch, int n) {
    if (s.empty() || n < 1) return std::string();
    size_t start = 0;
    for (int field = 1;; ++field) {
        size_t end = s.find(ch, start);
        if (field == n) return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) return std::string();
        start = end + 1;
    }
}

int NthCharPos(const std::string& s, char ch, int n) {
    int seen = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == ch && ++seen == n) return static_cast<int>(i) + 1;
    }
    return static_cast<int>(s.size()) + 1;
}

namespace {

// StrToInt throws first for text that is no integer; the range check then rejects 0, negatives and
// anything above 65535.
int ParsePort(const std::string& text) {
    int value = StrToInt(text);  // EConvertError for anything that is no integer
    if (value < 1 || value > 65535) throw EConvertError("'" + text + "' is not a valid port number");
    return value;
}

// The URL names a host when its first "/" starts a "//".
bool HasAuthority(const std::string& url) {
    size_t slash = url.find('/');
    return slash != std::string::npos && slash + 1 < url.size() && url[slash + 1] == '/';
}

// Follows the dot-segment removal of RFC 3986. Example "/a/b/../c": "/a" and "/b" move to out,
// "/../" becomes "/" and cuts out back to "/a", then "/c" is appended, giving "/a/c".
std::string RemoveDotSegments(std::string in) {
    std::string out;
    while (!in.empty()) {
        if (in.rfind("../", 0) == 0) {
            in.erase(0, 3);
        } else if (in.rfind("./", 0) == 0) {
            in.erase(0, 2);
        } else if (in.rfind("/./", 0) == 0) {
            in.erase(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.rfind("/../", 0) == 0 || in == "/..") {
            in = in.size() == 3 ? std::string("/") : in.substr(3);
            size_t cut = out.rfind('/');
            out.erase(cut == std::string::npos ? 0 : cut);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            // Copies one segment with its leading "/" (the search starts past it), so the loop
            // always consumes input.
            size_t next = in.find('/', in[0] == '/' ? 1 : 0);
            out += in.substr(0, next);
            in.erase(0, next == std::string::npos ? in.size() : next);
        }
    }
    return out;
}

// True when s starts with a URI scheme ("http:", "file:", ...).
bool HasScheme(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
        ++i;
    // A scheme needs at least one character, must start with a letter and must be followed by ":",
    // so "1x:" and ":x" are not schemes.
    return i > 0 && i < s.size() && s[i] == ':' && isalpha(static_cast<unsigned char>(s[0]));
}

}  // namespace

void ParseUrlParts(std::string& url, std::string& host, int32_t& port, std::string& requestPath) {
    if (url.empty()) throw Exception("Empty URL");
    // 0 means no port given; the scheme check below overrides this default whenever url holds any
    // ":".
    if (port == 0) port = 80;

    const bool authority = HasAuthority(url);
    if (authority) {
        // "http://host?q" and "http://host#f": the path is empty, the query or
        // fragment is not part of the host name.
        size_t hostStart = static_cast<size_t>(NthCharPos(url, '/', 2));
        size_t cut = url.find_first_of("?#", hostStart);
        if (cut != std::string::npos && url.find('/', hostStart) > cut) url.insert(cut, "/");
    }
    if (authority) {
        size_t p = static_cast<size_t>(NthCharPos(url, '/', 3));
        requestPath = p <= url.size() ? url.substr(p - 1) : std::string();
    } else {
        size_t slash = url.find('/');
        requestPath = slash != std::string::npos ? url.substr(slash) : std::string();
    }

    // Any ":" counts, also the port of a host-less "host:81/x"; its unknown "scheme" sets 80,
    // which the port parsing below then replaces.
    if (url.find(':') != std::string::npos) {
        const std::string scheme = LowerCase(GetField(url, ':', 1));
        if (scheme == "gopher")
            port = 70;
        else if (scheme == "ftp")
            port = 21;
        else if (scheme == "https")
            throw Exception("HTTP Secure Socket is not supported");
        else
            port = 80;
    }

    std::string h;
    if (authority)
        h = GetField(url, '/', 3);
    else if (url[0] != '/')
        h = GetField(url, '/', 1);
    // Only a host starting with "[" is read as IPv6, so an unbracketed literal is split at its
    // first ":" below.
    if (!h.empty() && h[0] == '[') {
        // An IPv6 literal in brackets ("[::1]:8642"): the host keeps its
        // brackets, as the Host line and redirection targets need them.
        size_t close = h.find(']');
        in6_addr a6{};
        if (close == std::string::npos || inet_pton(AF_INET6, h.substr(1, close - 1).c_str(), &a6) != 1)
            throw Exception("Invalid URL: bad IPv6 address");
        if (close + 1 < h.size()) {
            if (h[close + 1] != ':') throw Exception("Invalid URL: bad IPv6 address");
            port = ParsePort(h.substr(close + 2));
        }
        h.erase(close + 1);
    } else {
        size_t colon = h.find(':');
        if (colon != std::string::npos) {
            port = ParsePort(GetField(h, ':', 2));
            h.erase(colon);
        }
    }
    if (!h.empty())
        host = h;
    else if (authority)
        throw Exception("Invalid URL: no host name");

    // An empty path becomes "/" and url gains the same "/", so callers keep url and path
    // consistent.
    if (requestPath.empty()) {
        requestPath = "/";
        url += "/";
    }
}

std::string ResolveReference(const std::string& base, const std::string& refIn) {
    std::string ref = refIn.substr(0, refIn.find('#'));
    if (HasScheme(ref)) return ref;

    // base: scheme "://" authority path [? query]
    size_t schemeEnd = base.find("://");
    // A base without "://" is read as http, with the authority starting at its first character.
    std::string scheme = schemeEnd == std::string::npos ? "http" : base.substr(0, schemeEnd);
    size_t authStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    size_t pathStart = base.find_first_of("/?#", authStart);
    std::string authority =
        base.substr(authStart, pathStart == std::string::npos ? std::string::npos : pathStart - authStart);
    std::string rest = pathStart == std::string::npos ? std::string() : base.substr(pathStart);
    rest = rest.substr(0, rest.find('#'));
    size_t q = rest.find('?');
    std::string basePath = rest.substr(0, q);
    // The path after the authority always starts with "/" here, so the directory cut below finds
    // one.
    if (basePath.empty()) basePath = "/";

    const std::string prefix = scheme + "://" + authority;
    // A network-path reference keeps only the base's scheme.
    if (ref.rfind("//", 0) == 0) return scheme + ":" + ref;
    if (ref.empty()) return prefix + rest;
    // A query-only reference keeps the base path and replaces its query.
    if (ref[0] == '?') return prefix + basePath + ref;

    size_t refQ = ref.find('?');
    std::string refPath = ref.substr(0, refQ);
    std::string refQuery = refQ == std::string::npos ? std::string() : ref.substr(refQ);
    std::string merged;
    if (!refPath.empty() && refPath[0] == '/')
        merged = refPath;
    else
        merged = basePath.substr(0, basePath.rfind('/') + 1) + refPath;
    return prefix + RemoveDotSegments(merged) + refQuery;
}

// Only the fragment is removed; "%" and other printable bytes pass through unchanged, so existing
// escapes are not escaped again. Example: "/a b" gives "/a%20b".
std::string RequestTarget(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    size_t end = path.find('#');
    if (end == std::string::npos) end = path.size();
    out.reserve(end);
    for (size_t i = 0; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string TUrlEncoder::Encode() {
    try {
        // The size check throws into the catch below, so the caller sees OnError and the unchanged
        // input instead of an exception.
        if (InputString.size() >= 65536) throw Exception("Input string of 65536 characters or more");
        std::string out;
        out.reserve(InputString.size() * 3);
        for (unsigned char c : InputString) {
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                char hex[4];
                // "%.2x" writes two lower-case hex digits; the four-byte buffer holds "%", both
                // digits and the terminating NUL.
                std::snprintf(hex, sizeof hex, "%%%.2x", c);
                out += hex;
            }
        }
        return out;
    } catch (const std::exception& e) {
        if (OnError) OnError(this, "Error during encode", e.what());
        return InputString;
    }
}

}  // namespace vex
