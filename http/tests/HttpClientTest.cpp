// The client against a test peer on 127.0.0.1 run by the test itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "http/HttpClient.h"
#include "platform/Stream.h"
#include "TestServer.h"

using namespace vex;
using namespace vex::test;

namespace {

std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "vexamo_http_" + std::to_string(getpid()) + "_" + name;
}

std::string ReadAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}


const char* kOkHead = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n";

}  // namespace

TEST(HttpClient, GetSendsTheFiveLinesAndStoresBodyAndHeader) {
    const std::string body = Pattern(200000);
    const std::string head = std::string(kOkHead) + "Content-Length: 200000\r\n\r\n";
    TTestServer server(Reply(head + body));
    THttpClient c;
    c.InputFileMode = true;
    c.Body = TempPath("get.bin");
    std::vector<std::string> events;
    c.OnAboutToSend = [&](TObject*) { events.push_back("AboutToSend"); };
    c.OnConnect = [&](TObject*) { events.push_back("Connect"); };
    c.OnPacketRecvd = [&](TObject*) {
        if (events.back() != "PacketRecvd") events.push_back("PacketRecvd");
    };
    c.OnSuccess = [&](TObject*, CmdType cmd) {
        EXPECT_EQ(cmd, cmdGet);
        events.push_back("Success");
    };
    c.OnDisconnect = [&](TObject*) { events.push_back("Disconnect"); };
    c.Get(server.Url("/download/a.txt"));

    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].head,
              "GET /download/a.txt HTTP/1.0\r\n"
              "Host: 127.0.0.1\r\n"
              "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
              "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n"
              "Content-type: application/x-www-form-urlencoded\r\n"
              "\r\n");
    EXPECT_EQ(ReadAll(c.Body), body);
    EXPECT_EQ(c.Header, head);
    EXPECT_EQ(c.ReplyNumber, 200);
    EXPECT_EQ(c.StatusCode(), 200);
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
    ASSERT_NE(success, events.end());
    EXPECT_EQ(events.back(), "Disconnect");
    std::remove(c.Body.c_str());
}

TEST(HttpClient, BodyToStringAndHeaderToFile) {
    const std::string head = std::string(kOkHead) + "\r\n";
    TTestServer server(Reply(head + "hello body"));
    THttpClient c;
    c.OutputFileMode = true;
    c.Header = TempPath("head.txt");
    c.Get(server.Url("/x"));
    EXPECT_EQ(c.Body, "hello body");
    EXPECT_EQ(ReadAll(c.Header), head);
    EXPECT_TRUE(c.TransferCompleted);
    std::remove(c.Header.c_str());
}

// One reply per case: what the server sends, and what the client must end with.
struct ResponseCase {
    const char* name;
    std::string reply;
    const char* error;       // "" = no exception
    int status;              // when no error
    const char* body;        // expected file content when no error (nullptr: not checked)
    bool completed;          // TransferCompleted
};

