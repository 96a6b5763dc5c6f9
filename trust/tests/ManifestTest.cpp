// The manifest of an update tree: its lines as sha256sum writes them, the
// paths it refuses, the hash of a file against the listed one, the manifest
// path of a download address, and the signature in front of it all.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "testing/TempDir.h"
#include "trust/Manifest.h"
#include "trust/tests/TestSigner.h"

using namespace vex;
using namespace vex::test;

namespace {

const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";    // SHA-256("abc")
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";  // SHA-256("")

// Maps the outcome of Parse to a short label so each table row can state its result; any error
// kind other than BadManifest or TooLarge becomes "other" and fails the comparison.
std::string SafeKind(const std::string& text) {
    try {
        TManifest::Parse(text);
        return "accepted";
    } catch (const ETrustError& e) {
        return e.Kind() == TTrustError::BadManifest ? "bad" : e.Kind() == TTrustError::TooLarge ? "large" : "other";
    }
}

}  // namespace

TEST(Manifest, LinesAsSha256sumWritesThem) {
    // The same digits in upper case exercise the 'A'..'F' branch of HexValue and must parse to the
    // same hash.
    std::string upper = kAbc;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Three lines mix both separators, an LF and a CR LF ending, and no final line end; the path
    // "pic/a b.gif" keeps its inner space.
    const TManifest m =
        TManifest::Parse(kAbc + "  Emoticonscount.txt\n" + kEmpty + " *pic/a b.gif\r\n" + upper + "  pic/upper.gif");
    EXPECT_EQ(m.Count(), 3u);
    ASSERT_NE(m.Find("Emoticonscount.txt"), nullptr);
    EXPECT_EQ(Sha256Hex(*m.Find("Emoticonscount.txt")), kAbc);
    ASSERT_NE(m.Find("pic/a b.gif"), nullptr);
    EXPECT_EQ(Sha256Hex(*m.Find("pic/a b.gif")), kEmpty);
    ASSERT_NE(m.Find("pic/upper.gif"), nullptr);
    EXPECT_EQ(Sha256Hex(*m.Find("pic/upper.gif")), kAbc);
    EXPECT_EQ(m.Find("pic/missing.gif"), nullptr);
    // Lookup is case-sensitive, so this differs from the listed name.
    EXPECT_EQ(m.Find("emoticonscount.txt"), nullptr);
    // Empty text is an empty manifest, not an error.
    EXPECT_EQ(TManifest::Parse("").Count(), 0u);
}

TEST(Manifest, MalformedLinesAndUnsafePathsAreRefused) {
    struct Case {
        std::string text;
        const char* expected;
    };
    // Each row reaches a different check: "..", "." and empty segments; a leading slash;
    // backslash, tab and NUL; a separator with no path (too short at 66 characters); a single
    // space or tab as separator; 63 digits, where the pair at index 62 meets a space; a non-hex
    // first digit; a blank line; a repeated path; and a path over 4096 bytes. The last row exceeds
    // the size bound before any line is read.
    const Case cases[] = {
        {kAbc + "  pic/a.gif\n", "accepted"},
        {kAbc + "  ../Config.ini\n", "bad"},
        {kAbc + "  pic/../../x.gif\n", "bad"},
        {kAbc + "  pic/..\n", "bad"},
        {kAbc + "  ./pic/a.gif\n", "bad"},
        {kAbc + "  /etc/passwd\n", "bad"},
        {kAbc + "  pic//a.gif\n", "bad"},
        {kAbc + "  pic/\n", "bad"},
        {kAbc + "  pic\\a.gif\n", "bad"},
        {kAbc + "  pic/a\tb.gif\n", "bad"},
        {kAbc + "  pic/a" + std::string(1, '\0') + ".gif\n", "bad"},
        {kAbc + "  \n", "bad"},
        {kAbc + " pic/a.gif\n", "bad"},  // one space
        {kAbc + "\tpic/a.gif\n", "bad"},
        {kAbc.substr(1) + "  pic/a.gif\n", "bad"},                   // 63 digits
        {"g" + kAbc.substr(1) + "  pic/a.gif\n", "bad"},             // not hex
        {"\\" + kAbc + "  pic/a\\nb.gif\n", "bad"},                  // sha256sum's escaped name
        {kAbc + "  pic/a.gif\n\n", "bad"},                           // blank line
        {kAbc + "  pic/a.gif\n" + kEmpty + "  pic/a.gif\n", "bad"},  // listed twice
        {kAbc + "  pic/" + std::string(5000, 'a') + "\n", "bad"},
        {std::string(kMaxManifestBytes + 1, '\n'), "large"},
    };
    // The first 120 characters identify a failing row without printing the long texts.
    for (const Case& c : cases) EXPECT_EQ(SafeKind(c.text), c.expected) << c.text.substr(0, 120);
}

