// The client against a test peer on 127.0.0.1 run by the test itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "Compress.h"
#include "HttpTestSupport.h"
#include "http/HttpClient.h"
#include "platform/Stream.h"
#include "testing/Files.h"
#include "testing/LoopbackServer.h"
#include "testing/TempDir.h"
#include "testing/Wait.h"

using namespace vex;
using namespace vex::test;

namespace {

// A file in the folder of this test program, removed when the program ends.
std::string TempPath(const std::string& name) {
    // A function-local static, so the folder is made on the first call and then shared by every
    // test in this program; each name is joined onto it.
    static const TTempDir dir("http");
    return dir / name;
}

// A status line and one header line without the blank line that ends a head, so each test appends
// its own Content-Length line or just "\r\n".
const char* kOkHead = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n";

}  // namespace

// One plain GET of a 200000-byte body into a file, checking the exact request head, the stored
// head, the counters, the final flags and the order of events.
TEST(HttpClient, GetSendsTheFiveLinesAndStoresBodyAndHeader) {
    const std::string body = Pattern(200000);
    const std::string head = std::string(kOkHead) + "Content-Length: 200000\r\n\r\n";
    TLoopbackServer server(Reply(head + body));
    THttpClient c;
    // With InputFileMode, Body names the file that receives the reply body rather than holding the
    // body itself.
    c.InputFileMode = true;
    c.Body = TempPath("get.bin");
    std::vector<std::string> events;
    c.OnAboutToSend = [&](TObject*) { events.push_back("AboutToSend"); };
    c.OnConnect = [&](TObject*) { events.push_back("Connect"); };
    // A body arrives in several reads, and only the first of a run of PacketRecvd is recorded, so
    // the checked order does not depend on how many reads there were.
    c.OnPacketRecvd = [&](TObject*) {
        if (events.back() != "PacketRecvd") events.push_back("PacketRecvd");
    };
    c.OnSuccess = [&](TObject*, CmdType cmd) {
        EXPECT_EQ(cmd, cmdGet);
        events.push_back("Success");
    };
    c.OnDisconnect = [&](TObject*) { events.push_back("Disconnect"); };
    // Get returns only once the transfer is over, so every check below sees the final state.
    c.Get(server.Url("/download/a.txt"));

    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The five lines are the request line, Host, two Accept lines and Content-type, then the empty
    // line that ends the head.
    EXPECT_EQ(reqs[0].head,
              "GET /download/a.txt HTTP/1.0\r\n"
              "Host: 127.0.0.1\r\n"
              "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
              "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n"
              "Content-type: application/x-www-form-urlencoded\r\n"
              "\r\n");
    EXPECT_EQ(ReadFile(c.Body), body);
    // In InputFileMode only the body goes to the file, and Header keeps the whole head text, blank
    // line included.
    EXPECT_EQ(c.Header, head);
    EXPECT_EQ(c.ReplyNumber, 200);
    EXPECT_EQ(c.StatusCode(), 200);
    // BytesTotal comes from the announced Content-Length and BytesRecvd from what was stored; both
    // are 200000 here.
    EXPECT_EQ(c.BytesTotal, 200000);
    EXPECT_EQ(c.BytesRecvd, 200000);
    EXPECT_TRUE(c.TransferCompleted);
    EXPECT_FALSE(c.Connected);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0], "AboutToSend");
    EXPECT_EQ(events[1], "Connect");
    EXPECT_EQ(events[2], "PacketRecvd");
    // The success event comes before the final disconnection.
    auto success = std::find(events.begin(), events.end(), "Success");
    // Only the presence of Success is required, because how many events come between PacketRecvd
    // and Success may vary; with Disconnect checked as last, Success precedes it.
    ASSERT_NE(success, events.end());
    EXPECT_EQ(events.back(), "Disconnect");
    std::remove(c.Body.c_str());
}

// The opposite split: OutputFileMode sends the head to the file named by Header, while Body
// receives the body text.
TEST(HttpClient, BodyToStringAndHeaderToFile) {
    const std::string head = std::string(kOkHead) + "\r\n";
    TLoopbackServer server(Reply(head + "hello body"));
    THttpClient c;
    c.OutputFileMode = true;
    c.Header = TempPath("head.txt");
    c.Get(server.Url("/x"));
    EXPECT_EQ(c.Body, "hello body");
    EXPECT_EQ(ReadFile(c.Header), head);
    EXPECT_TRUE(c.TransferCompleted);
    std::remove(c.Header.c_str());
}

// One reply per case: what the server sends, and what the client must end with.
struct ResponseCase {
    // Shown by SCOPED_TRACE, so a failing expectation names its case.
    const char* name;
    std::string reply;
    const char* error;  // "" = no exception
    int status;         // when no error
    const char* body;   // expected file content afterwards (nullptr: not checked); the file
                        // held "previous" before, which a failure before the body leaves
    bool completed;     // TransferCompleted
};