TEST(HttpClient, ResponseTable) {
    const std::string big = std::string(65534, 'h');
    const ResponseCase cases[] = {
        {"no content length", "HTTP/1.0 200 OK\r\n\r\nabc", "", 200, "abc", true},
        {"HTTP/1.1 status line", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc", "", 200, "abc", true},
        {"bare LF head", "HTTP/1.0 200 OK\nContent-Length: 3\n\nabc", "", 200, "abc", true},
        {"close right after header", "HTTP/1.0 200 OK\r\n\r\n", "", 200, "", true},
        {"content length bigger", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", "", 200, "abc", false},
        {"content length smaller", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nabc", "", 200, "abc", false},
        {"content length garbage", "HTTP/1.0 200 OK\r\nContent-Length: 4 096\r\n\r\nabc", "", 200, "abc", false},
        {"close after header with length", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", "", 200, "", false},
        {"404 stored", "HTTP/1.0 404 Not Found\r\n\r\n<html>nf</html>", "", 404, "<html>nf</html>", true},
        {"header line at the limit", "HTTP/1.0 200 OK\r\nX: " + big.substr(3) + "\r\n\r\nok", "", 200, "ok", true},
        {"empty reply", "", "No response from server", 0, nullptr, false},
        {"garbage status line", "ICY 200 OK\r\n\r\nabc", "Invalid status line", 0, nullptr, false},
        {"huge status code", "HTTP/1.0 99999999999 OK\r\n\r\n", "Invalid status line", 0, nullptr, false},
        {"truncated header", "HTTP/1.0 200 OK\r\nContent-Le", "Connection closed inside the response header", 0,
         nullptr, false},
        {"header line over the limit", "HTTP/1.0 200 OK\r\nX: " + big + "\r\n\r\nok", "Line longer than 65536 bytes",
         0, nullptr, false},
        {"NUL in location", std::string("HTTP/1.0 302 Found\r\nLocation: /a\0/evil\r\n\r\n", 41),
         "NUL byte in response header", 0, nullptr, false},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "Unsupported Transfer-Encoding in response", 0, nullptr, false},
    };
    for (const ResponseCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        TTestServer server(Reply(rc.reply));
        THttpClient c;
        c.SetTimeOut(5000);
        c.InputFileMode = true;
        c.Body = TempPath("table.bin");
        {
            std::ofstream(c.Body, std::ios::binary) << "previous";
        }
        int failures = 0;
        c.OnFailure = [&](TObject*, CmdType) { ++failures; };
        std::string err = ErrorOf([&] { c.Get(server.Url("/t")); });
        EXPECT_EQ(err, rc.error);
        EXPECT_EQ(c.TransferCompleted, rc.completed);
        if (!*rc.error) {
            EXPECT_EQ(c.ReplyNumber, rc.status);
            EXPECT_EQ(failures, rc.status >= 400 ? 1 : 0);
            if (rc.body) {
                EXPECT_EQ(ReadAll(c.Body), rc.body);
            }
        } else {
            // A failure before the body leaves the existing file untouched.
            EXPECT_EQ(ReadAll(c.Body), "previous");
        }
        EXPECT_FALSE(c.Connected);
        std::remove(c.Body.c_str());
    }
}

TEST(HttpClient, RedirectsAbsoluteRelativeAndToAnotherServer) {
    TTestServer second([](int fd, const TRequest&, TTestServer&) {
        SendAll(fd, "HTTP/1.0 200 OK\r\n\r\nsecond");
        return TAfter::Close;
    });
    const std::string secondUrl = second.Url("/b.txt");
    TTestServer first([&](int fd, const TRequest& r, TTestServer&) {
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
    c.Get(first.Url("/start"));
    EXPECT_EQ(c.Body, "second");
    EXPECT_EQ(c.ReplyNumber, 200);
    EXPECT_EQ(redirects, 3);
    EXPECT_TRUE(c.TransferCompleted);
    EXPECT_EQ(c.URL, secondUrl);
    auto reqs = first.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    // The cookie of the 302 is carried by the following requests, wherever they go.
    EXPECT_EQ(reqs[0].head.find("Cookie:"), std::string::npos);
    EXPECT_NE(reqs[1].head.find("\r\nCookie: s=1; Path=/\r\n"), std::string::npos);
    auto reqs2 = second.Requests();
    ASSERT_EQ(reqs2.size(), 1u);
    EXPECT_EQ(reqs2[0].head.rfind("GET /b.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n", 0), 0u);
}

TEST(HttpClient, CookieOfA200IsNotTaken) {
    TTestServer server(Reply("HTTP/1.0 200 OK\r\nSet-Cookie: k=v\r\n\r\n"));
    THttpClient c;
    c.Get(server.Url("/"));
    EXPECT_EQ(c.CookieIn, "k=v");
    EXPECT_EQ(c.HeaderInfo.Cookie, "");
}

TEST(HttpClient, RedirectLoopEndsWithAnError) {
    TTestServer server([](int fd, const TRequest&, TTestServer&) {
        SendAll(fd, "HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n");
        return TAfter::Close;
    });
    THttpClient c;
    c.SetTimeOut(5000);
    EXPECT_EQ(ErrorOf([&] { c.Get(server.Url("/loop")); }), "Too many redirections (more than 20)");
    EXPECT_EQ(server.Requests().size(), 21u);
    EXPECT_FALSE(c.TransferCompleted);
}

TEST(HttpClient, RedirectHandledByTheCallerStops) {
    TTestServer server(Reply("HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\n\r\nbody"));
    THttpClient c;
    c.OnRedirect = [](TObject*, bool& handled) { handled = true; };
    c.Get(server.Url("/a"));
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(c.ReplyNumber, 302);
    EXPECT_EQ(c.Location, "/elsewhere");
}

TEST(HttpClient, RedirectStatusesFollowedOrReturned) {
    struct Case {
        int code;
        bool followed;
    } cases[] = {{301, true}, {302, true}, {303, true}, {307, true}, {308, true}, {300, false}, {304, false}};
    for (const auto& k : cases) {
        TTestServer server([&](int fd, const TRequest& r, TTestServer&) {
            if (r.head.rfind("GET /landing ", 0) == 0)
                SendAll(fd, "HTTP/1.0 200 OK\r\n\r\nlanded");
            else
                SendAll(fd, "HTTP/1.0 " + std::to_string(k.code) + " R\r\nLocation: /landing\r\n\r\n");
            return TAfter::Close;
        });
        THttpClient c;
        c.Get(server.Url("/start"));
        EXPECT_EQ(c.ReplyNumber, k.followed ? 200 : k.code) << k.code;
        EXPECT_EQ(server.Requests().size(), k.followed ? 2u : 1u) << k.code;
    }
}

TEST(HttpClient, RedirectWithoutLocationFails) {
    TTestServer server(Reply("HTTP/1.0 302 Found\r\n\r\n"));
    THttpClient c;
    EXPECT_EQ(ErrorOf([&] { c.Get(server.Url("/a")); }), "Redirection without Location");
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(HttpClient, AuthenticationNeededFires) {
    TTestServer server(Reply("HTTP/1.0 401 Unauthorized\r\n\r\n"));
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
        TTestServer probe(Reply(""));
        port = probe.Port();
    }
    THttpClient c;
    c.SetTimeOut(5000);
    int failed = 0;
    c.OnConnectionFailed = [&](TObject*) { ++failed; };
    std::string err = ErrorOf([&] { c.Get("http://127.0.0.1:" + std::to_string(port) + "/"); });
    EXPECT_EQ(err, "10061:Connection refused");
    EXPECT_FALSE(c.Connected);
}

TEST(HttpClient, TimeoutWhenTheServerNeverAnswers) {
    TTestServer server([](int fd, const TRequest&, TTestServer& s) {
        s.WaitClientGone(fd, 10000);
        return TAfter::Close;
    });
    THttpClient c;
    c.SetTimeOut(200);
    c.InputFileMode = true;
    c.Body = TempPath("never.bin");
    std::string err = ErrorOf([&] { c.Get(server.Url("/never")); });
    EXPECT_EQ(err, "Socket readln aborted");
    EXPECT_TRUE(c.TimedOut);
    EXPECT_FALSE(c.Canceled());
    EXPECT_FALSE(FileExists(c.Body));
}

TEST(HttpClient, TimeOutBoundsTheSilenceBetweenChunksNotTheWhole) {
    // Eight chunks 150 ms apart: longer in total than the timeout, each gap shorter.
    TTestServer server([](int fd, const TRequest&, TTestServer&) {
        SendAll(fd, "HTTP/1.0 200 OK\r\n\r\n");
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            SendAll(fd, "chunk" + std::to_string(i));
        }
        return TAfter::Close;
    });
    THttpClient c;
    c.SetTimeOut(1000);
    c.Get(server.Url("/slow"));
    EXPECT_EQ(c.Body, "chunk0chunk1chunk2chunk3chunk4chunk5chunk6chunk7");
    EXPECT_TRUE(c.TransferCompleted);
}

TEST(HttpClient, TimeoutInsideTheBody) {
    TTestServer server([](int fd, const TRequest&, TTestServer& s) {
        SendAll(fd, "HTTP/1.0 200 OK\r\n\r\npartial");
        s.WaitClientGone(fd, 10000);
        return TAfter::Close;
    });
    THttpClient c;
    c.SetTimeOut(200);
    c.InputFileMode = true;
    c.Body = TempPath("stall.bin");
    EXPECT_EQ(ErrorOf([&] { c.Get(server.Url("/stall")); }), "Socket send aborted");
    EXPECT_TRUE(c.TimedOut);
    EXPECT_FALSE(c.TransferCompleted);
    EXPECT_EQ(ReadAll(c.Body), "partial");  // the file holds what arrived
    std::remove(c.Body.c_str());
}

TEST(HttpClient, CancelFromAnEventHandler) {
    TTestServer server([](int fd, const TRequest&, TTestServer& s) {
        SendAll(fd, "HTTP/1.0 200 OK\r\n\r\n");
        const std::string chunk(65536, 'e');
        while (!s.Stopping() && SendAll(fd, chunk)) {
        }
        return TAfter::Close;
    });
    THttpClient c;
    c.InputFileMode = true;
    c.Body = TempPath("endless.bin");
    c.OnPacketRecvd = [&](TObject*) {
        if (c.BytesRecvd > 1000000) c.Cancel();
    };
    EXPECT_EQ(ErrorOf([&] { c.Get(server.Url("/endless")); }), "Socket send aborted");
    EXPECT_FALSE(c.Canceled());  // reset when the abort is raised
    EXPECT_FALSE(c.TransferCompleted);
    EXPECT_FALSE(c.Connected);
    std::remove(c.Body.c_str());
}

TEST(HttpClient, PeerCloseWithoutDataLeftEndsTheBody) {
    // The body arrives, then the server waits a moment before closing, so the
    // client is already waiting when the close comes.
    TTestServer server([](int fd, const TRequest&, TTestServer&) {
        SendAll(fd, "HTTP/1.0 200 OK\r\n\r\nbody");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return TAfter::Close;
    });
    THttpClient c;
    std::vector<std::string> events;
    c.OnDisconnect = [&](TObject*) { events.push_back("Disconnect"); };
    c.OnSuccess = [&](TObject*, CmdType) { events.push_back("Success"); };
    c.Get(server.Url("/"));
    EXPECT_EQ(c.Body, "body");
    EXPECT_TRUE(c.TransferCompleted);
    // Closed by the peer during the body (first Disconnect), then the final one.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "Disconnect");
    EXPECT_EQ(events[1], "Success");
}

TEST(HttpClient, ResetInTheBodyIsAnError) {
    TTestServer server([](int fd, const TRequest&, TTestServer&) {
        SendAll(fd, "HTTP/1.0 200 OK\r\n\r\n" + Pattern(30000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return TAfter::Reset;
    });
    THttpClient c;
    c.InputFileMode = true;
    c.Body = TempPath("reset.bin");
    EXPECT_EQ(ErrorOf([&] { c.Get(server.Url("/")); }), "10054:Connection reset by peer");
    EXPECT_FALSE(c.TransferCompleted);
    std::remove(c.Body.c_str());
}

TEST(HttpClient, PostSendsEncodedBodyAndPutSendsAFile) {
    TTestServer server(Reply("HTTP/1.0 200 OK\r\n\r\n"));
    THttpClient c;
    c.Post(server.Url("/post"), "a b/c");
    std::string file = TempPath("put.bin");
    const std::string data = Pattern(300000);
    std::ofstream(file, std::ios::binary) << data;
    c.OutputFileMode = true;
    c.Header = TempPath("puthead.txt");
    int sent = 0;
    c.OnPacketSent = [&](TObject*) { ++sent; };
    c.Put(server.Url("/put"), file);
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_NE(reqs[0].head.find("Content-Length: 7\r\n"), std::string::npos);
    EXPECT_EQ(reqs[0].body, "a+b%2fc");
    EXPECT_NE(reqs[1].head.find("Content-Length: 300000\r\n"), std::string::npos);
    EXPECT_EQ(reqs[1].body, data);
    EXPECT_EQ(c.BytesSent, 300000);
    EXPECT_GE(sent, 5);
    std::remove(file.c_str());
    std::remove(c.Header.c_str());
}

TEST(HttpClient, InjectedResolverAndInvalidHostRetry) {
    TTestServer server(Reply("HTTP/1.0 200 OK\r\n\r\nresolved"));
    const std::string port = std::to_string(server.Port());
    {
        THttpClient c;
        c.SetResolver([](const std::string& host, uint32_t& addr) {
            if (host != "update.test") return 11001;
            addr = htonl(INADDR_LOOPBACK);
            return 0;
        });
        int resolved = 0;
        c.OnHostResolved = [&](TComponent*) { ++resolved; };
        c.Get("http://update.test:" + port + "/x");
        EXPECT_EQ(c.Body, "resolved");
        EXPECT_EQ(resolved, 1);
        EXPECT_NE(server.Requests().back().head.find("\r\nHost: update.test\r\n"), std::string::npos);
    }
    {
        // Lookup fails and nobody handles it: the lookup error itself is swallowed.
        THttpClient c;
        c.SetResolver([](const std::string&, uint32_t&) { return 11001; });
        EXPECT_EQ(ErrorOf([&] { c.Get("http://nowhere.test:" + port + "/x"); }), "Null Remote Address");
    }
    {
        // The handler changes the host and asks for one more try.
        THttpClient c;
        c.SetResolver([](const std::string&, uint32_t&) { return 11001; });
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
        c.SetResolver([](const std::string&, uint32_t&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            return 11002;
        });
        EXPECT_EQ(ErrorOf([&] { c.Get("http://slow.test/x"); }), "Host Lookup Timed Out");
    }
}

TEST(HttpClient, PumpHookRunsWhileWaitingAndAWorkerThreadNeedsNone) {
    TTestServer server([](int fd, const TRequest&, TTestServer&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        SendAll(fd, "HTTP/1.0 200 OK\r\n\r\nlate");
        return TAfter::Close;
    });
    {
        THttpClient c;
        int pumps = 0;
        c.SetPumpHook([&] { ++pumps; });
        c.Get(server.Url("/"));
        EXPECT_EQ(c.Body, "late");
        EXPECT_GT(pumps, 2);
    }
    {
        // A worker runs the transfer without any pumping; another thread cancels.
        THttpClient c;
        c.SetPumpHook({});
        TTestServer stall([](int fd, const TRequest&, TTestServer& s) {
            s.WaitClientGone(fd, 10000);
            return TAfter::Close;
        });
        std::string err;
        std::thread worker([&] { err = ErrorOf([&] { c.Get(stall.Url("/")); }); });
        while (stall.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        c.Cancel();
        worker.join();
        EXPECT_EQ(err, "Socket readln aborted");
    }
}

TEST(HttpClient, UrlErrorsComeBeforeAnyConnection) {
    THttpClient c;
    int connects = 0;
    c.OnConnect = [&](TObject*) { ++connects; };
    EXPECT_EQ(ErrorOf([&] { c.Get(""); }), "Empty URL");
    EXPECT_EQ(ErrorOf([&] { c.Get("https://127.0.0.1/x"); }), "HTTP Secure Socket is not supported");
    EXPECT_THROW(c.Get("http://127.0.0.1:port/x"), EConvertError);
    EXPECT_EQ(connects, 0);
}

TEST(HttpClient, HeadAnswerWithLengthAndNoBodyIsComplete) {
    TTestServer server(Reply("HTTP/1.0 200 OK\r\nContent-Length: 1234\r\n\r\n"));
    THttpClient c;
    c.Head(server.Url("/h"));
    EXPECT_EQ(c.BytesTotal, 1234);
    EXPECT_EQ(c.Body, "");
    EXPECT_TRUE(c.TransferCompleted);
    EXPECT_EQ(server.Requests()[0].head.rfind("HEAD /h HTTP/1.0\r\n", 0), 0u);
}

TEST(HttpClient, DisconnectBeforeTheFirstRequestAndStatusTexts) {
    TTestServer server(Reply("HTTP/1.0 200 OK\r\n\r\nx"));
    THttpClient c;
    c.ReportLevel = 2;
    std::vector<std::string> statuses;
    c.OnStatus = [&](TComponent*, const std::string& s) { statuses.push_back(s); };
    c.Disconnect();  // the catalogue update does this first: a fresh socket, nothing else
    c.Get(server.Url("/"));
    EXPECT_EQ(statuses, std::vector<std::string>{"Transaction Completed"});
}

TEST(HttpClient, BodyFileThatCannotBeCreated) {
    TTestServer server(Reply("HTTP/1.0 200 OK\r\n\r\nx"));
    THttpClient c;
    c.InputFileMode = true;
    c.Body = TempPath("missing-dir") + "/sub/body.bin";
    EXPECT_THROW(c.Get(server.Url("/")), EFCreateError);
    EXPECT_FALSE(c.Connected);
    EXPECT_FALSE(c.TransferCompleted);
}

TEST(HttpClient, ProxyIsConnectedToInsteadOfTheHost) {
    TTestServer proxy(Reply("HTTP/1.0 200 OK\r\n\r\nvia proxy"));
    THttpClient c;
    int lookups = 0;
    c.SetResolver([&](const std::string&, uint32_t&) {
        ++lookups;
        return 11001;
    });
    c.Proxy = "127.0.0.1";
    c.ProxyPort = proxy.Port();
    c.Get("http://far.example/x");
    EXPECT_EQ(c.Body, "via proxy");
    EXPECT_EQ(lookups, 0);  // only the proxy's address is needed
    const std::string head = proxy.Requests().at(0).head;
    EXPECT_EQ(head.rfind("GET http://far.example/x HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nHost: far.example\r\n", 0),
              0u);
}