TEST(Manifest, FileHashAgainstTheListedOne) {
    TTempDir dir;
    const TManifest m = TManifest::Parse(kAbc + "  pic/a.gif\n");
    // The name returned by dir.Write is passed on, so the hash comes from the bytes on disk.
    EXPECT_EQ(Sha256Hex(Sha256OfFile(dir.Write("abc", "abc"))), kAbc);
    EXPECT_EQ(Sha256Hex(Sha256OfFile(dir.Write("empty", ""))), kEmpty);
    // A listed path whose bytes match passes without an exception.
    EXPECT_NO_THROW(m.CheckFile("pic/a.gif", dir.Write("abc", "abc")));

    // More than one read buffer: the same as hashing the bytes at once.
    std::string big(300000, '\0');
    // The bytes vary with position, so a mistake at a buffer boundary changes the hash; 300000
    // bytes take four full 64 KiB reads and a partial one.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    TSha256 whole;
    // The reference hash comes from a single call over all the bytes.
    crypto_hash_sha256(whole.data(), reinterpret_cast<const uint8_t*>(big.data()), big.size());
    EXPECT_EQ(Sha256OfFile(dir.Write("big", big)), whole);

    struct Case {
        const char* what;
        std::string path, bytes;
        TTrustError kind;
    };
    // One changed or one added byte gives Mismatch. An unlisted or empty path gives NotListed,
    // even though the file's bytes match the listed hash.
    const Case cases[] = {
        {"changed", "pic/a.gif", "abd", TTrustError::Mismatch},
        {"one byte more", "pic/a.gif", "abc\n", TTrustError::Mismatch},
        {"not listed", "pic/b.gif", "abc", TTrustError::NotListed},
        {"not listed (empty path)", "", "abc", TTrustError::NotListed},
    };
    // Each row rewrites the same file; reaching ADD_FAILURE means CheckFile accepted it.
    for (const Case& c : cases) {
        try {
            m.CheckFile(c.path, dir.Write("f", c.bytes));
            ADD_FAILURE() << c.what;
        } catch (const ETrustError& e) {
            EXPECT_EQ(e.Kind(), c.kind) << c.what;
        }
    }
    // A listed path whose file cannot be opened raises EFOpenError, not an ETrustError.
    EXPECT_THROW(m.CheckFile("pic/a.gif", dir / "missing"), EFOpenError);
}

TEST(Manifest, PathOfADownloadAddress) {
    const std::string base = "http://127.0.0.1:8642/download/";
    struct Case {
        std::string url, path;
    };
    // Only the scheme and host, before the first slash after "://", ignore case. "/Download/"
    // differs in the path part and is refused, as are another port, a missing or longer folder
    // name, and a relative address.
    const Case cases[] = {
        {base + "Emoticonscount.txt", "Emoticonscount.txt"},
        {base + "pic/party.gif", "pic/party.gif"},
        {"HTTP://127.0.0.1:8642/download/pic/a.gif", "pic/a.gif"},
        {base + "pic/a%20b.gif", "pic/a b.gif"},
        {base + "pic/%2e%2e/x", "pic/../x"},  // decoded, and no manifest can list it
        {base + "pic/a%2.gif", ""},
        {base + "pic/a%", ""},
        {base, ""},
        {"http://127.0.0.1:8642/Download/pic/a.gif", ""},
        {"http://127.0.0.1:8643/download/pic/a.gif", ""},
        {"http://127.0.0.1:8642/pic/a.gif", ""},
        {"http://127.0.0.1:8642/downloads/a.gif", ""},
        {"pic/a.gif", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ManifestPathOfUrl(c.url, base), c.path) << c.url;
    // A base with more than one folder level still splits at its own length.
    EXPECT_EQ(ManifestPathOfUrl("http://h/m/download/a.gif", "http://h/m/download/"), "a.gif");
}

// The signature comes first: a manifest is read only when its signature holds,
// and a signed manifest is still refused when a line of it is unsafe.
TEST(Manifest, SignedManifest) {
    // Each run makes a fresh key, and its public line goes through the same parser as a configured
    // key.
    const TTestKey k = TTestKey::Make();
    const TMinisignPublicKey key = ParseMinisignPublicKey(k.PublicBase64());
    const std::string text = kAbc + "  Emoticonscount.txt\n";
    // Both signature kinds are accepted over the same manifest.
    for (bool prehashed : {true, false})
        EXPECT_EQ(VerifySignedManifest(key, text, SignMinisign(k, text, prehashed)).Count(), 1u);

    const auto kindOf = [&](const std::string& manifest, const std::string& sig) {
        try {
            VerifySignedManifest(key, manifest, sig);
        } catch (const ETrustError& e) {
            return e.Kind();
        }
        ADD_FAILURE() << manifest;
        return TTrustError::BadKey;
    };
    const std::string extra = text + kEmpty + "  pic/x.gif\n";
    // A signature of the shorter text does not cover the longer manifest, so it is refused as
    // BadSignature before any line is parsed.
    EXPECT_EQ(kindOf(extra, SignMinisign(k, text)), TTrustError::BadSignature);
    const std::string dotdot = kAbc + "  ../Config.ini\n";
    // A valid signature does not excuse an unsafe path.
    EXPECT_EQ(kindOf(dotdot, SignMinisign(k, dotdot)), TTrustError::BadManifest);
    // The text passes the bound by its own length, so it is refused as TooLarge before the
    // signature is checked.
    const std::string big = text + std::string(kMaxManifestBytes, '\n');
    EXPECT_EQ(kindOf(big, SignMinisign(k, big)), TTrustError::TooLarge);
}
