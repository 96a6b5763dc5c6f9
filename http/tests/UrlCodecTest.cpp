/*
 * Table-driven tests of the URL and text helpers: splitting a string into fields, splitting a URL
 * into host, port and path, resolving relative references, encoding a request target, form
 * encoding, Base64 and header-list lookup. Each table row is an input with its expected output,
 * and the input is streamed into the failure message so a failing row can be told apart.
 * ParseUrlParts works in place: url may be rewritten, and host and port carry values from the
 * previous call that some rows expect to be kept. Error cases are told apart by exception type as
 * well as by message text.
 */
#include <gtest/gtest.h>

#include "http/Base64.h"
#include "http/HeaderList.h"
#include "http/UrlCodec.h"
#include "platform/Exceptions.h"

using namespace vex;

TEST(GetField, Table) {
    struct Case {
        const char* s;
        char ch;
        int n;
        const char* want;
    } cases[] = {
        {"a:b:c", ':', 1, "a"},
        {"a:b:c", ':', 3, "c"},
        {"a:b:c", ':', 4, ""},   // fewer fields
        {"a::c", ':', 2, ""},    // adjacent separators give an empty field
        {":a", ':', 1, ""},      // empty field before the first separator
        {"a:", ':', 2, ""},      // empty field after the last one
        {"", ':', 1, ""},        // empty string
        {"abc", ':', 1, "abc"},  // no separator: one field
        {"http://h/x", '/', 3, "h"},
    };
    for (const Case& c : cases) EXPECT_EQ(GetField(c.s, c.ch, c.n), c.want) << c.s << " " << c.n;
}

TEST(NthCharPos, Table) {
    EXPECT_EQ(NthCharPos("http://h/x", '/', 1), 6);
    EXPECT_EQ(NthCharPos("http://h/x", '/', 3), 9);
    EXPECT_EQ(NthCharPos("http://h", '/', 3), 9);  // fewer: length + 1
    EXPECT_EQ(NthCharPos("", '/', 1), 1);
}

struct UrlCase {
    const char* url;
    const char* hostBefore;
    int portBefore;
    const char* wantUrl;
    const char* wantHost;
    int wantPort;
    const char* wantPath;
};

TEST(ParseUrlParts, Table) {
    // The default port follows the scheme (http 80, ftp 21, gopher 70) and overrides any earlier
    // port; without a scheme an earlier nonzero port is kept and 0 becomes 80. A URL with no path
    // gains "/", and so does one whose query or fragment follows the host directly.
    const UrlCase cases[] = {
        {"http://h.example/download/list.dat", "", 0, "http://h.example/download/list.dat", "h.example", 80,
         "/download/list.dat"},
        {"http://h.example:8080/a", "", 0, "http://h.example:8080/a", "h.example", 8080, "/a"},
        {"http://h.example", "", 0, "http://h.example/", "h.example", 80, "/"},  // gains a "/"
        {"http://h.example/", "", 0, "http://h.example/", "h.example", 80, "/"},
        {"/other/page", "old", 0, "/other/page", "old", 80, "/other/page"},   // previous host kept
        {"/other/page", "old", 81, "/other/page", "old", 81, "/other/page"},  // no scheme: port kept
        {"ftp://h.example/f", "", 0, "ftp://h.example/f", "h.example", 21, "/f"},
        {"gopher://h.example/f", "", 0, "gopher://h.example/f", "h.example", 70, "/f"},
        {"http://h.example/f", "", 8080, "http://h.example/f", "h.example", 80, "/f"},  // scheme resets port
        {"h.example:8080/x", "", 0, "h.example:8080/x", "h.example", 8080, "/x"},       // no scheme
        {"h.example/x?q=1#frag", "", 0, "h.example/x?q=1#frag", "h.example", 80, "/x?q=1#frag"},
        {"HTTP://H/x", "", 0, "HTTP://H/x", "H", 80, "/x"},
        {"/a//b", "old", 0, "/a//b", "old", 80, "/a//b"},            // a "//" inside the path is no host
        {"http://h?q=1", "", 0, "http://h/?q=1", "h", 80, "/?q=1"},  // query right after the host
        {"http://h:81#f", "", 0, "http://h:81/#f", "h", 81, "/#f"},
        // IPv6 literals keep their brackets (the Host line needs them).
        {"http://[::1]:8642/", "", 0, "http://[::1]:8642/", "[::1]", 8642, "/"},
        {"http://[::1]", "", 0, "http://[::1]/", "[::1]", 80, "/"},
        {"http://[2001:db8::7]/a:b", "", 0, "http://[2001:db8::7]/a:b", "[2001:db8::7]", 80, "/a:b"},
        {"http://[::ffff:127.0.0.1]:81/x", "", 0, "http://[::ffff:127.0.0.1]:81/x", "[::ffff:127.0.0.1]", 81, "/x"},
        {"[::1]:8080/x", "", 0, "[::1]:8080/x", "[::1]", 8080, "/x"},
    };
    for (const UrlCase& c : cases) {
        std::string url = c.url, host = c.hostBefore, path;
        int32_t port = c.portBefore;
        // host and port are passed in as well as out: rows without a host take their host from
        // hostBefore.
        ParseUrlParts(url, host, port, path);
        EXPECT_EQ(url, c.wantUrl) << c.url;
        EXPECT_EQ(host, c.wantHost) << c.url;
        EXPECT_EQ(port, c.wantPort) << c.url;
        EXPECT_EQ(path, c.wantPath) << c.url;
    }
}

