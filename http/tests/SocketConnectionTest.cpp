// The socket layer on its own: error texts, the timer, line reading, writing
// limits, accept and connect failures. Peers are on 127.0.0.1 only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "http/SocketConnection.h"
#include "HttpTestSupport.h"
#include "testing/LoopbackServer.h"
#include "testing/Wait.h"

using namespace vex;
using namespace vex::test;

namespace {

// Connects c to a test server whose handler gets the connection; the request
// read by the server is whatever c sends up to a blank line.
// A Connect that returns without an error must have connected: anything else
// is a broken setup and fails the test.
void ConnectTo(TSocketConnection& c, TLoopbackServer& s) {
    c.Host = "127.0.0.1";
    c.Port = s.Port();
    c.Connect();
    if (!c.Connected) throw std::runtime_error("Connect returned without a connection");
}

// A connection whose connect() call reports EAGAIN, as Linux does when no
// local port is free.
class TNoFreePort : public TSocketConnection {
public:
    int Calls = 0;

protected:
    int SysConnect(int, const void*, unsigned) override {
        ++Calls;
        errno = EAGAIN;
        return -1;
    }
};

}  // namespace

TEST(SocketError, TextsOfTheTable) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {10061, "10061:Connection refused"},       {10060, "10060:Connection timed out"},
        {10054, "10054:Connection reset by peer"}, {10035, "10035:Operation would block"},
        {10004, "10004:Interrupted system call"},  {11004, "11004:Valid name, no data record of requested type"},
        {10101, "Unknown Error No. 10101"},        {0, "0:Unrecognized error code"},
    };
    for (const auto& c : cases) EXPECT_EQ(SocketErrorText(c.code), c.text);
    TSocketConnection s;
    std::string msg = "before";
    s.LookupErrorMessage(10057, msg);
    EXPECT_EQ(msg, "10057:Socket is not connected");
}

TEST(SocketError, ErrnoMapping) {
    struct Case {
        int err;
        int code;
    } cases[] = {
        {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},   {ECONNRESET, 10054},  {ENOTCONN, 10057},
        {EWOULDBLOCK, 10035},  {EAGAIN, 10035},      {EINPROGRESS, 10036}, {EADDRINUSE, 10048},
        {EHOSTUNREACH, 10065}, {ENETUNREACH, 10051}, {EPIPE, 10058},       {EINTR, 10004},
    };
    for (const auto& c : cases) EXPECT_EQ(SocketErrorFromErrno(c.err), c.code) << c.err;
    // An errno without a counterpart stays an error (above 10000) with an "unknown" text.
    EXPECT_GT(SocketErrorFromErrno(ENOEXEC), 10000);
    EXPECT_EQ(SocketErrorText(SocketErrorFromErrno(ENOEXEC)).rfind("Unknown Error No. ", 0), 0u);
}

TEST(SocketConnection, ConstructionState) {
    TSocketConnection c;
    EXPECT_EQ(c.Host, "");
    EXPECT_EQ(c.Port, 0);
    EXPECT_EQ(c.TimeOut(), 0);
    EXPECT_EQ(c.ReportLevel, 0);
    EXPECT_FALSE(c.Connected);
    EXPECT_FALSE(c.Canceled());
    ASSERT_EQ(c.WinsockInfo.Count(), 6);
    const char* keys[] = {
        "Version= ", "High Version= ", "Description= ", "System= ", "Max Sockets= ", "Max Udp pack size= "};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(c.WinsockInfo[i].rfind(keys[i], 0), 0u) << c.WinsockInfo[i];
    EXPECT_THROW(c.SetTimeOut(-1), ESockError);
}

TEST(SocketConnection, StatusReportingByLevel) {
    TSocketConnection c;
    std::vector<std::string> seen;
    c.OnStatus = [&](TComponent*, const std::string& s) { seen.push_back(s); };
    c.ReportLevel = 4;
    c.Disconnect();  // "Disconnecting" is level 8, "Request Close Socket" level 4
    EXPECT_EQ(seen, std::vector<std::string>{"Request Close Socket"});
    c.ReportLevel = 8;
    seen.clear();
    c.Cancel();
    EXPECT_EQ(seen, std::vector<std::string>{"Canceling"});
    EXPECT_EQ(c.Status, "Canceling");
}

TEST(ThreadTimer, SameValueDoesNotRestartNewValueDoes) {
    TThreadTimer t;
    int fired = 0;
    t.SetInterval(50);
    t.SetOnTimer([&](TObject*) { ++fired; });
    EXPECT_TRUE(t.Running());
    EXPECT_LE(t.MillisecondsLeft(), 50);
    t.SetEnabled(false);
    EXPECT_FALSE(t.Running());
    EXPECT_EQ(t.MillisecondsLeft(), -1);
    EXPECT_FALSE(t.Check());
    t.SetEnabled(true);
    EXPECT_FALSE(t.Check());  // not before its interval
    EXPECT_TRUE(WaitFor([&] { return t.Check(); }));
    EXPECT_EQ(fired, 1);
    t.SetInterval(0);  // interval 0: no timer runs
    EXPECT_FALSE(t.Running());
}