TEST(HttpClient, ResponseTable) {
    // Worked sizes: "at the limit" is "X: " plus 65531 h's, 65534 characters, 65536 bytes with
    // CRLF, and is accepted; "over the limit" puts all 65534 h's after "X: ", 65537 characters
    // plus CRLF, and gets the 65536-byte error.
    const std::string big = std::string(65534, 'h');
    // Cases expecting "previous" fail before any body byte, which shows the body file is replaced
    // only after the head has been read and accepted; cases failing inside the body leave what had
    // arrived, e.g. "abc" of an announced 10.
    const ResponseCase cases[] = {
        {"no content length", "HTTP/1.0 200 OK\r\n\r\nabc", "", 200, "abc", true},
        {"HTTP/1.1 status line", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc", "", 200, "abc", true},
        {"bare LF head", "HTTP/1.0 200 OK\nContent-Length: 3\n\nabc", "", 200, "abc", true},
        {"close right after header", "HTTP/1.0 200 OK\r\n\r\n", "", 200, "", true},
        {"content length bigger", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         "Connection closed before the end of the body: 3 of 10 bytes", 0, "abc", false},
        {"content length smaller: the rest is ignored", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nabc", "", 200, "a",
         true},
        {"content length zero", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\nabc", "", 200, "", true},
        {"content length garbage", "HTTP/1.0 200 OK\r\nContent-Length: 4 096\r\n\r\nabc",
         "Invalid Content-Length in response", 0, "previous", false},
        {"two different content lengths", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 2\r\n\r\nabc",
         "Invalid Content-Length in response", 0, "previous", false},
        {"close after header with length", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n",
         "Connection closed before the end of the body: 0 of 5 bytes", 0, "", false},
        {"404 stored", "HTTP/1.0 404 Not Found\r\n\r\n<html>nf</html>", "", 404, "<html>nf</html>", true},
        {"interim replies skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
         "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
         "", 200, "ok", true},
        {"interim reply then a 404", "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.0 404 Not Found\r\n\r\nnf", "", 404, "nf",
         true},
        {"101 without an upgrade asked for", "HTTP/1.1 101 Switching Protocols\r\n\r\nHTTP/1.0 200 OK\r\n\r\nx",
         "Unexpected 101 Switching Protocols response", 0, "previous", false},
        {"header line at the limit", "HTTP/1.0 200 OK\r\nX: " + big.substr(3) + "\r\n\r\nok", "", 200, "ok", true},
        {"empty reply", "", "No response from server", 0, "previous", false},
        {"garbage status line", "ICY 200 OK\r\n\r\nabc", "Invalid status line", 0, "previous", false},
        {"huge status code", "HTTP/1.0 99999999999 OK\r\n\r\n", "Invalid status line", 0, "previous", false},
        {"truncated header", "HTTP/1.0 200 OK\r\nContent-Le", "Connection closed inside the response header", 0,
         "previous", false},
        {"header line over the limit", "HTTP/1.0 200 OK\r\nX: " + big + "\r\n\r\nok", "Line longer than 65536 bytes", 0,
         "previous", false},
        {"NUL in location", std::string("HTTP/1.0 302 Found\r\nLocation: /a\0/evil\r\n\r\n", 41),
         "NUL byte in response header", 0, "previous", false},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "Unsupported Transfer-Encoding in response", 0, "previous", false},
    };
    // Each case gets its own server and client, so no state carries over between cases.
    for (const ResponseCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        TLoopbackServer server(Reply(rc.reply));
        THttpClient c;
        // The 5 s timeout bounds any case that would otherwise wait for a close.
        c.SetTimeOut(5000);
        c.InputFileMode = true;
        c.Body = TempPath("table.bin");
        { std::ofstream(c.Body, std::ios::binary) << "previous"; }
        int failures = 0;
        c.OnFailure = [&](TObject*, CmdType) { ++failures; };
        // The table's "" entries stand for a Get that did not throw, so err is compared with the
        // entry directly.
        std::string err = ErrorOf([&] { c.Get(server.Url("/t")); });
        EXPECT_EQ(err, rc.error);
        EXPECT_EQ(c.TransferCompleted, rc.completed);
        // *rc.error is false only for the empty string, the cases that end normally.
        if (!*rc.error) {
            EXPECT_EQ(c.ReplyNumber, rc.status);
            // A final status of 400 or more fires OnFailure once even though Get does not throw,
            // e.g. "404 stored" counts 1 and its body is still kept.
            EXPECT_EQ(failures, rc.status >= 400 ? 1 : 0);
        } else {
            EXPECT_EQ(failures, 0);  // no status event for a failed transfer
        }
        if (rc.body) {
            EXPECT_EQ(ReadFile(c.Body), rc.body);
        }
        // Connected is false after every case, whether it succeeded or raised.
        EXPECT_FALSE(c.Connected);
        std::remove(c.Body.c_str());
    }
}

TEST(HttpClient, RedirectsAbsoluteRelativeAndToAnotherServer) {
    // The second server always answers 200 with the body "second".
    TLoopbackServer second([](int fd, const TRequest&, TLoopbackServer&) {
        SendAll(fd, "HTTP/1.0 200 OK\r\n\r\nsecond");
        return TAfter::Close;
    });
    const std::string secondUrl = second.Url("/b.txt");
    // Routing on the request line: rfind(prefix, 0) == 0 is a starts-with test, and the trailing
    // space keeps "/start" from matching a longer path.
    TLoopbackServer first([&](int fd, const TRequest& r, TLoopbackServer&) {
        if (r.head.rfind("GET /start ", 0) == 0)
            SendAll(fd, "HTTP/1.0 302 Found\r\nLocation: dir/next?x=1\r\nSet-Cookie: s=1; Path=/\r\n\r\nmoved");
        else if (r.head.rfind("GET /dir/next?x=1 ", 0) == 0)
            SendAll(fd, "HTTP/1.0 301 Moved\r\nLocation: ../abs\r\n\r\n");
        else if (r.head.rfind("GET /abs ", 0) == 0)
            SendAll(fd, "HTTP/1.0 307 Temporary\r\nLocation: " + secondUrl + "\r\n\r\n");
        else
            SendAll(fd, "HTTP/1.0 404 Not Found\r\n\r\n");
        return TAfter::Close;
    });
    THttpClient c;
    c.SetTimeOut(5000);
    int redirects = 0;
    c.OnRedirect = [&](TObject*, bool&) { ++redirects; };
    // Worked chain: "dir/next?x=1" resolves against /start to /dir/next?x=1, "../abs" resolves
    // against /dir/next to /abs, and the 307 gives the absolute URL of the second server.
    c.Get(first.Url("/start"));
    EXPECT_EQ(c.Body, "second");
    EXPECT_EQ(c.ReplyNumber, 200);
    // Three redirect events, one each for the 302, 301 and 307.
    EXPECT_EQ(redirects, 3);
    EXPECT_TRUE(c.TransferCompleted);
    // URL is updated to the last location followed, not left at /start.
    EXPECT_EQ(c.URL, secondUrl);
    auto reqs = first.Requests();
    // The first server sees three requests, and the fourth goes to the second server.
    ASSERT_EQ(reqs.size(), 3u);
    // The cookie of the 302 is carried by the following requests, wherever they go.
    EXPECT_EQ(reqs[0].head.find("Cookie:"), std::string::npos);
    EXPECT_NE(reqs[1].head.find("\r\nCookie: s=1; Path=/\r\n"), std::string::npos);
    auto reqs2 = second.Requests();
    ASSERT_EQ(reqs2.size(), 1u);
    EXPECT_EQ(reqs2[0].head.rfind("GET /b.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n", 0), 0u);
}

// A Set-Cookie value is kept in CookieIn for any reply, but only the followed redirect above put
// it into HeaderInfo.Cookie, the cookie that is sent; a 200 leaves that empty.
TEST(HttpClient, CookieOfA200IsNotTaken) {
    TLoopbackServer server(Reply("HTTP/1.0 200 OK\r\nSet-Cookie: k=v\r\n\r\n"));
    THttpClient c;
    c.Get(server.Url("/"));
    EXPECT_EQ(c.CookieIn, "k=v");
    EXPECT_EQ(c.HeaderInfo.Cookie, "");
}

TEST(HttpClient, RedirectLoopEndsWithAnError) {
    // Every reply redirects to the same path, so the client never reaches an answer.
    TLoopbackServer server([](int fd, const TRequest&, TLoopbackServer&) {
        SendAll(fd, "HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n");
        return TAfter::Close;
    });
    THttpClient c;
    c.SetTimeOut(5000);
    EXPECT_EQ(ErrorOf([&] { c.Get(server.Url("/loop")); }), "Too many redirections (more than 20)");
    // 21 requests: the first one plus 20 followed redirects; the 21st 302 would be a 21st
    // redirection, over the bound of 20, so it raises instead of sending again.
    EXPECT_EQ(server.Requests().size(), 21u);
    EXPECT_FALSE(c.TransferCompleted);
}

TEST(HttpClient, RedirectHandledByTheCallerStops) {
    TLoopbackServer server(Reply("HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\n\r\nbody"));
    THttpClient c;
    // Setting handled tells the client not to follow the redirect itself.
    c.OnRedirect = [](TObject*, bool& handled) { handled = true; };
    c.Get(server.Url("/a"));
    EXPECT_EQ(server.Requests().size(), 1u);
    // The 302 then stands as the answer, and Location holds the header value as received.
    EXPECT_EQ(c.ReplyNumber, 302);
    EXPECT_EQ(c.Location, "/elsewhere");
}

TEST(HttpClient, RedirectStatusesFollowedOrReturned) {
    // Every status from 300 to 308, each with a Location: followed ones end at
    // the landing page, the others are the answer with their own body.
    struct Case {
        int code;
        bool followed;
    } cases[] = {{300, true},  {301, true},  {302, true}, {303, true}, {304, false},
                 {305, false}, {306, false}, {307, true}, {308, true}};
    // Worked cases: 301 ends at 200 with "landed" after two requests, while 305 ends at 305 with
    // "answer" after one.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.code);
        // k is captured by reference; this server handles requests only during its own iteration,
        // since it is destroyed at the end of each pass.
        TLoopbackServer server([&](int fd, const TRequest& r, TLoopbackServer&) {
            if (r.head.rfind("GET /landing ", 0) == 0)
                SendAll(fd, "HTTP/1.0 200 OK\r\n\r\nlanded");
            else
                SendAll(fd, "HTTP/1.0 " + std::to_string(k.code) + " R\r\nLocation: /landing\r\n\r\nanswer");
            return TAfter::Close;
        });
        THttpClient c;
        c.SetTimeOut(5000);
        int redirects = 0;
        c.OnRedirect = [&](TObject*, bool&) { ++redirects; };
        c.Get(server.Url("/start"));
        EXPECT_EQ(c.ReplyNumber, k.followed ? 200 : k.code);
        // A 304 carries no body, whatever follows its head.
        EXPECT_EQ(c.Body, k.followed ? "landed" : k.code == 304 ? "" : "answer");
        EXPECT_EQ(server.Requests().size(), k.followed ? 2u : 1u);
        EXPECT_EQ(redirects, 1);  // every 3xx is reported, followed or not
        EXPECT_TRUE(c.TransferCompleted);
    }
}