TEST(ParseUrlParts, LongPathIsKeptWhole) {
    std::string tail(1000, 'p');
    std::string url = "http://h/" + tail, host, path;
    int32_t port = 0;
    ParseUrlParts(url, host, port, path);
    // The 1000-character tail shows that the path is not truncated at any fixed length.
    EXPECT_EQ(path, "/" + tail);
}

TEST(ParseUrlParts, Errors) {
    struct Case {
        const char* url;
        const char* message;  // nullptr: EConvertError
    } cases[] = {
        {"", "Empty URL"},
        {"https://h/x", "HTTP Secure Socket is not supported"},
        {"http://:8080/x", "Invalid URL: no host name"},
        {"http:///x", "Invalid URL: no host name"},
        {"http://[::1/x", "Invalid URL: bad IPv6 address"},
        {"http://[h.example]/x", "Invalid URL: bad IPv6 address"},
        {"http://[::1]x/", "Invalid URL: bad IPv6 address"},
        {"http://[]/", "Invalid URL: bad IPv6 address"},
        {"http://[::1]:port/", nullptr},
        {"http://::1/x", nullptr},  // unbracketed: the first ":" starts the port
        {"http://h:abc/x", nullptr},
        {"http://h:/x", nullptr},
        {"http://h:70000/x", nullptr},
        {"http://h:0/x", nullptr},
    };
    for (const Case& c : cases) {
        std::string url = c.url, host = "keep", path;
        int32_t port = 0;
        if (c.message) {
            try {
                ParseUrlParts(url, host, port, path);
                // Getting here means nothing was raised for a row that expects a message.
                ADD_FAILURE() << c.url << " did not raise";
            } catch (const EConvertError&) {
                ADD_FAILURE() << c.url << " raised a conversion error";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), c.message) << c.url;
            }
        } else {
            // Rows without a message have a port that is not a number, is empty, or lies outside
            // 1..65535 (70000 and 0 both fail).
            EXPECT_THROW(ParseUrlParts(url, host, port, path), EConvertError) << c.url;
        }
    }
}

TEST(ResolveReference, Table) {
    // The directory of the base is ".../a/b/", so a bare name replaces "start", and "../" removes
    // "b".
    const std::string base = "http://127.0.0.1:8080/hostile/redirect-relative/a/b/start?x=1";
    struct Case {
        const char* ref;
        const char* want;
    } cases[] = {
        {"landed.txt", "http://127.0.0.1:8080/hostile/redirect-relative/a/b/landed.txt"},
        {"./landed.txt", "http://127.0.0.1:8080/hostile/redirect-relative/a/b/landed.txt"},
        {"../landed.txt", "http://127.0.0.1:8080/hostile/redirect-relative/a/landed.txt"},
        {"landed.txt?q=1", "http://127.0.0.1:8080/hostile/redirect-relative/a/b/landed.txt?q=1"},
        {"/root.txt", "http://127.0.0.1:8080/root.txt"},
        {"/../../x", "http://127.0.0.1:8080/x"},  // never climbs above the root
        {"?y=2", "http://127.0.0.1:8080/hostile/redirect-relative/a/b/start?y=2"},
        {"//127.0.0.2:9/z", "http://127.0.0.2:9/z"},
        {"http://127.0.0.2/b.txt", "http://127.0.0.2/b.txt"},
        {"file:///etc/passwd", "file:///etc/passwd"},  // absolute: returned as is (ParseURL decides)
        {"x.txt#frag", "http://127.0.0.1:8080/hostile/redirect-relative/a/b/x.txt"},
    };
    // A query-only reference keeps the base path and replaces only the query, a "//" reference
    // keeps only the base scheme, and a fragment is dropped from the result.
    for (const auto& c : cases) EXPECT_EQ(ResolveReference(base, c.ref), c.want) << c.ref;
    EXPECT_EQ(ResolveReference("http://h", "a"), "http://h/a");
}

