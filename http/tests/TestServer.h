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
#include <chrono>
#include <cstring>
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

// A TCP listener on 127.0.0.1 at a free port; returns the socket and sets port.
inline int ListenLoopback(int backlog, uint16_t& port, int type = SOCK_STREAM | SOCK_CLOEXEC) {
    int fd = socket(AF_INET, type, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, backlog);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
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

    explicit TTestServer(THandler handler) : FHandler(std::move(handler)) {
        uint16_t port = 0;
        FListen = ListenLoopback(16, port);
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
        return "http://127.0.0.1:" + std::to_string(FPort) + path;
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