// A 300 without a Location is a final answer, unlike the 302 without one in the next test.
TEST(HttpClient, MultipleChoicesWithoutLocationIsTheAnswer) {
    TLoopbackServer server(Reply("HTTP/1.0 300 Multiple Choices\r\n\r\n<a href=a>a</a>"));
    THttpClient c;
    c.SetTimeOut(5000);
    c.Get(server.Url("/choose"));
    EXPECT_EQ(c.ReplyNumber, 300);
    EXPECT_EQ(c.Body, "<a href=a>a</a>");
    EXPECT_EQ(server.Requests().size(), 1u);
}

// A redirect status that would be followed but has no Location raises after one request, instead
// of being returned as the answer.
TEST(HttpClient, RedirectWithoutLocationFails) {
    TLoopbackServer server(Reply("HTTP/1.0 302 Found\r\n\r\n"));
    THttpClient c;
    EXPECT_EQ(ErrorOf([&] { c.Get(server.Url("/a")); }), "Redirection without Location");
    EXPECT_EQ(server.Requests().size(), 1u);
}

// A 401 fires OnAuthenticationNeeded and OnFailure once each, while Get itself returns normally.
TEST(HttpClient, AuthenticationNeededFires) {
    TLoopbackServer server(Reply("HTTP/1.0 401 Unauthorized\r\n\r\n"));
    THttpClient c;
    int auth = 0, fail = 0;
    c.OnAuthenticationNeeded = [&](TObject*) { ++auth; };
    c.OnFailure = [&](TObject*, CmdType) { ++fail; };
    c.Get(server.Url("/a"));
    EXPECT_EQ(auth, 1);
    EXPECT_EQ(fail, 1);
}

TEST(HttpClient, ConnectionRefused) {
    // A port that was free a moment ago: nothing listens there.
    uint16_t port;
    {
        // The probe server takes a free port and releases it when this scope ends, leaving a port
        // with nothing listening.
        TLoopbackServer probe(Reply(""));
        port = probe.Port();
    }
    THttpClient c;
    c.SetTimeOut(5000);
    int failed = 0;
    c.OnConnectionFailed = [&](TObject*) { ++failed; };
    std::string err = ErrorOf([&] { c.Get("http://127.0.0.1:" + std::to_string(port) + "/"); });
    EXPECT_EQ(err, "10061:Connection refused");
    // After a refusal the client is not left connected.
    EXPECT_FALSE(c.Connected);
}

TEST(HttpClient, TimeoutWhenTheServerNeverAnswers) {
    // The server reads the request and then stays silent for up to 10 s, far beyond the client's
    // 200 ms.
    TLoopbackServer server([](int fd, const TRequest&, TLoopbackServer& s) {
        s.WaitClientGone(fd, 10000);
        return TAfter::Close;
    });
    THttpClient c;
    c.SetTimeOut(200);
    c.InputFileMode = true;
    c.Body = TempPath("never.bin");
    std::string err = ErrorOf([&] { c.Get(server.Url("/never")); });
    // A timeout while waiting for the status line raises this message and sets TimedOut, and it is
    // not reported as a cancel.
    EXPECT_EQ(err, "Socket readln aborted");
    EXPECT_TRUE(c.TimedOut);
    EXPECT_FALSE(c.Canceled());
    // No head arrived, so the body file, not created beforehand in this test, never comes into
    // existence.
    EXPECT_FALSE(FileExists(c.Body));
}

TEST(HttpClient, TimeOutBoundsTheSilenceBetweenChunksNotTheWhole) {
    // Chunks 100 ms apart until the whole has lasted longer than the timeout:
    // every gap is far shorter than it.
    std::atomic<int> sent{0};
    TLoopbackServer server([&](int fd, const TRequest&, TLoopbackServer&) {
        SendAll(fd, "HTTP/1.0 200 OK\r\n\r\n");
        const auto start = std::chrono::steady_clock::now();
        // The loop runs for 1300 ms with 100 ms sleeps, about 13 chunks, so the transfer lasts
        // longer than the 1000 ms timeout while each gap stays at 100 ms.
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1300)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Numbering each chunk lets the test rebuild the exact expected body from the final
            // count.
            SendAll(fd, "chunk" + std::to_string(sent.load()));
            ++sent;
        }
        return TAfter::Close;
    });
    THttpClient c;
    c.SetTimeOut(1000);
    c.Get(server.Url("/slow"));
    std::string expected;
    // sent is read after Get returns; the server increments it before closing, so the count is
    // final by then.
    for (int i = 0; i < sent.load(); ++i) expected += "chunk" + std::to_string(i);
    EXPECT_GE(sent.load(), 10);
    EXPECT_EQ(c.Body, expected);
    EXPECT_TRUE(c.TransferCompleted);
}

