/*
 * Runs small HTTP peers on the loopback address for tests. TLoopbackServer's thread polls the
 * listener every 20 ms and accepts one connection at a time. ReadRequest fills a TRequest, which
 * is recorded under FMutex before the handler runs, and the returned TAfter decides how the socket
 * ends. TRouteServer installs Handle as that handler and looks the target up in a table guarded by
 * FLock. Destruction sets FStop, which Run and handlers polling Stopping() notice within about 20
 * ms, then joins the thread.
 */
#include "testing/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace vex::test {

int ListenLoopback(int backlog, uint16_t& port, int type, int family) {
    int fd = ::socket(family, type, 0);
    if (fd < 0) throw std::runtime_error(std::string("test listener: socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed address leaves port 0, so bind picks a free port; getsockname reads the chosen
    // port back into storage.
    sockaddr_storage storage{};
    socklen_t len;
    if (family == AF_INET6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&storage);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        len = sizeof(sockaddr_in6);
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&storage);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof(sockaddr_in);
    }
    // On any failed step errno is saved before close, and the socket is not leaked.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len) != 0) {
        const int err = errno;
        ::close(fd);
        throw std::runtime_error(std::string("test listener: ") + std::strerror(err));
    }
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return fd;
}

uint16_t ClosedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The socket is only bound, never listening, so the port the kernel chose has no listener once
    // it is closed.
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (fd >= 0) ::close(fd);
    if (!bound) throw std::runtime_error("no free loopback port");
    return ntohs(a.sin_port);
}

bool SendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE. Any error or zero
        // return, including EINTR, ends with false.
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

std::string TRequest::Target() const {
    const std::string line = Line();
    // For "GET /x HTTP/1.0", a=3 and b=6, giving "/x". A line with one space or none has b<=a and
    // gives "".
    const size_t a = line.find(' '), b = line.rfind(' ');
    if (a == std::string::npos || b <= a) return {};
    return line.substr(a + 1, b - a - 1);
}

namespace {

// Reads the request head and a body announced by Content-Length; stops at the
// client's end or after five seconds of silence.
void ReadRequest(int fd, TRequest& req) {
    std::string data;
    char buf[4096];
    size_t headEnd;
    // End of stream, an error or the 5 s receive timeout stops here, leaving complete false and
    // the partial data in head.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            req.head = data;
            return;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    req.complete = true;
    req.head = data.substr(0, headEnd + 4);
    // Bytes that arrived after the blank line are already the start of the body.
    req.body = data.substr(headEnd + 4);
    size_t cl = req.head.find("Content-Length: ");
    if (cl != std::string::npos) {
        // The header is matched case-sensitively with one space. stoul reads digits up to the line
        // end, so "Content-Length: 5\r\n" gives 5. Extra bytes past want stay in body.
        size_t want = std::stoul(req.head.substr(cl + 16));
        while (req.body.size() < want) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.body.append(buf, static_cast<size_t>(n));
        }
    }
}

}  // namespace

TLoopbackServer::TLoopbackServer(THandler handler, int family) : FHandler(std::move(handler)), FFamily(family) {
    uint16_t port = 0;
    FListen = ListenLoopback(16, port, SOCK_STREAM | SOCK_CLOEXEC, family);
    FPort = port;
    // The thread starts only after FListen and FPort are set, because Run uses both.
    FThread = std::thread([this] { Run(); });
}

TLoopbackServer::~TLoopbackServer() {
    // join waits for the handler in progress; handlers that hold a connection end once they see
    // Stopping().
    FStop = true;
    FThread.join();
    ::close(FListen);
}

std::string TLoopbackServer::Base() const {
    return std::string(FFamily == AF_INET6 ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(FPort);
}

std::vector<TRequest> TLoopbackServer::Requests() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FRequests;
}

bool TLoopbackServer::WaitClientGone(int fd, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Polling in 20 ms steps lets FStop cut the wait short. Data the client still sends is
    // drained; a zero read (orderly close) or a hard error means the client is gone.
    while (!FStop && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
        }
    }
    return false;
}

