// A signer for tests and benchmarks: makes Ed25519 key pairs and writes
// signatures in minisign's ".minisig" format with libsodium, so that a test can
// sign a tree (and build broken signatures) without the minisign tool. The
// format is checked against the real minisign binary in the trust tests.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vex::test {

inline std::string Base64Of(const uint8_t* data, size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

struct TTestKey {
    std::array<uint8_t, 8> Id{};
    std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> Public{};
    std::array<uint8_t, crypto_sign_SECRETKEYBYTES> Secret{};

    // A fresh key pair with a random key id.
    static TTestKey Make() {
        if (sodium_init() < 0) std::abort();
        TTestKey k;
        randombytes_buf(k.Id.data(), k.Id.size());
        crypto_sign_keypair(k.Public.data(), k.Secret.data());
        return k;
    }
    // A fresh key pair that carries the same key id as other.
    static TTestKey SameIdAs(const TTestKey& other) {
        TTestKey k = Make();
        k.Id = other.Id;
        return k;
    }
    // The public key line as minisign prints it.
    std::string PublicBase64() const {
        std::vector<uint8_t> raw{'E', 'd'};
        raw.insert(raw.end(), Id.begin(), Id.end());
        raw.insert(raw.end(), Public.begin(), Public.end());
        return Base64Of(raw.data(), raw.size());
    }
};

// The four lines of a ".minisig" file for message: prehashed ("ED", BLAKE2b-512)
// or plain ("Ed"), with its global signature over the trusted comment.
inline std::string SignMinisign(const TTestKey& key, std::string_view message, bool prehashed = true,
                                const std::string& trustedComment = "timestamp:1700000000\tfile:Emoticons.sha256") {
    std::array<uint8_t, crypto_sign_BYTES> sig{};
    const auto* msg = reinterpret_cast<const uint8_t*>(message.data());
    if (prehashed) {
        uint8_t hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, msg, message.size(), nullptr, 0);
        crypto_sign_detached(sig.data(), nullptr, hash, sizeof hash, key.Secret.data());
    } else {
        crypto_sign_detached(sig.data(), nullptr, msg, message.size(), key.Secret.data());
    }
    std::vector<uint8_t> line{'E', static_cast<uint8_t>(prehashed ? 'D' : 'd')};
    line.insert(line.end(), key.Id.begin(), key.Id.end());
    line.insert(line.end(), sig.begin(), sig.end());

    std::vector<uint8_t> comment(sig.begin(), sig.end());
    comment.insert(comment.end(), trustedComment.begin(), trustedComment.end());
    std::array<uint8_t, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, comment.data(), comment.size(), key.Secret.data());

    return "untrusted comment: signature from a test key\n" + Base64Of(line.data(), line.size()) +
           "\ntrusted comment: " + trustedComment + "\n" + Base64Of(global.data(), global.size()) + "\n";
}

}  // namespace vex::test
