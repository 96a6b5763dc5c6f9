// HTTP test peers on the loopback address, run by the tests themselves.
//
// TLoopbackServer accepts one connection at a time on its own thread, reads
// the request head (and a body announced by Content-Length), records it and
// lets the test's handler write whatever reply the case needs.
// TRouteServer is one such handler: fixed responses by request path, and
// responses that stall (silent, or one byte at a time).
// TSilentListener accepts nothing; ClosedLoopbackPort names a port where
// nothing listens.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vex::test {

// A TCP listener on 127.0.0.1 (or ::1 with AF_INET6) at a free port; returns
// the socket and sets port. A listener that cannot be set up is a broken test
// setup: it raises std::runtime_error, which fails the test instead of letting
// it run against nothing.
int ListenLoopback(int backlog, uint16_t& port, int type = SOCK_STREAM | SOCK_CLOEXEC, int family = AF_INET);

// A loopback port with nothing listening (bound once, then closed): connecting
// is refused. Raises std::runtime_error when no port could be had.
uint16_t ClosedLoopbackPort();

// Sends all of data; false when the peer went away.
bool SendAll(int fd, const std::string& data);

// What the server does with the connection after the handler returned.
enum class TAfter {
    Close,     // shut down the sending side and wait (up to 2 s) for the client to close; counts ClientGone
    Reset,     // close with a reset (RST) instead of an orderly end
    CloseNow,  // close at once
};

struct TRequest {
    std::string head;  // request line and header lines, up to and including the blank line
    std::string body;
    bool complete = false;  // the blank line after the head arrived
    // The request line, without its line end.
    std::string Line() const { return head.substr(0, head.find("\r\n")); }
    // The request target (the path), between the request line's spaces.
    std::string Target() const;
};

class TLoopbackServer {
public:
    using THandler = std::function<TAfter(int fd, const TRequest& request, TLoopbackServer& server)>;

    explicit TLoopbackServer(THandler handler, int family = AF_INET);
    ~TLoopbackServer();
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    uint16_t Port() const { return FPort; }
    // "http://127.0.0.1:<port>" (or "http://[::1]:<port>").
    std::string Base() const;
    std::string Url(const std::string& path) const { return Base() + path; }
    // Every request received so far, in order.
    std::vector<TRequest> Requests();
    // True once the server is being destroyed: handlers that hold a connection end then.
    bool Stopping() const { return FStop; }
    // True once the client closed its end (read returns 0 or an error), waiting
    // at most ms milliseconds.
    bool WaitClientGone(int fd, int ms);
    // Connections the client closed after a TAfter::Close.
    std::atomic<int> ClientGone{0};

private:
    void Run();

    THandler FHandler;
    int FFamily = AF_INET;
    int FListen = -1;
    uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::mutex FMutex;
    std::vector<TRequest> FRequests;
    std::thread FThread;  // last: started when everything else is ready
};

// Handler that sends a fixed reply and closes.
TLoopbackServer::THandler Reply(std::string bytes);

// An HTTP/1.0 server with fixed responses by request path (404 for others).
class TRouteServer {
public:
    struct Response {
        Response(int status = 200, std::string body = {}, std::string location = {}, int64_t declared = -1,
                 int dripMs = 0)
            : Status(status),
              Body(std::move(body)),
              Location(std::move(location)),
              DeclaredLength(declared),
              DripMs(dripMs) {}
        int Status = 200;
        std::string Body;
        std::string Location;         // sent as a Location header when set
        int64_t DeclaredLength = -1;  // Content-Length to announce (-1: the body's)
        int DripMs = 0;               // > 0: after the header, one body byte per interval, forever
    };
    // A response that never comes: the connection is held open, silent.
    static Response Silent() { return Response(0); }

    TRouteServer();
    void Set(const std::string& path, Response r);
    std::string Base() const { return FServer.Base(); }
    std::string Url(const std::string& path) const { return FServer.Url(path); }
    // The request lines of the complete requests received so far, in order.
    std::vector<std::string> Requests();

private:
    TAfter Handle(int fd, const TRequest& request, TLoopbackServer& server);

    std::mutex FLock;
    std::map<std::string, Response> FResponses;
    std::vector<std::string> FRequests;
    TLoopbackServer FServer;  // last: its thread stops before the table goes
};

// A listening socket on 127.0.0.1 that never accepts: connecting succeeds
// through the backlog, and no answer ever comes.
class TSilentListener {
public:
    TSilentListener();
    ~TSilentListener();
    TSilentListener(const TSilentListener&) = delete;
    TSilentListener& operator=(const TSilentListener&) = delete;
    bool Listening() const { return FPort != 0; }
    uint16_t Port() const { return FPort; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }

private:
    int FFd = -1;
    uint16_t FPort = 0;
};

}  // namespace vex::test