TEST(HttpClient, TimeoutInsideTheBody) {
    TLoopbackServer server([](int fd, const TRequest&, TLoopbackServer& s) {
        // Part of a body followed by silence, with no Content-Length.
        SendAll(fd, "HTTP/1.0 200 OK\r\n\r\npartial");
        s.WaitClientGone(fd, 10000);
        return TAfter::Close;
    });
    THttpClient c;
    c.SetTimeOut(200);
    c.InputFileMode = true;
    c.Body = TempPath("stall.bin");
    // A timeout during the body raises this message, sets TimedOut and leaves the transfer
    // incomplete.
    EXPECT_EQ(ErrorOf([&] { c.Get(server.Url("/stall")); }), "Socket send aborted");
    EXPECT_TRUE(c.TimedOut);
    EXPECT_FALSE(c.TransferCompleted);
    EXPECT_EQ(ReadFile(c.Body), "partial");  // the file holds what arrived
    std::remove(c.Body.c_str());
}

TEST(HttpClient, CancelFromAnEventHandler) {
    TLoopbackServer server([](int fd, const TRequest&, TLoopbackServer& s) {
        SendAll(fd, "HTTP/1.0 200 OK\r\n\r\n");
        // The server streams 64 KiB chunks until it is stopping or a send fails because the client
        // has gone.
        const std::string chunk(65536, 'e');
        while (!s.Stopping() && SendAll(fd, chunk)) {}
        return TAfter::Close;
    });
    THttpClient c;
    c.InputFileMode = true;
    c.Body = TempPath("endless.bin");
    c.OnPacketRecvd = [&](TObject*) {
        // Cancel is called from inside the receive handler once more than 1000000 bytes are in,
        // about 16 chunks of 65536.
        if (c.BytesRecvd > 1000000) c.Cancel();
    };
    EXPECT_EQ(ErrorOf([&] { c.Get(server.Url("/endless")); }), "Socket send aborted");
    EXPECT_FALSE(c.Canceled());  // reset when the abort is raised
    EXPECT_FALSE(c.TransferCompleted);
    EXPECT_FALSE(c.Connected);
    std::remove(c.Body.c_str());
}

TEST(HttpClient, PeerCloseWithoutDataLeftEndsTheBody) {
    // The server closes only once the client has the body and waits for more
    // (its wait pumps), so the close arrives while nothing is left to read.
    std::atomic<bool> waiting{false};
    TLoopbackServer server([&](int fd, const TRequest&, TLoopbackServer&) {
        SendAll(fd, "HTTP/1.0 200 OK\r\n\r\nbody");
        // The server holds its side open until the client's pump hook reports that the whole body
        // is in.
        WaitFor([&] { return waiting.load(); });
        return TAfter::Close;
    });
    THttpClient c;
    c.SetTimeOut(10000);
    c.SetPumpHook([&] {
        // 4 is the length of "body", so waiting turns true only when the client holds the whole
        // body and is waiting for more.
        if (c.BytesRecvd == 4) waiting = true;
    });
    std::vector<std::string> events;
    c.OnDisconnect = [&](TObject*) { events.push_back("Disconnect"); };
    c.OnSuccess = [&](TObject*, CmdType) { events.push_back("Success"); };
    c.Get(server.Url("/"));
    EXPECT_TRUE(waiting.load());
    EXPECT_EQ(c.Body, "body");
    EXPECT_TRUE(c.TransferCompleted);
    // The close is seen either by the wait's notification, which replaces the
    // socket at once (a first Disconnect during the body), or by the next read
    // of 0 bytes; either way the body is complete and the final Disconnect comes
    // after Success.
    ASSERT_GE(events.size(), 2u);
    ASSERT_LE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 2], "Success");
    EXPECT_EQ(events.back(), "Disconnect");
    // Three events means the close was noticed during the body, so the extra Disconnect must come
    // first.
    if (events.size() == 3) {
        EXPECT_EQ(events[0], "Disconnect");
    }
}

TEST(HttpClient, ResetInTheBodyIsAnError) {
    // The reset comes once the client has taken part of the body.
    std::atomic<bool> gotSome{false};
    TLoopbackServer server([&](int fd, const TRequest&, TLoopbackServer&) {
        SendAll(fd, "HTTP/1.0 200 OK\r\n\r\n" + Pattern(30000));
        WaitFor([&] { return gotSome.load(); });
        // TAfter::Reset ends the connection with a reset instead of a close, after part of the
        // 30000 bytes has been taken.
        return TAfter::Reset;
    });
    THttpClient c;
    c.SetTimeOut(10000);
    c.InputFileMode = true;
    c.Body = TempPath("reset.bin");
    c.OnPacketRecvd = [&](TObject*) { gotSome = true; };
    // Without a Content-Length a plain close would end the body normally, but a reset is raised as
    // this error.
    EXPECT_EQ(ErrorOf([&] { c.Get(server.Url("/")); }), "10054:Connection reset by peer");
    EXPECT_TRUE(gotSome.load());
    EXPECT_FALSE(c.TransferCompleted);
    std::remove(c.Body.c_str());
}

TEST(HttpClient, PostSendsEncodedBodyAndPutSendsAFile) {
    TLoopbackServer server(Reply("HTTP/1.0 200 OK\r\n\r\n"));
    THttpClient c;
    // Post form-encodes its data: "a b/c" becomes "a+b%2fc", the space as '+' and '/' as "%2f", 7
    // bytes, hence the Content-Length of 7 checked below.
    c.Post(server.Url("/post"), "a b/c");
    std::string file = TempPath("put.bin");
    const std::string data = Pattern(300000);
    std::ofstream(file, std::ios::binary) << data;
    // The same client is reused, now with the PUT reply head going to a file.
    c.OutputFileMode = true;
    c.Header = TempPath("puthead.txt");
    int sent = 0;
    c.OnPacketSent = [&](TObject*) { ++sent; };
    // Put sends the file content as the request body, 300000 bytes, and OnPacketSent fires once
    // per piece sent; at least 5 are expected.
    c.Put(server.Url("/put"), file);
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_NE(reqs[0].head.find("Content-Length: 7\r\n"), std::string::npos);
    EXPECT_EQ(reqs[0].body, "a+b%2fc");
    EXPECT_NE(reqs[1].head.find("Content-Length: 300000\r\n"), std::string::npos);
    EXPECT_EQ(reqs[1].body, data);
    // BytesSent counts only the body bytes of this PUT.
    EXPECT_EQ(c.BytesSent, 300000);
    EXPECT_GE(sent, 5);
    std::remove(file.c_str());
    std::remove(c.Header.c_str());
}

