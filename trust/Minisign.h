// Detached signatures in the format of the minisign tool, checked with libsodium:
// the public key line minisign prints, the four-line ".minisig" file, Ed25519
// over the message itself ("Ed") or over its BLAKE2b-512 hash ("ED"), and the
// global signature that binds the trusted comment to the signature.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Exceptions.h"

namespace vex {

// Why a signed file was refused; a caller can tell the causes apart.
enum class TTrustError {
    BadKey,        // the configured public key is not a minisign public key
    BadSignature,  // the signature file is malformed, or a signature does not verify
    WrongKey,      // the signature names another key than the configured one
    BadManifest,   // a manifest line is malformed or names an unsafe path
    TooLarge,      // a manifest or signature file passes its size bound
    NotListed,     // a downloaded file is not in the manifest
    Mismatch,      // a downloaded file's SHA-256 differs from the manifest's
};

class ETrustError : public Exception {
public:
    ETrustError(TTrustError kind, std::string message) : Exception(std::move(message)), FKind(kind) {}
    TTrustError Kind() const { return FKind; }

private:
    TTrustError FKind;
};

// Largest signature file accepted: two comment lines and two base64 lines.
constexpr size_t kMaxSignatureBytes = 16 << 10;

struct TMinisignPublicKey {
    std::array<uint8_t, 8> KeyId{};
    std::array<uint8_t, 32> Key{};  // Ed25519 public key
};

// Reads the base64 public key as minisign prints it ("RW..."), blanks around it
// ignored. Raises ETrustError(BadKey).
TMinisignPublicKey ParseMinisignPublicKey(std::string_view base64);

// Checks the text of a ".minisig" file against message: both the signature of
// the message and the global signature over the trusted comment, made by key.
// Returns the trusted comment. Raises ETrustError (BadSignature, WrongKey, TooLarge).
std::string VerifyMinisign(const TMinisignPublicKey& key, std::string_view signatureFile, std::string_view message);

}  // namespace vex
