// Request formatting and response head parsing, without any socket.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "http/HttpClient.h"
#include "http/HttpResponse.h"
#include "testing/TempDir.h"

using namespace vex;

TEST(ParseStatusLine, Table) {
    struct Case {
        const char* line;
        int want;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n", 200},
        {"HTTP/1.1 404 Not Found\n", 404},
        {"HTTP/1.0 302", 302},  // no reason phrase
        {"HTTP/1.0 200 \r\n", 200},
        {"HTTP/1.0 99 Low\r\n", -1},        // two digits
        {"HTTP/1.0 2000 OK\r\n", -1},       // four digits
        {"HTTP/1.0 99999999999999 X", -1},  // huge: no overflow, just invalid
        {"HTTP/1.0 abc OK", -1},
        {"HTTP/1.0\r\n", -1},  // no code
        {"ICY 200 OK\r\n", -1},
        {"hello world\r\n", -1},
        {"http/1.0 200 OK", -1},
        {"HTTP/1.0  200 OK", -1},  // double space
        {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseStatusLine(c.line), c.want) << c.line;
}

TEST(HeaderValue, NameIgnoringCaseValueTrimmed) {
    std::string v;
    EXPECT_TRUE(HeaderValue("Location: /x\r\n", "Location", v));
    EXPECT_EQ(v, "/x");
    EXPECT_TRUE(HeaderValue("lOcAtIoN:/y\n", "Location", v));  // no space after the colon
    EXPECT_EQ(v, "/y");
    EXPECT_TRUE(HeaderValue("Content-Length: \t 4096 \t\r\n", "Content-Length", v));
    EXPECT_EQ(v, "4096");
    EXPECT_FALSE(HeaderValue("Location-X: /x\r\n", "Location", v));
    EXPECT_FALSE(HeaderValue("X-Location: /x\r\n", "Location", v));
    EXPECT_FALSE(HeaderValue("Location /x\r\n", "Location", v));
}

TEST(ParseContentLength, StrictDigitsOnly) {
    struct Case {
        const char* v;
        int64_t want;
    } cases[] = {
        {"4096", 4096}, {"0", 0},       {"", -1},
        {"abc", -1},    {"-1", -1},     {"+5", -1},
        {"4 096", -1},  {"0x1000", -1}, {"99999999999999999999", -1},
        {"10\0", 10},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseContentLength(c.v), c.want) << c.v;
}

// Feeds lines to a head; returns the message of the ESockError raised, or "".
static std::string Feed(THttpResponseHead& h, std::initializer_list<std::string> lines) {
    try {
        for (const std::string& l : lines)
            if (h.AddLine(l)) break;
    } catch (const ESockError& e) {
        return e.Message();
    }
    return "";
}

TEST(ResponseHead, ExtractsWhatTheClientUses) {
    THttpResponseHead h;
    EXPECT_EQ(Feed(h, {"HTTP/1.0 302 Found\r\n", "Set-Cookie: a=1; Path=/\r\n", "Location: http://127.0.0.1/first\r\n",
                       "set-cookie: b=2\r\n",  // only the last one counts
                       "LOCATION: /second\r\n", "Content-Length: 12\r\n", "\r\n"}),
              "");
    EXPECT_TRUE(h.Complete);
    EXPECT_EQ(h.StatusCode, 302);
    EXPECT_EQ(h.CookieIn, "b=2");
    EXPECT_EQ(h.Location, "/second");
    EXPECT_TRUE(h.HasContentLength);
    EXPECT_TRUE(h.ContentLengthValid);
    EXPECT_EQ(h.ContentLength, 12);
}

TEST(ResponseHead, BareLineFeedsEndTheHead) {
    THttpResponseHead h;
    EXPECT_EQ(Feed(h, {"HTTP/1.0 200 OK\n", "Content-Length: 3\n", "\n"}), "");
    EXPECT_TRUE(h.Complete);
}

TEST(ResponseHead, ContentLengthProblemsAreFlagged) {
    struct Case {
        std::vector<std::string> lines;
        bool valid;
    } cases[] = {
        {{"Content-Length: alpha\r\n"}, false},
        {{"Content-Length: -5\r\n"}, false},
        {{"Content-Length: 4096\r\n", "Content-Length: 100\r\n"}, false},  // two different values
        {{"Content-Length: 100\r\n", "Content-Length: 100\r\n"}, true},    // repeated, same value
    };
    for (const auto& c : cases) {
        THttpResponseHead h;
        h.AddLine("HTTP/1.0 200 OK\r\n");
        for (const auto& l : c.lines) h.AddLine(l);
        EXPECT_EQ(h.ContentLengthValid, c.valid) << c.lines[0];
    }
}

TEST(ResponseHead, TransferEncodingOtherThanIdentityIsFlagged) {
    THttpResponseHead h;
    Feed(h, {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked\r\n", "\r\n"});
    EXPECT_TRUE(h.UnsupportedEncoding);
}

TEST(ResponseHead, ContentCodingsOfEveryLineInOrder) {
    THttpResponseHead h;
    Feed(h, {"HTTP/1.1 200 OK\r\n", "Content-Encoding: identity, GZip\r\n", "content-encoding:  ,br \t\r\n",
             "Content-Encodings: x\r\n", "\r\n"});
    EXPECT_EQ(h.ContentCodings, (std::vector<std::string>{"gzip", "br"}));
    THttpResponseHead plain;
    Feed(plain, {"HTTP/1.1 200 OK\r\n", "Content-Encoding: identity\r\n", "\r\n"});
    EXPECT_TRUE(plain.ContentCodings.empty());
}

TEST(ResponseHead, LineBreakOrNulInAValue) {
    EXPECT_FALSE(HasLineBreakOrNul("a=1; Path=/"));
    EXPECT_TRUE(HasLineBreakOrNul("a=1\rX: y"));
    EXPECT_TRUE(HasLineBreakOrNul("a=1\nX: y"));
    EXPECT_TRUE(HasLineBreakOrNul(std::string("a\0b", 3)));
}

TEST(ResponseHead, Errors) {
    struct Case {
        std::vector<std::string> lines;
        const char* message;
    } cases[] = {
        {{""}, "No response from server"},
        {{"garbage\r\n"}, "Invalid status line"},
        {{"HTTP/1.0 200 OK\r\n", "X-A: b\r\n", ""}, "Connection closed inside the response header"},
        {{"HTTP/1.0 200 OK\r\n", std::string("X-A: b\0c\r\n", 10)}, "NUL byte in response header"},
        {{"HTTP/1.0 200 OK\r\n", std::string(65537, 'x')}, "Response header line longer than 65536 bytes"},
    };
    for (const auto& c : cases) {
        THttpResponseHead h;
        std::string got;
        try {
            for (const auto& l : c.lines) h.AddLine(l);
        } catch (const ESockError& e) {
            got = e.Message();
        }
        EXPECT_EQ(got, c.message);
    }
}

TEST(ResponseHead, EndlessHeadStopsAtOneMiB) {
    THttpResponseHead h;
    h.AddLine("HTTP/1.0 200 OK\r\n");
    const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
    int added = 0;
    EXPECT_THROW(
        {
            for (;;) {
                h.AddLine(line);
                ++added;
            }
        },
        ESockError);
    EXPECT_LE(h.Bytes, kMaxHeaderBytes + line.size());
    EXPECT_GT(added, 1000);
}

// ---- request formatting

TEST(BuildRequestHeader, GetSendsExactlyTheFiveLines) {
    THttpClient c;
    c.URL = "http://127.0.0.1/download/a.txt";
    c.Cmd = cmdGet;
    c.ParseURL();
    c.BuildRequestHeader();
    EXPECT_EQ(c.Port, 80);
    EXPECT_EQ(c.HeaderLines.Text(),
              "GET /download/a.txt HTTP/1.0\r\n"
              "Host: 127.0.0.1\r\n"
              "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
              "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n"
              "Content-type: application/x-www-form-urlencoded\r\n");
}

TEST(BuildRequestHeader, EveryRequestKind) {
    struct Case {
        CmdType cmd;
        const char* firstLine;  // "" = no request line
        const char* extraLine;  // nullptr = none
        bool contentLength;
    } cases[] = {
        {cmdGet, "GET /p HTTP/1.0", nullptr, false},
        {cmdOptions, "OPTIONS /p HTTP/1.0", nullptr, false},
        {cmdHead, "HEAD /p HTTP/1.0", nullptr, false},
        {cmdPost, "POST /p HTTP/1.0", nullptr, true},
        {cmdPut, "PUT /p HTTP/1.0", nullptr, true},
        {cmdPatch, "PATCH /p HTTP/1.0", nullptr, true},
        {cmdCopy, "COPY /p HTTP/1.0", "URI-header: /dest", false},
        {cmdMove, "MOVE /p HTTP/1.0", "URI-header: /dest", false},
        {cmdDelete, "DELETE /p HTTP/1.0", nullptr, false},
        {cmdLink, "LINK /p HTTP/1.0", "Link: /dest", true},
        {cmdUnlink, "UNLINK /p HTTP/1.0", "Link: /dest", true},
        {cmdTrace, "TRACE /p HTTP/1.0", nullptr, true},
        {cmdRaw, "", nullptr, true},
    };
    for (const auto& c : cases) {
        THttpClient h;
        h.URL = "http://127.0.0.1/p";
        h.Cmd = c.cmd;
        h.URIValue = "/dest";
        h.SendData = "abc";
        h.ParseURL();
        h.BuildRequestHeader();
        const auto& lines = h.HeaderLines.Items();
        if (*c.firstLine)
            EXPECT_EQ(lines.front(), c.firstLine);
        else
            EXPECT_EQ(lines.front(), "Host: 127.0.0.1");
        bool hasExtra = c.extraLine && h.HeaderLines.IndexOf(c.extraLine) >= 0;
        EXPECT_EQ(hasExtra, c.extraLine != nullptr) << int(c.cmd);
        EXPECT_EQ(h.HeaderLines.IndexOf("Content-Length: 3") >= 0, c.contentLength) << int(c.cmd);
        EXPECT_GE(h.HeaderLines.IndexOf("Content-type: application/x-www-form-urlencoded"), 0);
    }
}

TEST(BuildRequestHeader, OptionalLinesInOrder) {
    THttpClient c;
    c.URL = "http://127.0.0.1/x";
    c.HeaderInfo.LocalProgram = "Vexamo";
    c.HeaderInfo.LocalMailAddress = "me@example.invalid";
    c.HeaderInfo.Cookie = "session=abc";
    c.HeaderInfo.Referer = "http://127.0.0.1/";
    c.HeaderInfo.UserId = "user-with-a-rather-long-name-for-testing";
    c.HeaderInfo.Password = "and-a-password-that-is-long-as-well";
    c.ParseURL();
    c.BuildRequestHeader();
    const auto& l = c.HeaderLines.Items();
    ASSERT_EQ(l.size(), 10u);
    EXPECT_EQ(l[4], "User-Agent: Vexamo");
    EXPECT_EQ(l[5], "From: me@example.invalid");
    EXPECT_EQ(l[6], "Cookie: session=abc");
    EXPECT_EQ(l[7], "Referer: http://127.0.0.1/");
    // RFC 2045 Base64 of "user:password", one piece although longer than 45 bytes.
    EXPECT_EQ(l[8],
              "Authorization: Basic dXNlci13aXRoLWEtcmF0aGVyLWxvbmctbmFtZS1mb3ItdGVzdGluZzph"
              "bmQtYS1wYXNzd29yZC10aGF0LWlzLWxvbmctYXMtd2VsbA==");
    EXPECT_EQ(l[9], "Content-type: application/x-www-form-urlencoded");
}

TEST(BuildRequestHeader, NoAuthorizationWhenEitherPartIsEmpty) {
    for (int which = 0; which < 2; ++which) {
        THttpClient c;
        c.URL = "http://127.0.0.1/x";
        (which ? c.HeaderInfo.UserId : c.HeaderInfo.Password) = "only-one";
        c.ParseURL();
        c.BuildRequestHeader();
        EXPECT_EQ(c.HeaderLines.IndexOfColonName("Authorization"), -1);
    }
}

TEST(BuildRequestHeader, ProxySendsTheWholeUrlAndOneHostLine) {
    THttpClient c;
    c.Proxy = "127.0.0.1";
    c.ProxyPort = 3128;
    c.URL = "http://h.example/a b";
    c.ParseURL();
    c.BuildRequestHeader();
    const auto& l = c.HeaderLines.Items();
    EXPECT_EQ(l[0], "GET http://h.example/a%20b HTTP/1.0");
    EXPECT_EQ(l[1], "Proxy-Connection: Keep-Alive");
    EXPECT_EQ(l[2], "Host: h.example");
    EXPECT_EQ(l[3].rfind("Accept: ", 0), 0u);
}

TEST(BuildRequestHeader, ContentLengthOfTheBodyFile) {
    vex::test::TTempDir dir("http");
    const std::string file = dir.Write("body.bin", std::string(12345, 'b'));
    THttpClient c;
    c.OutputFileMode = true;
    c.URL = "http://127.0.0.1/x";
    c.Cmd = cmdPut;
    c.SendData = file;
    c.ParseURL();
    c.BuildRequestHeader();
    EXPECT_GE(c.HeaderLines.IndexOf("Content-Length: 12345"), 0);
}

TEST(BuildRequestHeader, RequestPathIsEncodedNotCut) {
    THttpClient c;
    c.URL = "http://127.0.0.1/" + std::string(300, 'p') + "?x=a b#frag";
    c.ParseURL();
    c.BuildRequestHeader();
    EXPECT_EQ(c.HeaderLines[0], "GET /" + std::string(300, 'p') + "?x=a%20b HTTP/1.0");
}
