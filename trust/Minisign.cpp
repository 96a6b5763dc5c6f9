/*
 * Checks minisign detached signatures with libsodium. ParseMinisignPublicKey decodes the key line
 * into a key id and an Ed25519 key. VerifyMinisign splits the signature file into lines and checks
 * their layout and the key id. It then verifies the Ed25519 signature over the message, or over
 * its BLAKE2b-512 hash. Last, it verifies the global signature that ties the trusted comment to
 * that signature. Both entry points call InitSodium first, and each refusal is an ETrustError
 * whose kind separates a wrong key from a broken file.
 */
#include "trust/Minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "trust/Sodium.h"

namespace vex {

namespace {

// Layout of the decoded key and signature lines:
//   key:       algorithm "Ed" (2) | key id (8) | Ed25519 public key (32)
//   signature: algorithm "Ed" or "ED" (2) | key id (8) | Ed25519 signature (64)
constexpr size_t kAlgBytes = 2;
constexpr size_t kIdBytes = 8;
// 42 bytes, which standard padded base64 writes as 56 characters.
constexpr size_t kKeyLineBytes = kAlgBytes + kIdBytes + crypto_sign_PUBLICKEYBYTES;
// 74 bytes, at most 100 base64 characters.
constexpr size_t kSigLineBytes = kAlgBytes + kIdBytes + crypto_sign_BYTES;
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

[[noreturn]] void Bad(const std::string& why) {
    throw ETrustError(TTrustError::BadSignature, "Bad signature: " + why);
}

// Decodes standard base64 (with padding) that must come to exactly n bytes.
bool DecodeBase64(std::string_view text, size_t n, uint8_t* out) {
    // 4 * ceil(n / 3) is the length of the padded encoding of n bytes, so longer text is refused
    // before decoding. Example: for the 42-byte key the limit is 56, and a key line with "AAAA"
    // appended has 60 characters.
    if (text.empty() || text.size() > 4 * ((n + 2) / 3)) return false;
    size_t len = 0;
    const char* end = nullptr;
    // The result counts only when the decoder consumed the whole text and produced exactly n
    // bytes, so truncated or padded-out text fails.
    if (sodium_base642bin(out, n, text.data(), text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    return len == n && end == text.data() + text.size();
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Splits text at LF into lines, each without its LF or a CR before it.
std::vector<std::string_view> Lines(std::string_view text) {
    // A final LF adds no empty element, but each extra LF does: "a\nb\n\n" gives "a", "b", "".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

}  // namespace

TMinisignPublicKey ParseMinisignPublicKey(std::string_view base64) {
    InitSodium();
    uint8_t raw[kKeyLineBytes];
    // A key must carry the "Ed" algorithm bytes; "ED" appears only on signatures. Blanks around
    // the line are trimmed, but a comment line placed before the key is not skipped, so it fails
    // decoding.
    if (!DecodeBase64(TrimBlanks(base64), sizeof raw, raw) || raw[0] != 'E' || raw[1] != 'd')
        throw ETrustError(TTrustError::BadKey, "The update key is not a minisign public key");
    TMinisignPublicKey key;
    // Bytes 2..9 are the id that signatures must name; bytes 10..41 are the Ed25519 key.
    std::memcpy(key.KeyId.data(), raw + kAlgBytes, kIdBytes);
    std::memcpy(key.Key.data(), raw + kAlgBytes + kIdBytes, crypto_sign_PUBLICKEYBYTES);
    return key;
}

std::string VerifyMinisign(const TMinisignPublicKey& key, std::string_view signatureFile, std::string_view message) {
    InitSodium();
    // The bound is checked before the text is split into lines.
    if (signatureFile.size() > kMaxSignatureBytes)
        throw ETrustError(TTrustError::TooLarge, "The signature file is larger than its bound");
    const std::vector<std::string_view> lines = Lines(signatureFile);
    // Four lines; nothing but blank lines may follow them.
    if (lines.size() < 4) Bad("fewer than four lines");
    // Example: a CR LF file that ends with an extra "\r\n" yields an empty fifth line, which
    // passes, while "more\n" after the global signature does not.
    for (size_t i = 4; i < lines.size(); ++i)
        if (!TrimBlanks(lines[i]).empty()) Bad("text after the global signature");
    // Comment lines are checked only for their prefix; the untrusted comment's text is never
    // verified.
    if (!lines[0].starts_with(kUntrusted)) Bad("no untrusted comment");
    if (!lines[2].starts_with(kTrusted)) Bad("no trusted comment");

    uint8_t sig[kSigLineBytes];
    if (!DecodeBase64(TrimBlanks(lines[1]), sizeof sig, sig)) Bad("the signature line is not a signature");
    // The algorithm bytes choose what the signature covers, so relabelling a valid "ED" signature
    // as "Ed" changes the signed data and fails verification.
    const bool prehashed = sig[0] == 'E' && sig[1] == 'D';
    if (!prehashed && !(sig[0] == 'E' && sig[1] == 'd')) Bad("unknown signature algorithm");
    // A different key id is reported before any cryptography. A different key that reuses the id
    // passes here and fails below as BadSignature.
    if (std::memcmp(sig + kAlgBytes, key.KeyId.data(), kIdBytes) != 0)
        throw ETrustError(TTrustError::WrongKey, "The signature was made by another key");
    const uint8_t* ed25519 = sig + kAlgBytes + kIdBytes;

    int verified;
    if (prehashed) {
        // A 64-byte unkeyed BLAKE2b of the whole message: the data a prehashed signature covers.
        uint8_t hash[crypto_generichash_BYTES_MAX];  // BLAKE2b-512, no key
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const uint8_t*>(message.data()), message.size(), nullptr,
                           0);
        verified = crypto_sign_verify_detached(ed25519, hash, sizeof hash, key.Key.data());
    } else {
        verified = crypto_sign_verify_detached(ed25519, reinterpret_cast<const uint8_t*>(message.data()),
                                               message.size(), key.Key.data());
    }
    if (verified != 0) Bad("the file does not match its signature");

    // The global signature covers the signature bytes followed by the trusted comment.
    const std::string_view comment = lines[2].substr(kTrusted.size());
    uint8_t global[crypto_sign_BYTES];
    if (!DecodeBase64(TrimBlanks(lines[3]), sizeof global, global)) Bad("the global signature line is not a signature");
    // Signed data is the 64 signature bytes followed by the comment bytes, so a global signature
    // made for another comment or another signature fails.
    std::vector<uint8_t> signedComment(ed25519, ed25519 + crypto_sign_BYTES);
    signedComment.insert(signedComment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global, signedComment.data(), signedComment.size(), key.Key.data()) != 0)
        Bad("the trusted comment does not match its signature");
    // Reached only when both signatures hold.
    return std::string(comment);
}

}  // namespace vex