TEST(SocketConnection, ReadLnWriteAndTransaction) {
    TLoopbackServer server([](int fd, const TRequest& r, TLoopbackServer&) {
        // The request "head" here is the Transaction command "HELLO\r\n" with its CR LF.
        if (r.head == "HELLO\r\n\r\n") SendAll(fd, "250 fine\r\nsecond line\nno end");
        return TAfter::Close;
    });
    TSocketConnection c;
    ConnectTo(c, server);
    EXPECT_TRUE(c.Connected);
    EXPECT_THROW(c.Connect(), ESockError);  // "Already connected"
    EXPECT_EQ(c.Transaction("HELLO\r\n"), "250 fine\r\n");
    EXPECT_EQ(c.ReplyNumber, 250);

    EXPECT_EQ(c.ReadLn(), "second line\n");
    EXPECT_EQ(c.ReadLn(), "");  // closed: the partial line is discarded
    int disconnects = 0;
    c.OnDisconnect = [&](TObject*) { ++disconnects; };
    c.Disconnect();
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(c.Connected);
}

TEST(SocketConnection, ReadLnOnAFreshSocketIsAnError) {
    TSocketConnection c;
    EXPECT_EQ(ErrorOf([&] { c.ReadLn(); }), "10057:Socket is not connected");
}

TEST(SocketConnection, LinesLongerThanTheBufferFail) {
    TLoopbackServer server([](int fd, const TRequest&, TLoopbackServer&) {
        SendAll(fd, std::string(65535, 'a') + "\n" + std::string(65536, 'b') + "\n");
        return TAfter::Close;
    });
    TSocketConnection c;
    ConnectTo(c, server);
    c.Writeln("");
    c.Writeln("");
    EXPECT_EQ(c.ReadLn().size(), 65536u);  // exactly fits, line feed included
    EXPECT_EQ(ErrorOf([&] { c.ReadLn(); }), "Line longer than 65536 bytes");
}

TEST(SocketConnection, WriteOf64KiBFails) {
    TLoopbackServer server([](int, const TRequest&, TLoopbackServer&) { return TAfter::Close; });
    TSocketConnection c;
    ConnectTo(c, server);
    EXPECT_EQ(ErrorOf([&] { c.Write(std::string(65536, 'x')); }), "Write of 65536 bytes or more");
}

TEST(SocketConnection, EmbeddedNulIsNotSent) {
    TLoopbackServer server([](int fd, const TRequest& r, TLoopbackServer&) {
        SendAll(fd, std::to_string(r.head.size()) + ":" + r.body + "\n");
        return TAfter::Close;
    });
    TSocketConnection c;
    ConnectTo(c, server);
    c.Write(std::string("A\r\n\r\n\0hidden", 12));
    EXPECT_EQ(c.ReadLn(), "5:\n");
}

TEST(SocketConnection, ListenAndAccept) {
    TSocketConnection listener;
    uint16_t port = listener.Listen(0);
    int accepted = 0;
    listener.OnAccept = [&](TObject*) { ++accepted; };
    std::thread client([port] {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        SendAll(s, "hi");
        close(s);
    });
    int fd = listener.Accept();
    client.join();
    EXPECT_GE(fd, 0);
    EXPECT_EQ(accepted, 1);
    char buf[8];
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 2000);
    EXPECT_EQ(recv(fd, buf, sizeof buf, 0), 2);
    close(fd);
    listener.Cancel();
    EXPECT_EQ(ErrorOf([&] { listener.Accept(); }), "Accepting Canceled");
}

TEST(SocketConnection, ConnectTimeoutAgainstAFullListenQueue) {
    // A listener that never accepts and whose queue is full drops new connection
    // attempts, so connect() never completes.
    uint16_t port = 0;
    int l = ListenLoopback(0, port, SOCK_STREAM);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(s);
    }
    // The queue is full once one of them has connected.
    ASSERT_TRUE(WaitFor([&] {
        for (int s : fillers) {
            pollfd p{s, POLLOUT, 0};
            int err = 1;
            socklen_t len = sizeof err;
            if (poll(&p, 1, 0) > 0 && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) return true;
        }
        return false;
    }));

    TSocketConnection c;
    c.Host = "127.0.0.1";
    c.Port = ntohs(a.sin_port);
    c.SetTimeOut(300);
    int failed = 0;
    c.OnConnectionFailed = [&](TObject*) { ++failed; };
    std::string err = ErrorOf([&] { c.Connect(); });
    for (int s : fillers) close(s);
    close(l);
    EXPECT_EQ(err, "Connection Timed out");
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(c.TimedOut);
    EXPECT_FALSE(c.Connected);
}

