// Minisign signatures: the real minisign tool signs (both signature kinds) and
// our check accepts; the real tool accepts what the test signer makes, so the
// tests that build broken signatures with it speak the same format; every way
// a signature file can be wrong is refused with its cause.
#include <gtest/gtest.h>

#include <sodium.h>

#include <sstream>

#include "testing/Child.h"
#include "testing/Files.h"
#include "testing/TempDir.h"
#include "trust/Minisign.h"
#include "trust/tests/TestSigner.h"

using namespace vex;
using namespace vex::test;

namespace {

// Exit status of a shell command (its output goes to log).
int RunCommand(const std::string& command, const std::string& log) {
    TChildOptions options;
    options.Stdout = log;
    options.StderrToStdout = true;
    TChild child({"/bin/sh", "-c", command}, options);
    child.Wait();
    return child.ExitCode();
}

// Line n (0-based) of a text.
std::string LineOf(const std::string& text, int n) {
    std::istringstream in(text);
    std::string line;
    for (int i = 0; i <= n; ++i) std::getline(in, line);
    return line;
}

// The two algorithm bytes of a signature file's signature line.
std::string AlgorithmOf(const std::string& signatureFile) {
    const std::string line = LineOf(signatureFile, 1);
    uint8_t raw[74];
    size_t len = 0;
    if (sodium_base642bin(raw, sizeof raw, line.data(), line.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len != sizeof raw)
        return "";
    return std::string(reinterpret_cast<char*>(raw), 2);
}

TTrustError KindOf(const TMinisignPublicKey& key, const std::string& sig, const std::string& message) {
    try {
        VerifyMinisign(key, sig, message);
    } catch (const ETrustError& e) {
        return e.Kind();
    }
    ADD_FAILURE() << "accepted:\n" << sig;
    return TTrustError::BadKey;
}

const char* const kMessage = "0123  Emoticonscount.txt\n";

}  // namespace

// Keys made by "minisign -G -W" and signatures made by "minisign -S": the
// default pre-hashed kind ("ED") and the legacy kind ("Ed", -l) both verify,
// and neither verifies a changed message.
TEST(Minisign, SignaturesOfTheRealToolVerify) {
    TTempDir dir;
    ASSERT_EQ(RunCommand("minisign -G -W -p " + dir / "k.pub" + " -s " + dir / "k.key", dir / "log"), 0)
        << ReadFile(dir / "log");
    WriteFile(dir / "m", kMessage);
    const std::string sign = "minisign -S -s " + dir / "k.key" + " -m " + dir / "m";
    ASSERT_EQ(RunCommand(sign, dir / "log"), 0) << ReadFile(dir / "log");
    ASSERT_EQ(RunCommand(sign + " -l -x " + dir / "m.legacy", dir / "log"), 0) << ReadFile(dir / "log");

    const TMinisignPublicKey key = ParseMinisignPublicKey(LineOf(ReadFile(dir / "k.pub"), 1));
    const std::string hashed = ReadFile(dir / "m.minisig"), legacy = ReadFile(dir / "m.legacy");
    ASSERT_EQ(AlgorithmOf(hashed), "ED");
    ASSERT_EQ(AlgorithmOf(legacy), "Ed");
    for (const std::string* sig : {&hashed, &legacy}) {
        SCOPED_TRACE(AlgorithmOf(*sig));
        const std::string comment = VerifyMinisign(key, *sig, kMessage);
        EXPECT_EQ(comment, LineOf(*sig, 2).substr(17));
        EXPECT_EQ(comment.rfind("timestamp:", 0), 0u) << comment;
        EXPECT_EQ(KindOf(key, *sig, std::string(kMessage) + "x"), TTrustError::BadSignature);
    }
}

// The test signer's files, both kinds, pass "minisign -V" with its public key.
TEST(Minisign, TheRealToolAcceptsTheTestSigner) {
    TTempDir dir;
    const TTestKey key = TTestKey::Make();
    WriteFile(dir / "m", kMessage);
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "ED" : "Ed");
        WriteFile(dir / "m.minisig", SignMinisign(key, kMessage, prehashed));
        EXPECT_EQ(RunCommand("minisign -V -P " + key.PublicBase64() + " -m " + dir / "m", dir / "log"), 0)
            << ReadFile(dir / "log");
        EXPECT_NO_THROW(
            VerifyMinisign(ParseMinisignPublicKey(key.PublicBase64()), ReadFile(dir / "m.minisig"), kMessage));
    }
}