TEST(HttpClient, InjectedResolverAndInvalidHostRetry) {
    TLoopbackServer server(Reply("HTTP/1.0 200 OK\r\n\r\nresolved"));
    const std::string port = std::to_string(server.Port());
    {
        THttpClient c;
        // The injected resolver fills addrs and returns 0 for "update.test" only; any other name
        // gets 11001, which the client handles as a failed lookup.
        c.SetResolver([](const std::string& host, std::vector<TIpAddress>& addrs) {
            if (host != "update.test") return 11001;
            addrs.push_back(TIpAddress::V4(htonl(INADDR_LOOPBACK)));
            return 0;
        });
        int resolved = 0;
        c.OnHostResolved = [&](TComponent*) { ++resolved; };
        c.Get("http://update.test:" + port + "/x");
        EXPECT_EQ(c.Body, "resolved");
        EXPECT_EQ(resolved, 1);
        // The Host line keeps the name that was asked for, not the address it resolved to.
        EXPECT_NE(server.Requests().back().head.find("\r\nHost: update.test\r\n"), std::string::npos);
    }
    {
        // Lookup fails and nobody handles it: the lookup error itself is swallowed.
        THttpClient c;
        c.SetResolver([](const std::string&, std::vector<TIpAddress>&) { return 11001; });
        // With no OnInvalidHost handler, a failed lookup ends with "Null Remote Address" rather
        // than the lookup's own error.
        EXPECT_EQ(ErrorOf([&] { c.Get("http://nowhere.test:" + port + "/x"); }), "Null Remote Address");
    }
    {
        // The handler changes the host and asks for one more try.
        THttpClient c;
        c.SetResolver([](const std::string&, std::vector<TIpAddress>&) { return 11001; });
        // The handler swaps Host for a literal address and sets handled, so the client tries
        // again; a literal needs no lookup, as the proxy and IPv6 tests show.
        c.OnInvalidHost = [&](TObject*, bool& handled) {
            c.Host = "127.0.0.1";
            handled = true;
        };
        c.Get("http://nowhere.test:" + port + "/x");
        EXPECT_EQ(c.Body, "resolved");
    }
    {
        // A lookup that does not finish is bounded by TimeOut.
        THttpClient c;
        c.SetTimeOut(100);
        // The lookup sleeps 600 ms against a 100 ms TimeOut, so the wait gives up first with this
        // message.
        c.SetResolver([](const std::string&, std::vector<TIpAddress>&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            return 11002;
        });
        EXPECT_EQ(ErrorOf([&] { c.Get("http://slow.test/x"); }), "Host Lookup Timed Out");
    }
}

TEST(HttpClient, PumpHookRunsWhileWaitingAndAWorkerThreadNeedsNone) {
    // The server answers only once the client's wait has pumped a few times.
    std::atomic<int> pumps{0};
    TLoopbackServer server([&](int fd, const TRequest&, TLoopbackServer&) {
        // The server answers only once pumps reaches 3, so a client that did not pump while
        // waiting would run into its 20 s timeout instead.
        WaitFor([&] { return pumps.load() >= 3; });
        SendAll(fd, "HTTP/1.0 200 OK\r\n\r\nlate");
        return TAfter::Close;
    });
    {
        THttpClient c;
        c.SetTimeOut(20000);
        c.SetPumpHook([&] { ++pumps; });
        c.Get(server.Url("/"));
        EXPECT_EQ(c.Body, "late");
        EXPECT_GE(pumps.load(), 3);
    }
    {
        // A worker runs the transfer without any pumping; another thread cancels.
        THttpClient c;
        // An empty hook means no pumping at all; the worker simply blocks inside Get.
        c.SetPumpHook({});
        TLoopbackServer stall([](int fd, const TRequest&, TLoopbackServer& s) {
            s.WaitClientGone(fd, 10000);
            return TAfter::Close;
        });
        std::string err;
        std::thread worker([&] { err = ErrorOf([&] { c.Get(stall.Url("/")); }); });
        // Waiting until the stall server has the request makes Cancel land on a transfer that is
        // running.
        EXPECT_TRUE(WaitFor([&] { return !stall.Requests().empty(); }));
        c.Cancel();
        worker.join();
        // A cancel from another thread while the head is awaited gives the same message as a
        // timeout at that point.
        EXPECT_EQ(err, "Socket readln aborted");
    }
}

TEST(HttpClient, UrlErrorsComeBeforeAnyConnection) {
    THttpClient c;
    int connects = 0;
    c.OnConnect = [&](TObject*) { ++connects; };
    EXPECT_EQ(ErrorOf([&] { c.Get(""); }), "Empty URL");
    EXPECT_EQ(ErrorOf([&] { c.Get("https://127.0.0.1/x"); }), "HTTP Secure Socket is not supported");
    // A non-numeric port raises EConvertError rather than a message that ErrorOf could compare.
    EXPECT_THROW(c.Get("http://127.0.0.1:port/x"), EConvertError);
    // None of the three malformed URLs got as far as a connection.
    EXPECT_EQ(connects, 0);
}

TEST(HttpClient, HeadAnswerWithLengthAndNoBodyIsComplete) {
    TLoopbackServer server(Reply("HTTP/1.0 200 OK\r\nContent-Length: 1234\r\n\r\n"));
    THttpClient c;
    c.Head(server.Url("/h"));
    // BytesTotal takes the announced 1234 even though a HEAD answer carries no body, and the
    // transfer completes without waiting for one.
    EXPECT_EQ(c.BytesTotal, 1234);
    EXPECT_EQ(c.Body, "");
    EXPECT_TRUE(c.TransferCompleted);
    EXPECT_EQ(server.Requests()[0].head.rfind("HEAD /h HTTP/1.0\r\n", 0), 0u);
}

TEST(HttpClient, DisconnectBeforeTheFirstRequestAndStatusTexts) {
    TLoopbackServer server(Reply("HTTP/1.0 200 OK\r\n\r\nx"));
    THttpClient c;
    c.ReportLevel = 2;
    std::vector<std::string> statuses;
    c.OnStatus = [&](TComponent*, const std::string& s) { statuses.push_back(s); };
    c.Disconnect();  // the catalogue update does this first: a fresh socket, nothing else
    c.Get(server.Url("/"));
    // With ReportLevel 2, a Disconnect followed by a whole Get produces this single status text.
    EXPECT_EQ(statuses, std::vector<std::string>{"Transaction Completed"});
}

TEST(HttpClient, BodyFileThatCannotBeCreated) {
    TLoopbackServer server(Reply("HTTP/1.0 200 OK\r\n\r\nx"));
    THttpClient c;
    c.InputFileMode = true;
    // Neither "missing-dir" nor its "sub" folder is created, so the body file cannot be opened.
    c.Body = TempPath("missing-dir") + "/sub/body.bin";
    // The failed creation surfaces as EFCreateError, and afterwards the client is not connected.
    EXPECT_THROW(c.Get(server.Url("/")), EFCreateError);
    EXPECT_FALSE(c.Connected);
    EXPECT_FALSE(c.TransferCompleted);
}

