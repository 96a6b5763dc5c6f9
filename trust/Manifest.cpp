/*
 * Parses the signed manifest into a map from path to hash, and checks downloaded files against it.
 * VerifySignedManifest checks the size bound, then the minisign signature over the raw text, and
 * only then parses it, so the parser only runs on text whose signature held. Parse stops and
 * refuses the whole text at its first bad line. Find and CheckFile look up exact, case-sensitive
 * paths in the resulting map. Sha256OfFile streams a file through libsodium's SHA-256, and
 * ManifestPathOfUrl turns a download URL into the key that Find expects.
 */
#include "trust/Manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "trust/Sodium.h"

namespace vex {

namespace {

// Two hex digits per hash byte, so 64 digits for a 32-byte SHA-256.
constexpr size_t kHexDigits = 2 * sizeof(TSha256);
// Upper bound on one listed path; a longer path is refused as unsafe rather than stored.
constexpr size_t kMaxPathBytes = 4096;

// Each parse failure carries the 1-based line number, counting lines as Parse splits them at LF.
[[noreturn]] void BadLine(size_t number, const std::string& why) {
    throw ETrustError(TTrustError::BadManifest, "Bad manifest line " + std::to_string(number) + ": " + why);
}

// Accepts either case; callers treat -1 as malformed input.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A path that names a file inside the download folder and nothing else.
bool IsSafePath(std::string_view path) {
    if (path.empty() || path.size() > kMaxPathBytes || path.front() == '/') return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    // Walks the slash-separated segments: "pic/a.gif" yields "pic", then "a.gif", and returns
    // true, while "pic/" yields "pic", then an empty segment, and returns false.
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        // A count of npos takes the rest of the path, which becomes the last segment.
        const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

TManifest TManifest::Parse(std::string_view text) {
    if (text.size() > kMaxManifestBytes)
        throw ETrustError(TTrustError::TooLarge, "The manifest is larger than its bound");
    TManifest manifest;
    size_t number = 0;
    // Each pass consumes one line and its LF. A single final LF leaves the text empty and ends the
    // loop, but "<hash>  a\n\n" yields an empty second line, which fails as too short.
    while (!text.empty()) {
        ++number;
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        // Only one CR directly before the LF is dropped; a CR elsewhere stays in the line, and the
        // path check refuses it as a control character.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        // <64 hex digits> <' ' or '*'> <path>
        if (line.size() < kHexDigits + 3) BadLine(number, "too short");
        // The shortest line that passes the length check is 67 characters: 64 digits, the
        // two-character separator and a one-character path. Digits are read in pairs, high nibble
        // first, so "3f" becomes 0x3f.
        TSha256 hash;
        for (size_t i = 0; i < hash.size(); ++i) {
            const int hi = HexValue(line[2 * i]), lo = HexValue(line[2 * i + 1]);
            if (hi < 0 || lo < 0) BadLine(number, "the hash is not 64 hex digits");
            hash[i] = static_cast<uint8_t>(hi << 4 | lo);
        }
        if (line[kHexDigits] != ' ' || (line[kHexDigits + 1] != ' ' && line[kHexDigits + 1] != '*'))
            BadLine(number, "no two-character separator after the hash");
        // The path is taken literally after the separator, inner spaces included. sha256sum's
        // backslash-escaped form fails earlier, because its leading backslash is not a hex digit.
        const std::string_view path = line.substr(kHexDigits + 2);
        if (!IsSafePath(path)) BadLine(number, "unsafe path");
        // emplace keeps the first entry and returns false for a repeat, so a duplicate path
        // refuses the whole manifest rather than replacing the earlier hash.
        if (!manifest.FFiles.emplace(std::string(path), hash).second) BadLine(number, "path listed twice");
    }
    return manifest;
}

const TSha256* TManifest::Find(const std::string& path) const {
    const auto it = FFiles.find(path);
    // The map compares bytes exactly, so a path that differs only in case is not found.
    return it == FFiles.end() ? nullptr : &it->second;
}

void TManifest::CheckFile(const std::string& path, const std::string& fileName) const {
    const TSha256* listed = Find(path);
    if (!listed) throw ETrustError(TTrustError::NotListed, "Not in the manifest: \"" + path + "\"");
    // The file is opened only after its path is found, so an unlisted path fails as NotListed
    // without touching the disk.
    if (Sha256OfFile(fileName) != *listed)
        throw ETrustError(TTrustError::Mismatch, "SHA-256 differs from the manifest: \"" + path + "\"");
}

TManifest VerifySignedManifest(const TMinisignPublicKey& key, std::string_view manifest, std::string_view signature) {
    // Checking the bound here refuses an oversized text as TooLarge before it is hashed for the
    // signature; Parse repeats the check for callers that reach it directly.
    if (manifest.size() > kMaxManifestBytes)
        throw ETrustError(TTrustError::TooLarge, "The manifest is larger than its bound");
    // Any signature failure throws here, so Parse is reached only with signed text.
    VerifyMinisign(key, signature, manifest);
    return TManifest::Parse(manifest);
}

TSha256 Sha256OfFile(const std::string& fileName) {
    InitSodium();
    // O_CLOEXEC keeps the descriptor out of any child process started while it is open.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    // A 64 KiB buffer on the stack; a larger file takes several reads, each fed into the running
    // hash state.
    uint8_t buf[64 << 10];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            // An interrupted read is retried. Any other failure closes the descriptor before
            // throwing.
            if (errno == EINTR) continue;
            ::close(fd);
            throw EReadError("Stream read error");
        }
        crypto_hash_sha256_update(&state, buf, static_cast<unsigned long long>(n));
    }
    ::close(fd);
    TSha256 hash;
    crypto_hash_sha256_final(&state, hash.data());
    return hash;
}

std::string Sha256Hex(const TSha256& hash) {
    // Lowercase, two characters per byte, high nibble first, so the result is always 64
    // characters.
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : hash) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::string ManifestPathOfUrl(const std::string& url, const std::string& downloadBase) {
    // The URL must be strictly longer than the base, so the base itself maps to "". This also
    // keeps url[i] in range in the comparison loop below.
    if (url.size() <= downloadBase.size()) return "";
    // Scheme and host up to the first "/" after "://" compare without regard to case.
    const size_t scheme = downloadBase.find("://");
    const size_t hostEnd = downloadBase.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    for (size_t i = 0; i < downloadBase.size(); ++i) {
        const bool caseless = hostEnd == std::string::npos || i < hostEnd;
        if (caseless ? LowerAscii(url[i]) != LowerAscii(downloadBase[i]) : url[i] != downloadBase[i]) return "";
    }
    std::string path;
    for (size_t i = downloadBase.size(); i < url.size(); ++i) {
        if (url[i] != '%') {
            path += url[i];
            continue;
        }
        // A '%' needs two hex digits after it. "a%2.gif" fails on '.', and a trailing "a%" fails
        // the bounds test; both return "". Any byte can come out of an escape, so "%2e%2e" yields
        // "..", and only the manifest lookup refuses such a path.
        const int hi = i + 2 < url.size() ? HexValue(url[i + 1]) : -1;
        const int lo = hi >= 0 ? HexValue(url[i + 2]) : -1;
        if (lo < 0) return "";
        path += static_cast<char>(hi << 4 | lo);
        // Skips the two digits just consumed; the loop's own ++i then steps past the escape.
        i += 2;
    }
    return path;
}

}  // namespace vex