void TLoopbackServer::Run() {
    while (!FStop) {
        pollfd p{FListen, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        // The next accept waits until this connection's handler has returned.
        int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The 5 s receive timeout bounds ReadRequest on clients that send nothing.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        TRequest req;
        ReadRequest(fd, req);
        {
            std::lock_guard<std::mutex> lock(FMutex);
            // Recording happens before the handler, so Requests() already shows a request whose
            // connection the handler is still holding.
            FRequests.push_back(req);
        }
        const TAfter after = FHandler(fd, req, *this);
        if (after == TAfter::Reset) {
            // Linger on with a zero timeout makes the close below send a reset.
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        } else if (after == TAfter::Close) {
            ::shutdown(fd, SHUT_WR);
            // shutdown sends the end of the reply while still letting the client's close be seen.
            if (WaitClientGone(fd, 2000)) ++ClientGone;
        }
        ::close(fd);
    }
}

TLoopbackServer::THandler Reply(std::string bytes) {
    // The bytes are captured by value, and a failed send is ignored.
    return [bytes](int fd, const TRequest&, TLoopbackServer&) {
        SendAll(fd, bytes);
        return TAfter::Close;
    };
}

TRouteServer::TRouteServer()
    : FServer([this](int fd, const TRequest& r, TLoopbackServer& s) { return Handle(fd, r, s); }) {}

void TRouteServer::Set(const std::string& path, Response r) {
    std::lock_guard<std::mutex> lock(FLock);
    FResponses[path] = std::move(r);
}

std::vector<std::string> TRouteServer::Requests() {
    std::lock_guard<std::mutex> lock(FLock);
    return FRequests;
}

TAfter TRouteServer::Handle(int c, const TRequest& request, TLoopbackServer& server) {
    // A client that went away or fell silent before the end of its head gets nothing.
    if (!request.complete) return TAfter::CloseNow;
    Response r{404, "not found"};
    {
        std::lock_guard<std::mutex> lock(FLock);
        FRequests.push_back(request.Line());
        // The lookup uses the exact target text, query included.
        auto it = FResponses.find(request.Target());
        if (it != FResponses.end()) r = it->second;
    }
    char buf[4096];
    // Status 0 (Silent) holds the connection until the client closes, errors, or the server stops.
    if (r.Status == 0) {
        while (!server.Stopping()) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && ::recv(c, buf, sizeof buf, MSG_DONTWAIT) <= 0) break;
        }
        return TAfter::CloseNow;
    }
    // 200 gets "OK" and any other status "Other". With Response(200, "abc", "", 10),
    // Content-Length says 10 while only 3 bytes follow.
    std::string out = "HTTP/1.0 " + std::to_string(r.Status) + (r.Status == 200 ? " OK" : " Other") +
                      "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                      std::to_string(r.DeclaredLength >= 0 ? r.DeclaredLength : int64_t(r.Body.size())) + "\r\n";
    if (!r.Location.empty()) out += "Location: " + r.Location + "\r\n";
    out += "\r\n";
    // Dripping sends the head once, then "x" every DripMs; Body itself is never sent.
    if (r.DripMs > 0) {
        if (::send(c, out.data(), out.size(), MSG_NOSIGNAL) <= 0) return TAfter::CloseNow;
        while (!server.Stopping()) {
            pollfd p{c, POLLIN, 0};
            ::poll(&p, 1, r.DripMs);
            // poll wakes early when the client is readable or hung up, and a zero or failing read
            // means it left.
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) && ::recv(c, buf, sizeof buf, MSG_DONTWAIT) <= 0) break;
            if (::send(c, "x", 1, MSG_NOSIGNAL) <= 0) break;
        }
        return TAfter::CloseNow;
    }
    SendAll(c, out + r.Body);
    return TAfter::CloseNow;
}

TSilentListener::TSilentListener() {
    // The socket never accepts, so connections wait in the backlog of 8.
    FFd = ListenLoopback(8, FPort);
}

TSilentListener::~TSilentListener() {
    ::close(FFd);
}

}  // namespace vex::test
