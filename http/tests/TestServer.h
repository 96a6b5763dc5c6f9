// A small HTTP test peer on 127.0.0.1 for the client tests: accepts one
// connection at a time on its own thread, reads the request head (and a body
// announced by Content-Length), records it, and lets the test's handler write
// whatever reply the case needs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vex::test {

// Runs fn and returns the text of the exception it raised, or "" when it raised none.
template <typename Fn>
std::string ErrorOf(Fn fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A TCP listener on 127.0.0.1 (or ::1 with AF_INET6) at a free port; returns
// the socket and sets port. A listener that cannot be set up is a broken test
// setup: it raises, which fails the test instead of letting it run against nothing.
inline int ListenLoopback(int backlog, uint16_t& port, int type = SOCK_STREAM | SOCK_CLOEXEC, int family = AF_INET) {
    int fd = socket(family, type, 0);
    if (fd < 0) throw std::runtime_error(std::string("test listener: socket: ") + std::strerror(errno));
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage{};
    socklen_t len;
    if (family == AF_INET6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&storage);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        len = sizeof(sockaddr_in6);
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&storage);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof(sockaddr_in);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len) != 0) {
        const int err = errno;
        close(fd);
        throw std::runtime_error(std::string("test listener: ") + std::strerror(err));
    }
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return fd;
}

// Waits until pred() holds, checking every millisecond, for at most ms
// milliseconds; returns whether it held.
template <typename Pred>
bool WaitFor(Pred pred, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline bool SendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// What the server does with the connection after the handler returned.
enum class TAfter { Close, Reset };

struct TRequest {
    std::string head;  // request line and header lines, up to and including the blank line
    std::string body;
};

class TTestServer {
public:
    using THandler = std::function<TAfter(int fd, const TRequest& request, TTestServer& server)>;

    explicit TTestServer(THandler handler, int family = AF_INET) : FHandler(std::move(handler)), FFamily(family) {
        uint16_t port = 0;
        FListen = ListenLoopback(16, port, SOCK_STREAM | SOCK_CLOEXEC, family);
        FPort = port;
        FThread = std::thread([this] { Run(); });
    }
    ~TTestServer() {
        FStop = true;
        FThread.join();
        close(FListen);
    }
    TTestServer(const TTestServer&) = delete;
    TTestServer& operator=(const TTestServer&) = delete;

    uint16_t Port() const { return FPort; }
    std::string Url(const std::string& path) const {
        return std::string(FFamily == AF_INET6 ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(FPort) + path;
    }
    std::vector<TRequest> Requests() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FRequests;
    }
    bool Stopping() const { return FStop; }
    // True once the client closed its end (read returns 0 or an error), waiting
    // at most ms milliseconds.
    bool WaitClientGone(int fd, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!FStop && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buf[4096];
                ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
            }
        }
        return false;
    }
    std::atomic<int> ClientGone{0};

private:
    void Run() {
        while (!FStop) {
            pollfd p{FListen, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            timeval tv{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            TRequest req;
            ReadRequest(fd, req);
            {
                std::lock_guard<std::mutex> lock(FMutex);
                FRequests.push_back(req);
            }
            TAfter after = FHandler(fd, req, *this);
            if (after == TAfter::Reset) {
                linger l{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            } else {
                shutdown(fd, SHUT_WR);
                if (WaitClientGone(fd, 2000)) ++ClientGone;
            }
            close(fd);
        }
    }
    static void ReadRequest(int fd, TRequest& req) {
        std::string data;
        char buf[4096];
        size_t headEnd;
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                req.head = data;
                return;
            }
            data.append(buf, static_cast<size_t>(n));
        }
        req.head = data.substr(0, headEnd + 4);
        req.body = data.substr(headEnd + 4);
        size_t cl = req.head.find("Content-Length: ");
        if (cl != std::string::npos) {
            size_t want = std::stoul(req.head.substr(cl + 16));
            while (req.body.size() < want) {
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.body.append(buf, static_cast<size_t>(n));
            }
        }
    }

    THandler FHandler;
    int FFamily = AF_INET;
    int FListen = -1;
    uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
    std::mutex FMutex;
    std::vector<TRequest> FRequests;
};

// Handler that sends a fixed reply and closes.
inline TTestServer::THandler Reply(std::string bytes) {
    return [bytes](int fd, const TRequest&, TTestServer&) {
        SendAll(fd, bytes);
        return TAfter::Close;
    };
}

// Generated body: byte i is i % 251.
inline std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

}  // namespace vex::test