TEST(Minisign, PublicKeyLine) {
    const TTestKey k = TTestKey::Make();
    const TMinisignPublicKey key = ParseMinisignPublicKey(" " + k.PublicBase64() + "\r\n");
    EXPECT_TRUE(std::equal(key.KeyId.begin(), key.KeyId.end(), k.Id.begin()));
    EXPECT_TRUE(std::equal(key.Key.begin(), key.Key.end(), k.Public.begin()));

    std::string otherAlg = k.PublicBase64();
    otherAlg[1] = 'X';  // "RW" -> "RX": the algorithm is no longer "Ed"
    const std::string bad[] = {
        "",
        k.PublicBase64().substr(0, 40),
        k.PublicBase64() + "AAAA",
        otherAlg,
        "untrusted comment: minisign public key\n" + k.PublicBase64(),
        "RWQ not base64 at all",
    };
    for (const std::string& text : bad) {
        try {
            ParseMinisignPublicKey(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const ETrustError& e) {
            EXPECT_EQ(e.Kind(), TTrustError::BadKey) << text;
        }
    }
}

// Every way the signature file can be wrong, each refused with its cause.
TEST(Minisign, BrokenSignaturesAreRefused) {
    const TTestKey k = TTestKey::Make();
    const TMinisignPublicKey key = ParseMinisignPublicKey(k.PublicBase64());
    const std::string good = SignMinisign(k, kMessage);
    ASSERT_NO_THROW(VerifyMinisign(key, good, kMessage));
    const auto line = [&](int n) { return LineOf(good, n); };
    const auto join = [](std::initializer_list<std::string> lines) {
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        return s;
    };
    // The signature line with one byte of the decoded Ed25519 signature changed.
    std::string flipped;
    {
        uint8_t raw[74];
        size_t len = 0;
        const std::string b64 = line(1);
        sodium_base642bin(raw, sizeof raw, b64.data(), b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL);
        raw[40] ^= 1;
        flipped = Base64Of(raw, sizeof raw);
    }
    // A good signature of the same message that claims the other kind.
    std::string otherKind;
    {
        uint8_t raw[74];
        size_t len = 0;
        const std::string b64 = line(1);
        sodium_base642bin(raw, sizeof raw, b64.data(), b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL);
        raw[1] = 'd';
        otherKind = Base64Of(raw, sizeof raw);
    }

    struct Case {
        const char* what;
        std::string sig;
        TTrustError kind;
    };
    const Case cases[] = {
        {"another key", SignMinisign(TTestKey::Make(), kMessage), TTrustError::WrongKey},
        {"another key with the same id", SignMinisign(TTestKey::SameIdAs(k), kMessage), TTrustError::BadSignature},
        {"truncated to three lines", join({line(0), line(1), line(2)}), TTrustError::BadSignature},
        {"truncated in the signature line", join({line(0), line(1).substr(0, 60)}), TTrustError::BadSignature},
        {"empty", "", TTrustError::BadSignature},
        {"signature changed", join({line(0), flipped, line(2), line(3)}), TTrustError::BadSignature},
        {"kind changed", join({line(0), otherKind, line(2), line(3)}), TTrustError::BadSignature},
        {"trusted comment changed", join({line(0), line(1), line(2) + "x", line(3)}), TTrustError::BadSignature},
        {"global signature of another comment",
         join({line(0), line(1), line(2), LineOf(SignMinisign(k, kMessage, true, "other"), 3)}),
         TTrustError::BadSignature},
        {"no untrusted comment", join({"comment: x", line(1), line(2), line(3)}), TTrustError::BadSignature},
        {"no trusted comment prefix", join({line(0), line(1), line(2).substr(8), line(3)}), TTrustError::BadSignature},
        {"text after the global signature", good + "more\n", TTrustError::BadSignature},
        {"signature line not base64", join({line(0), "R!" + line(1).substr(2), line(2), line(3)}),
         TTrustError::BadSignature},
        {"larger than its bound", good + std::string(kMaxSignatureBytes, '\n'), TTrustError::TooLarge},
    };
    for (const Case& c : cases) EXPECT_EQ(KindOf(key, c.sig, kMessage), c.kind) << c.what;

    // Line ends in CR LF and trailing blank lines are fine.
    std::string crlf;
    for (int i = 0; i < 4; ++i) crlf += line(i) + "\r\n";
    EXPECT_NO_THROW(VerifyMinisign(key, crlf + "\r\n", kMessage));
}
