// The signed list of an update tree's files: one "<sha256 hex>  <path>" line per
// file, with paths relative to the server's download folder, as sha256sum writes
// them. Once its minisign signature checks out, a downloaded file is accepted
// only when the list names its path with the same SHA-256.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "trust/Minisign.h"

namespace vex {

using TSha256 = std::array<uint8_t, 32>;

// Largest manifest accepted (about ten thousand files).
constexpr size_t kMaxManifestBytes = 1 << 20;

class TManifest {
public:
    // Reads manifest text: LF or CR LF line ends, the separator "  " (or " *",
    // sha256sum's binary mark) between the 64 hex digits and the path. Raises
    // ETrustError(BadManifest) for a malformed line, a blank line other than a
    // final line end, a path that is absolute, empty, has empty, "." or ".."
    // segments, a backslash or a control character, or a path listed twice;
    // ETrustError(TooLarge) above kMaxManifestBytes.
    static TManifest Parse(std::string_view text);

    size_t Count() const { return FFiles.size(); }
    // The listed hash of path, or nullptr.
    const TSha256* Find(const std::string& path) const;
    // Raises ETrustError(NotListed) when path is not listed and
    // ETrustError(Mismatch) when the file's SHA-256 differs from the listed one.
    void CheckFile(const std::string& path, const std::string& fileName) const;

private:
    std::map<std::string, TSha256, std::less<>> FFiles;
};

// Checks the minisign signature of the manifest text with key, then parses it.
TManifest VerifySignedManifest(const TMinisignPublicKey& key, std::string_view manifest, std::string_view signature);

// SHA-256 of a file's bytes; raises EFOpenError or EReadError.
TSha256 Sha256OfFile(const std::string& fileName);
std::string Sha256Hex(const TSha256& hash);

// The manifest path of a URL in the download folder: the part of url after
// downloadBase (which ends in "/"; scheme and host compared without regard to
// case), with %XX escapes decoded. "" when the URL lies outside that folder or
// holds a malformed escape.
std::string ManifestPathOfUrl(const std::string& url, const std::string& downloadBase);

}  // namespace vex
