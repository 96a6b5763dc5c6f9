// Arbitrary bytes as the update server's manifest "Emoticons.sha256" and as its
// signature file "Emoticons.sha256.minisig": a manifest either is refused or
// lists only paths inside the download folder; a signature file either is
// refused or verifies (only possible for the one seed signed by the fixed key).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "trust/Manifest.h"

namespace {

// The demo tree's public key, which signed the seeds.
const char* const kKey = "RWQvOFTodOGtjkMHmBt1oFqOR2Sy/6efecbukjq9EskUB1m2PbHV/ijS";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const vex::TManifest manifest = vex::TManifest::Parse(text);
        if (manifest.Find("../x") || manifest.Find("/x") || manifest.Find("")) __builtin_trap();
    } catch (const vex::ETrustError&) {}
    // The same bytes as a signature file over a fixed manifest, and split at the
    // first NUL into a manifest and its signature.
    static const vex::TMinisignPublicKey key = vex::ParseMinisignPublicKey(kKey);
    try {
        vex::VerifyMinisign(key, text, "manifest\n");
    } catch (const vex::ETrustError&) {}
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        try {
            vex::VerifySignedManifest(key, text.substr(0, nul), text.substr(nul + 1));
        } catch (const vex::ETrustError&) {}
    }
    return 0;
}