TEST(HttpClient, ProxyIsConnectedToInsteadOfTheHost) {
    TLoopbackServer proxy(Reply("HTTP/1.0 200 OK\r\n\r\nvia proxy"));
    THttpClient c;
    int lookups = 0;
    // The resolver counts its calls and fails, so any lookup would show up in the count.
    c.SetResolver([&](const std::string&, std::vector<TIpAddress>&) {
        ++lookups;
        return 11001;
    });
    // A literal proxy address needs no lookup, and far.example is never resolved because the
    // client connects only to the proxy.
    c.Proxy = "127.0.0.1";
    c.ProxyPort = proxy.Port();
    c.Get("http://far.example/x");
    EXPECT_EQ(c.Body, "via proxy");
    EXPECT_EQ(lookups, 0);  // only the proxy's address is needed
    const std::string head = proxy.Requests().at(0).head;
    // Through a proxy the request line carries the absolute URL, and a Proxy-Connection line comes
    // before Host.
    EXPECT_EQ(
        head.rfind("GET http://far.example/x HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nHost: far.example\r\n", 0),
        0u);
}

// ---- framing, bounds and decoding

TEST(HttpClient, BodyEndsAtContentLengthWhileTheServerKeepsTheConnectionOpen) {
    // The server sends its reply and then waits for the client to leave: the
    // client must stop at the announced end (or at once for answers without a
    // body), not wait for a close that only the timeout would bring.
    struct Case {
        const char* name;
        CmdType cmd;
        std::string reply;
        const char* body;
    } cases[] = {
        {"longer than announced", cmdGet, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", "hello"},
        {"exactly as announced", cmdGet, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
        {"announced empty", cmdGet, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ""},
        {"204 with a length", cmdGet, "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", ""},
        {"304", cmdGet, "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", ""},
        {"answer to HEAD", cmdHead, "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\nContent-Encoding: br\r\n\r\n", ""},
    };
    // 204 and 304 carry no body despite their Content-Length of 10, and a HEAD answer has none
    // either, so its br coding, refused for a GET further below, is never decoded.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::atomic<bool> left{false};
        TLoopbackServer server([&](int fd, const TRequest&, TLoopbackServer& s) {
            SendAll(fd, k.reply);
            // WaitClientGone returns true if the client leaves within 20 s, and left records that.
            left = s.WaitClientGone(fd, 20000);
            return TAfter::Close;
        });
        THttpClient c;
        c.SetTimeOut(10000);  // only a client that waits for the close runs into it
        c.InputFileMode = true;
        c.Body = TempPath("kept-open.bin");
        if (k.cmd == cmdHead)
            c.Head(server.Url("/k"));
        else
            c.Get(server.Url("/k"));
        EXPECT_TRUE(c.TransferCompleted);
        EXPECT_FALSE(c.TimedOut);
        EXPECT_EQ(ReadFile(c.Body), k.body);
        // The server saw the client leave, so it was the client that ended the connection at the
        // announced end.
        EXPECT_TRUE(WaitFor([&] { return left.load(); }));
        std::remove(c.Body.c_str());
    }
}

TEST(HttpClient, InterimRepliesLeaveOnlyTheFinalHead) {
    const std::string finalHead = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n";
    // The 100 Continue carries its own Set-Cookie, which must not survive into the final reply.
    const std::string reply = "HTTP/1.1 100 Continue\r\nSet-Cookie: interim=1\r\n\r\n" + finalHead + "ok";
    TLoopbackServer server(Reply(reply));
    THttpClient c;
    c.SetTimeOut(5000);
    c.Get(server.Url("/a"));
    // Header holds only the final head; the interim reply and its cookie are dropped.
    EXPECT_EQ(c.Header, finalHead);
    EXPECT_EQ(c.CookieIn, "");
    EXPECT_EQ(c.Body, "ok");
    c.OutputFileMode = true;
    c.Header = TempPath("interim-head.txt");
    // The same client is reused with the head written to a file, which must likewise hold only the
    // final head.
    c.Get(server.Url("/b"));
    EXPECT_EQ(ReadFile(c.Header), finalHead);
    std::remove(c.Header.c_str());
}

TEST(HttpClient, EndlessInterimRepliesEndAtTheHeadBound) {
    TLoopbackServer server([](int fd, const TRequest&, TLoopbackServer& s) {
        // Each interim reply is 25 bytes, 21 for the status line plus two CRLFs, and a block of
        // 1000 is 25000 bytes; a 1 MiB bound is passed after about 42 blocks, some 41943 replies.
        const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
        std::string block;
        for (int i = 0; i < 1000; ++i) block += interim;
        while (!s.Stopping() && SendAll(fd, block)) {}
        return TAfter::Close;
    });
    THttpClient c;
    c.SetTimeOut(5000);
    // The head size bound counts bytes across interim heads, so an endless run of 100 Continue
    // replies ends with this error.
    EXPECT_EQ(ErrorOf([&] { c.Get(server.Url("/")); }), "Response header larger than 1 MiB");
    EXPECT_FALSE(c.Connected);
}

// A server that drips its reply: head at once, then one byte "a" every 20 ms
// until the client leaves.
static TLoopbackServer::THandler Drip(std::string head) {
    // head is captured by value, because the handler outlives the call to Drip.
    return [head](int fd, const TRequest&, TLoopbackServer& s) {
        // If the head cannot be sent, the client is gone and the drip never starts.
        if (!SendAll(fd, head)) return TAfter::Close;
        for (int i = 0; !s.Stopping(); ++i) {
            if (!SendAll(fd, "a")) break;
            // poll waits up to 20 ms for incoming data, which paces the drip at about one byte per
            // 20 ms, roughly 50 bytes/s.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buf[256];
                // MSG_DONTWAIT keeps the check from blocking; 0 means the client closed, and an
                // error other than EAGAIN means the connection is gone, while any bytes read are
                // discarded.
                ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) break;  // the client left
            }
        }
        return TAfter::Close;
    };
}