TEST(SocketConnection, DottedAddressNeedsNoLookup) {
    TSocketConnection c;
    int lookups = 0;
    c.SetResolver([&](const std::string&, std::vector<TIpAddress>&) {
        ++lookups;
        return 11001;
    });
    TLoopbackServer server([](int, const TRequest&, TLoopbackServer&) { return TAfter::Close; });
    ConnectTo(c, server);
    EXPECT_EQ(lookups, 0);
    c.Disconnect();
    c.Host = "";
    EXPECT_EQ(ErrorOf([&] { c.Connect(); }), "Null Remote Address");
}

TEST(SocketConnection, WithoutTimeOutAHandlerCancelsTheWait) {
    // TimeOut 0: nothing ends the wait but a cancel from a handler run by the pump.
    TLoopbackServer server([](int fd, const TRequest&, TLoopbackServer& s) {
        s.WaitClientGone(fd, 10000);
        return TAfter::Close;
    });
    TSocketConnection c;
    ConnectTo(c, server);
    c.Writeln("");
    c.Writeln("");
    int pumps = 0;
    c.SetPumpHook([&] {
        if (++pumps == 20) c.Abort();
    });
    EXPECT_EQ(ErrorOf([&] { c.ReadLn(); }), "Socket readln aborted");
    EXPECT_FALSE(c.TimedOut);
    EXPECT_FALSE(c.Canceled());
}

TEST(SocketConnection, CaptureStringStopsBetweenChunksAtMaxLength) {
    TLoopbackServer server([](int fd, const TRequest&, TLoopbackServer&) {
        SendAll(fd, std::string(300000, 's'));
        return TAfter::Close;
    });
    TSocketConnection c;
    ConnectTo(c, server);
    c.Writeln("");
    c.Writeln("");
    std::string s;
    c.CaptureString(s, 10);
    EXPECT_GE(s.size(), 10u);
    EXPECT_LE(s.size(), 10u + 65536u);
    EXPECT_FALSE(c.CaptureEndedByClose());
    EXPECT_EQ(c.BytesRecvd, static_cast<int64_t>(s.size()));
}

TEST(SocketConnection, ConnectFailingWithEagainIsAnError) {
    // No wait would make a local port free: the attempt fails at once instead
    // of waiting for a completion that never comes (TimeOut 0 would wait forever).
    TNoFreePort c;
    c.Host = "127.0.0.1";
    c.Port = 9;
    int pumps = 0;
    c.SetPumpHook([&] {
        if (++pumps == 500) c.Abort();  // bounds the test should the attempt wait
    });
    EXPECT_EQ(ErrorOf([&] { c.Connect(); }), "10055:No buffer space available");
    EXPECT_EQ(c.LastErrorNo, 10055);
    EXPECT_EQ(c.Calls, 1);
    EXPECT_EQ(pumps, 0);
    EXPECT_FALSE(c.Connected);
}

TEST(IpAddress, LiteralsOfBothFamilies) {
    struct Case {
        const char* text;
        bool ok;
        int family;
        const char* canonical;
    } cases[] = {
        {"127.0.0.1", true, AF_INET, "127.0.0.1"},
        {"::1", true, AF_INET6, "::1"},
        {"[::1]", true, AF_INET6, "::1"},
        {"[2001:DB8::1]", true, AF_INET6, "2001:db8::1"},
        {"[127.0.0.1]", false, 0, ""},
        {"[::1", false, 0, ""},
        {"update.example", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const Case& c : cases) {
        TIpAddress a;
        EXPECT_EQ(TIpAddress::Parse(c.text, a), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(a.Family, c.family) << c.text;
        EXPECT_EQ(a.ToString(), c.canonical) << c.text;
    }
}

TEST(SocketConnection, ConnectsToAnIPv6LiteralWithoutLookup) {
    TLoopbackServer server(
        [](int fd, const TRequest&, TLoopbackServer&) {
            SendAll(fd, "six\n");
            return TAfter::Close;
        },
        AF_INET6);
    for (const char* host : {"::1", "[::1]"}) {
        TSocketConnection c;
        int lookups = 0;
        c.SetResolver([&](const std::string&, std::vector<TIpAddress>&) {
            ++lookups;
            return 11001;
        });
        c.Host = host;
        c.Port = server.Port();
        c.Connect();
        ASSERT_TRUE(c.Connected) << host;
        c.Writeln("");
        c.Writeln("");
        EXPECT_EQ(c.ReadLn(), "six\n");
        EXPECT_EQ(lookups, 0);
        EXPECT_EQ(c.RemoteAddress().Family, AF_INET6);
    }
}