TEST(RequestTarget, EncodesWhatMayNotBeRawAndDropsFragment) {
    EXPECT_EQ(RequestTarget("/a b?x=a b"), "/a%20b?x=a%20b");
    EXPECT_EQ(RequestTarget("/x#frag"), "/x");
    // Control bytes and bytes of 0x80 and above are encoded one byte at a time in upper-case hex,
    // so the two UTF-8 bytes of "é" become %C3%A9.
    EXPECT_EQ(RequestTarget(std::string("/\x01\x7f\xc3\xa9", 5)), "/%01%7F%C3%A9");
    // An existing %20 is left as it is rather than turned into %2520, and "&" and "=" stay raw.
    EXPECT_EQ(RequestTarget("/a%20b/c?d=e&f"), "/a%20b/c?d=e&f");
}

TEST(UrlEncoder, Table) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"a b/c", "a+b%2fc"}, {"AZaz09", "AZaz09"}, {"-._~", "%2d%2e%5f%7e"}, {"\xff\x01", "%ff%01"}, {"", ""},
    };
    for (const auto& c : cases) {
        TUrlEncoder e;
        e.InputString = c.in;
        EXPECT_EQ(e.Encode(), c.want) << c.in;
    }
}

TEST(UrlEncoder, TooLongInputIsReportedAndReturnedUnchanged) {
    TUrlEncoder e;
    // 65536 bytes is over the encoder's limit: it reports through OnError with itself as sender
    // and returns the input unchanged instead of raising.
    e.InputString = std::string(65536, ' ');
    std::string op;
    e.OnError = [&](TObject* sender, const std::string& operation, const std::string&) {
        EXPECT_EQ(sender, &e);
        op = operation;
    };
    EXPECT_EQ(e.Encode(), e.InputString);
    EXPECT_EQ(op, "Error during encode");
}

TEST(Base64, Rfc4648Vectors) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"\xff\xfe\xfd", "//79"},
    };
    // The rows cover no padding, one "=" and two "=", and bytes with the high bit set.
    for (const auto& c : cases) EXPECT_EQ(EncodeBase64(c.in), c.want) << c.in;
}

TEST(Base64, EncoderGivesOneUnbrokenLine) {
    TBase64Encoder e;
    e.InputString = std::string(100, 'x');  // longer than 45 bytes: still one line
    std::string out = e.Encode();
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
    std::string body = out.substr(0, out.size() - 2);
    EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos);
    // 100 bytes make 34 groups of three (the last one padded), and 34 × 4 = 136 characters,
    // followed by a single CR LF.
    EXPECT_EQ(body.size(), 136u);
}

TEST(HeaderList, IndexOfColonNameAndSetValue) {
    THeaderList h;
    h.Add("GET / HTTP/1.0");  // no colon: never matches
    h.Add("host: a");         // matched ignoring case
    h.Add("X-Test:b:c");      // name is the text before the first colon
    // The name is matched without regard to case against the text before the first colon only, so
    // "host: a" is found at index 1.
    EXPECT_EQ(h.IndexOfColonName("Host"), 1);
    EXPECT_EQ(h.IndexOfColonName("X-Test"), 2);
    // A line without a colon never matches, even when its whole text equals the name.
    EXPECT_EQ(h.IndexOfColonName("GET / HTTP/1.0"), -1);
    EXPECT_EQ(h.IndexOfColonName("Missing"), -1);

    h.SetValue("Host", "b");  // rewrites in place
    // SetValue rewrites the line as "Name: value" using the casing of the name it was given, not
    // the casing already stored.
    EXPECT_EQ(h[1], "Host: b");
    h.SetValue("Cookie", "c=1");  // appended
    EXPECT_EQ(h[3], "Cookie: c=1");
    h.SetValue("x-test", "");  // empty value deletes
    // Four lines less the deleted "X-Test" leaves 3.
    EXPECT_EQ(h.Count(), 3);
    EXPECT_EQ(h.IndexOfColonName("X-Test"), -1);
    h.SetValue("Absent", "");  // deleting nothing is fine
    EXPECT_EQ(h.Count(), 3);
}