TEST(HttpClient, SlowTransfersEnd) {
    // Each server keeps sending, so no silence is long enough for TimeOut.
    struct Case {
        const char* name;
        std::string head;
        int64_t lowSpeedLimit;
        int32_t lowSpeedTime;
        int32_t headerTimeLimit;
        const char* error;
        const char* body;  // file content afterwards
    } cases[] = {
        {"body below the speed", "HTTP/1.0 200 OK\r\n\r\n", 1024, 1000, 0,
         "Transfer too slow: less than 1024 bytes/s over 1 s", nullptr},
        {"head below the speed", "HTTP/1.0 200 OK\r\nX-Drip: ", 1024, 1500, 0,
         "Transfer too slow: less than 1024 bytes/s over 1500 ms", "previous"},
        {"head slower than its bound", "HTTP/1.0 200 OK\r\nX-Drip: ", 0, 0, 1000,
         "Response header too slow: not complete after 1 s", "previous"},
        {"interim replies without end", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\nX-Drip: ", 0, 0, 1000,
         "Response header too slow: not complete after 1 s", "previous"},
    };
    // Each case arms either the speed bound or the head time bound and sets the others to 0, so
    // exactly one error is expected; the drip's roughly 50 bytes/s stays far below 1024 bytes/s.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TLoopbackServer server(Drip(k.head));
        THttpClient c;
        c.SetTimeOut(10000);
        c.LowSpeedLimit = k.lowSpeedLimit;
        c.LowSpeedTime = k.lowSpeedTime;
        c.HeaderTimeLimit = k.headerTimeLimit;
        c.InputFileMode = true;
        c.Body = TempPath("slow.bin");
        // The temporary stream is destroyed at the end of the statement, so "previous" is flushed
        // before Get.
        std::ofstream(c.Body, std::ios::binary) << "previous";
        // Should a bound not hold, the abort after a generous deadline makes
        // the case fail instead of hang.
        int pumps = 0;
        const auto start = std::chrono::steady_clock::now();
        c.SetPumpHook([&] {
            ++pumps;
            // Abort after 20 s turns a bound that fails to hold into a failed case instead of a
            // hang.
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) c.Abort();
        });
        // Worked texts: a LowSpeedTime of 1000 prints as "over 1 s", 1500 as "over 1500 ms", and a
        // HeaderTimeLimit of 1000 as "after 1 s".
        EXPECT_EQ(ErrorOf([&] { c.Get(server.Url("/slow")); }), k.error);
        EXPECT_FALSE(c.TimedOut);
        EXPECT_FALSE(c.TransferCompleted);
        EXPECT_FALSE(c.Connected);
        // More than 10 pumps shows the hook kept running while the client waited.
        EXPECT_GT(pumps, 10);  // the window was pumped all along
        // Head-phase failures leave "previous", since the open "X-Drip: " line never ends the
        // head; the body case leaves the a's that arrived.
        const std::string body = ReadFile(c.Body);
        if (k.body) {
            EXPECT_EQ(body, k.body);
        } else {
            // What arrived stays, and it is little: the drip ran about a second.
            EXPECT_EQ(body.find_first_not_of('a'), std::string::npos);
            EXPECT_LT(body.size(), 1024u);
        }
        std::remove(c.Body.c_str());
    }
}

TEST(HttpClient, DefaultBoundsAndAbortDuringASlowTransfer) {
    THttpClient fresh;
    // The default bounds: 1024 bytes/s over 30000 ms, and 30000 ms for the whole head.
    EXPECT_EQ(fresh.LowSpeedLimit, 1024);
    EXPECT_EQ(fresh.LowSpeedTime, 30000);
    EXPECT_EQ(fresh.HeaderTimeLimit, 30000);
    // With the default 30 s window armed, an abort from the window (a pumped
    // handler) still ends the transfer at once.
    TLoopbackServer server(Drip("HTTP/1.0 200 OK\r\n\r\n"));
    THttpClient c;
    c.InputFileMode = true;
    c.Body = TempPath("abort-slow.bin");
    c.SetPumpHook([&] {
        // Abort fires once 5 bytes are in, about 100 ms into the drip.
        if (c.BytesRecvd >= 5) c.Abort();
    });
    // An abort during the body reports "Socket send aborted", as the cancel and body timeout tests
    // above do.
    EXPECT_EQ(ErrorOf([&] { c.Get(server.Url("/slow")); }), "Socket send aborted");
    EXPECT_GE(c.BytesRecvd, 5);
    // Fewer than 1000 bytes shows the transfer ended at once instead of running on to the 30 s
    // window.
    EXPECT_LT(c.BytesRecvd, 1000);
    std::remove(c.Body.c_str());
}

TEST(HttpClient, CompressedBodiesAreDecoded) {
    const std::string text = Pattern(100000);
    struct Case {
        const char* name;
        const char* coding;  // Content-Encoding line value
        std::string data;
        bool withLength;
    } cases[] = {
        {"gzip", "gzip", Gzip(text), true},
        {"gzip to the close", "gzip", Gzip(text), false},
        {"x-gzip", "x-gzip", Gzip(text), true},
        {"deflate", "deflate", Compress(text, 15), true},
        {"raw deflate", "Deflate", Compress(text, -15), false},
        {"identity and gzip", "identity, GZIP", Gzip(text), true},
    };
    // "Deflate" and "identity, GZIP" show coding names matched without regard to case and identity
    // skipped in a list; the cases without a length end the body at the close.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string head = std::string("HTTP/1.0 200 OK\r\nContent-Encoding: ") + k.coding + "\r\n";
        if (k.withLength) head += "Content-Length: " + std::to_string(k.data.size()) + "\r\n";
        TLoopbackServer server(Reply(head + "\r\n" + k.data));
        // Each reply is decoded once into a file and once into the Body string.
        for (bool toFile : {true, false}) {
            THttpClient c;
            c.SetTimeOut(5000);
            c.InputFileMode = toFile;
            if (toFile) c.Body = TempPath("gz.bin");
            int64_t lastCount = 0;
            c.OnPacketRecvd = [&](TObject*) { lastCount = c.BytesRecvd; };
            c.Get(server.Url("/gz"));
            EXPECT_EQ(toFile ? ReadFile(c.Body) : c.Body, text);
            EXPECT_TRUE(c.TransferCompleted);
            // The count is of the decoded bytes, as stored.
            EXPECT_EQ(c.BytesRecvd, static_cast<int64_t>(text.size()));
            // The last receive event already sees the decoded count, not the count of compressed
            // bytes.
            EXPECT_EQ(lastCount, c.BytesRecvd);
            if (toFile) std::remove(c.Body.c_str());
        }
    }
}

