// A tiny HTTP/1.0 server on 127.0.0.1 for tests: serves fixed responses by
// request path from its own thread, one connection at a time, and records the
// request lines it received.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vex::test {

// Listens on one socket and answers from one background thread, reading, answering and closing
// each connection before accepting the next, so a silent or dripping response blocks every later
// client until the server is destroyed.
class TLoopbackServer {
public:
    // A canned answer for one request path; status 0 means no answer at all (see Silent), and any
    // other status goes into the status line, with " OK" only for 200.
    struct Response {
        Response(int status = 200, std::string body = {}, std::string location = {}, int64_t declared = -1,
                 int dripMs = 0)
            : Status(status), Body(std::move(body)), Location(std::move(location)), DeclaredLength(declared),
              DripMs(dripMs) {}
        int Status = 200;
        std::string Body;
        std::string Location;         // sent as a Location header when set
        // Lets a test announce more bytes than the body holds, e.g. 100 declared for a 10-byte
        // body, so the client is left waiting for bytes that never come.
        int64_t DeclaredLength = -1;  // Content-Length to announce (-1: the body's)
        int DripMs = 0;               // > 0: after the header, one body byte per interval, forever
    };
    // A response that never comes: the connection is held open, silent.
    static Response Silent() { return Response(0); }

    // Binding to port 0 lets the kernel choose a free port, which getsockname reads back, so
    // clients must address the server through Url; the thread starts last, once FListen and FPort
    // are set.
    TLoopbackServer() {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(FListen, 8) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        socklen_t len = sizeof addr;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
        FPort = ntohs(addr.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    // Serve and the silent and drip loops check FStop at least every 20 ms (or every DripMs), so
    // join returns soon; the listening socket is closed only after the thread has stopped using
    // it.
    ~TLoopbackServer() {
        FStop = true;
        FThread.join();
        ::close(FListen);
    }
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    // Replaces any earlier response for the same path and may run while the thread serves, hence
    // the lock.
    void Set(const std::string& path, Response r) {
        std::lock_guard<std::mutex> lock(FLock);
        FResponses[path] = std::move(r);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(FPort) + path;
    }
    // Returns a copy taken under the lock, so the caller can use it while requests keep arriving.
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(FLock);
        return FRequests;
    }

private:
    void Serve() {
        while (!FStop) {
            pollfd p{FListen, POLLIN, 0};
            // A 20 ms poll instead of a blocking accept lets the loop notice FStop.
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            Handle(c);
            ::close(c);
        }
    }
    void Handle(int c) {
        std::string request;
        char buf[4096];
        // Reads until the blank line that ends the headers, giving up after 5 s of silence, on
        // close or error, or after 64 KiB without it; any request body is ignored.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            request.append(buf, static_cast<size_t>(n));
        }
        const std::string line = request.substr(0, request.find("\r\n"));
        Response r{404, "not found"};
        {
            std::lock_guard<std::mutex> lock(FLock);
            FRequests.push_back(line);
            // The path is the text between the first and last blanks, e.g. "GET /p.tgz HTTP/1.0"
            // gives "/p.tgz"; with a single blank a equals b and the answer stays 404, though the
            // line is still recorded.
            size_t a = line.find(' '), b = line.rfind(' ');
            if (a != std::string::npos && b > a) {
                auto it = FResponses.find(line.substr(a + 1, b - a - 1));
                if (it != FResponses.end()) r = it->second;
            }
        }
        // Writes nothing and holds the connection until the client closes it or the server stops.
        if (r.Status == 0) {
            while (!FStop) {
                pollfd p{c, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0 && ::recv(c, buf, sizeof buf, MSG_DONTWAIT) <= 0) return;
            }
            return;
        }
        std::string out = "HTTP/1.0 " + std::to_string(r.Status) + (r.Status == 200 ? " OK" : " Other") +
                          "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          std::to_string(r.DeclaredLength >= 0 ? r.DeclaredLength : int64_t(r.Body.size())) + "\r\n";
        if (!r.Location.empty()) out += "Location: " + r.Location + "\r\n";
        out += "\r\n";
        // Sends only the header, then one 'x' per DripMs, so the announced length is never
        // reached; MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE.
        if (r.DripMs > 0) {
            if (::send(c, out.data(), out.size(), MSG_NOSIGNAL) <= 0) return;
            while (!FStop) {
                pollfd p{c, POLLIN, 0};
                ::poll(&p, 1, r.DripMs);
                if ((p.revents & (POLLIN | POLLHUP | POLLERR)) && ::recv(c, buf, sizeof buf, MSG_DONTWAIT) <= 0) return;
                if (::send(c, "x", 1, MSG_NOSIGNAL) <= 0) return;
            }
            return;
        }
        out += r.Body;
        size_t sent = 0;
        // send may write only part of the buffer, so this loops until everything is out or a send
        // fails.
        while (sent < out.size()) {
            ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    int FListen = -1;
    uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
    std::mutex FLock;
    std::map<std::string, Response> FResponses;
    std::vector<std::string> FRequests;
};

}  // namespace vex::test