TEST(HttpClient, CompressedBodiesThatCannotBeDecodedFail) {
    const std::string gz = Gzip(Pattern(100000));
    // 64u << 20 is 67108864 zero bytes, 64 times the 1048576-byte MaxDecodedBody set below, which
    // the compressed size does not show.
    const std::string bomb = Gzip(std::string(64u << 20, '\0'));
    struct Case {
        const char* name;
        std::string reply;
        const char* error;
        const char* file;  // file content afterwards (nullptr: not checked)
    } cases[] = {
        {"unknown coding", "HTTP/1.0 200 OK\r\nContent-Encoding: br\r\n\r\n" + gz,
         "Unsupported Content-Encoding in response: br", "previous"},
        {"stacked codings", "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\nContent-Encoding: gzip\r\n\r\n" + gz,
         "Unsupported Content-Encoding in response: gzip, gzip", "previous"},
        {"truncated", "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gz.substr(0, gz.size() / 2),
         "Compressed response body is truncated", nullptr},
        {"not compressed at all", "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + Pattern(5000),
         "Corrupt compressed response body", nullptr},
        {"decodes beyond the bound", "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + bomb,
         "Decoded response body larger than 1048576 bytes", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TLoopbackServer server(Reply(k.reply));
        THttpClient c;
        c.SetTimeOut(5000);
        // 1 << 20 is 1048576, the number in the last expected message.
        c.MaxDecodedBody = 1 << 20;
        c.InputFileMode = true;
        c.Body = TempPath("gzbad.bin");
        std::ofstream(c.Body, std::ios::binary) << "previous";
        EXPECT_EQ(ErrorOf([&] { c.Get(server.Url("/gz")); }), k.error);
        EXPECT_FALSE(c.TransferCompleted);
        const std::string stored = ReadFile(c.Body);
        if (k.file) {
            EXPECT_EQ(stored, k.file);
        }
        // Compressed bytes never stand as the file.
        EXPECT_EQ(stored.find(gz.substr(0, 10)), std::string::npos);
        // Whatever the failure, the stored content never exceeds the decoded bound.
        EXPECT_LE(stored.size(), 1u << 20);
        std::remove(c.Body.c_str());
    }
}

TEST(HttpClient, ServerBytesNeverPutALineBreakIntoARequest) {
    struct Case {
        const char* name;
        std::string reply;
        const char* error;
    } cases[] = {
        {"CR in Location", "HTTP/1.0 302 Found\r\nLocation: /next\rX-Injected: 1\r\n\r\n",
         "Redirection refused: a line break or NUL byte in its Location"},
        {"CR in the host of a Location", "HTTP/1.0 301 Moved\r\nLocation: http://127.0.0.1\rX: 1/next\r\n\r\n",
         "Redirection refused: a line break or NUL byte in its Location"},
        {"CR in Set-Cookie", "HTTP/1.0 302 Found\r\nSet-Cookie: a=1\rX-Injected: 1\r\nLocation: /next\r\n\r\n",
         "Set-Cookie refused: a line break or NUL byte in its value"},
    };
    // Each reply must be refused before any second request is made, and no cookie may reach the
    // outgoing header.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TLoopbackServer server(Reply(k.reply));
        THttpClient c;
        c.SetTimeOut(5000);
        EXPECT_EQ(ErrorOf([&] { c.Get(server.Url("/start")); }), k.error);
        // Only the first request reached the server; the refused redirect was never followed.
        EXPECT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(c.HeaderInfo.Cookie, "");
    }
    // The same holds for every value that goes into a header line.
    TLoopbackServer server(Reply("HTTP/1.0 200 OK\r\n\r\n"));
    THttpClient c;
    int connects = 0;
    c.OnConnect = [&](TObject*) { ++connects; };
    // The explicit length of 11 keeps the NUL and the "b" after it, which a plain literal would
    // cut off at the NUL.
    c.HeaderInfo.Referer = std::string("http://a/\0b", 11);
    // Values of request header lines are checked before connecting, and the message names the
    // offending header.
    EXPECT_EQ(ErrorOf([&] { c.Get(server.Url("/")); }),
              "Request header line refused: a line break or NUL byte in \"Referer\"");
    c.HeaderInfo.Referer.clear();
    c.HeaderInfo.Cookie = "a=1\nX: y";
    EXPECT_EQ(ErrorOf([&] { c.Get(server.Url("/")); }),
              "Request header line refused: a line break or NUL byte in \"Cookie\"");
    // Neither refused Get connected or sent anything.
    EXPECT_EQ(connects, 0);
    EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpClient, BracketedIPv6Literal) {
    TLoopbackServer server(
        [](int fd, const TRequest& r, TLoopbackServer&) {
            if (r.head.rfind("GET /start ", 0) == 0)
                SendAll(fd, "HTTP/1.0 302 Found\r\nLocation: /landing\r\n\r\n");
            else
                SendAll(fd, "HTTP/1.0 200 OK\r\n\r\nover IPv6");
            return TAfter::Close;
        },
        AF_INET6);
    THttpClient c;
    c.SetTimeOut(5000);
    int lookups = 0;
    c.SetResolver([&](const std::string&, std::vector<TIpAddress>&) {
        ++lookups;
        return 11001;
    });
    c.Get(server.Url("/start"));
    EXPECT_EQ(c.Body, "over IPv6");
    // Host keeps the brackets while RemoteAddress gives the bare address, and no lookup is made
    // for the literal.
    EXPECT_EQ(c.Host, "[::1]");
    EXPECT_EQ(c.Port, server.Port());
    EXPECT_EQ(c.RemoteAddress().ToString(), "::1");
    EXPECT_EQ(lookups, 0);
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_NE(reqs[0].head.find("\r\nHost: [::1]\r\n"), std::string::npos) << reqs[0].head;
    // The followed relative redirect keeps the bracketed host in its Host line.
    EXPECT_EQ(reqs[1].head.rfind("GET /landing HTTP/1.0\r\nHost: [::1]\r\n", 0), 0u) << reqs[1].head;
}

TEST(HttpClient, HostAddressesAreTriedInTurn) {
    // One server on 127.0.0.1 and one on ::1 on ports where the other family
    // has nothing: each name resolves to both, the dead one first.
    TLoopbackServer v4(Reply("HTTP/1.0 200 OK\r\n\r\nv4"));
    TLoopbackServer v6(Reply("HTTP/1.0 200 OK\r\n\r\nv6"), AF_INET6);
    TIpAddress loop4, loop6;
    ASSERT_TRUE(TIpAddress::Parse("127.0.0.1", loop4));
    ASSERT_TRUE(TIpAddress::Parse("::1", loop6));
    struct Case {
        const char* name;
        uint16_t port;
        std::vector<TIpAddress> addresses;
        const char* body;
        const char* error;
    } cases[] = {
        {"IPv6 refused, IPv4 answers", v4.Port(), {loop6, loop4}, "v4", ""},
        {"IPv4 refused, IPv6 answers", v6.Port(), {loop4, loop6}, "v6", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        THttpClient c;
        c.SetTimeOut(5000);
        std::vector<std::string> asked;
        c.SetResolver([&](const std::string& host, std::vector<TIpAddress>& out) {
            asked.push_back(host);
            // The resolver returns both addresses in the case's order and records each name it was
            // asked for.
            out = k.addresses;
            return 0;
        });
        int failed = 0;
        c.OnConnectionFailed = [&](TObject*) { ++failed; };
        c.Get("http://update.test:" + std::to_string(k.port) + "/x");
        EXPECT_EQ(c.Body, k.body);
        EXPECT_EQ(asked, std::vector<std::string>{"update.test"});
        // RemoteAddress ends as the second address, the one that answered.
        EXPECT_TRUE(c.RemoteAddress() == k.addresses[1]);
        // A refusal followed by a working address does not fire OnConnectionFailed.
        EXPECT_EQ(failed, 0);
    }
    // Every address refuses: the error of the last attempt, as for one address.
    uint16_t closedPort;
    {
        // The probe frees its port on leaving the scope, so neither family has a listener there.
        TLoopbackServer probe(Reply(""));
        closedPort = probe.Port();
    }
    THttpClient c;
    c.SetTimeOut(5000);
    c.SetResolver([&](const std::string&, std::vector<TIpAddress>& out) {
        out = {loop6, loop4};
        return 0;
    });
    int failed = 0;
    c.OnConnectionFailed = [&](TObject*) { ++failed; };
    EXPECT_EQ(ErrorOf([&] { c.Get("http://update.test:" + std::to_string(closedPort) + "/x"); }),
              "10061:Connection refused");
    // With every address refused, OnConnectionFailed fires once, not once per address, and the
    // error raised is the one from the last attempt.
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(c.Connected);
}
