// Download throughput and latency of THttpClient against curl on loopback.
// A server thread in this process serves a generated body from memory; both
// clients store it in a file under /tmp. Prints MB/s, CPU seconds and the
// ratios (ours / curl) at the end.
//
//   bench_http_download [--benchmark_enable_random_interleaving=true] [--mib=256]
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "http/HttpClient.h"
#include "platform/Stream.h"

// Handed to posix_spawnp so curl runs with this process's environment.
extern char** environ;

namespace {

// Defaults to 256 MiB; main replaces it from --mib before the server starts. Both the server
// thread and the benchmarks read it.
size_t gBigSize = size_t(256) << 20;
const size_t kTinySize = 16;

// Serves "/big" (gBigSize bytes) and "/tiny" (16 bytes) with Content-Length,
// one connection at a time, until stopped.
class TBenchServer {
public:
    // The listening socket binds to loopback with port 0, so the kernel picks a free port, which
    // getsockname reads back. The thread starts last, once FListen and FPort are set.
    TBenchServer() : FChunk(1 << 20) {
        for (size_t i = 0; i < FChunk.size(); ++i) FChunk[i] = static_cast<char>(i % 251);
        FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(FListen, 16);
        socklen_t len = sizeof a;
        getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
        FPort = ntohs(a.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    // Run sees FStop within one 50 ms poll timeout when idle. The listening socket is closed only
    // after the thread has stopped using it.
    ~TBenchServer() {
        FStop = true;
        FThread.join();
        close(FListen);
    }
    std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(FPort) + path; }

private:
    // Serves one connection at a time: it reads until the blank line that ends the headers, or
    // until the peer closes, and then replies. MSG_NOSIGNAL turns a vanished client into a send
    // error instead of SIGPIPE.
    void Run() {
        while (!FStop) {
            pollfd p{FListen, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<size_t>(n));
            }
            // Any request line containing " /tiny ", such as "GET /tiny HTTP/1.0", gets 16 bytes;
            // every other request gets gBigSize.
            size_t size = head.find(" /tiny ") != std::string::npos ? kTinySize : gBigSize;
            std::string reply =
                "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(size) +
                "\r\n\r\n";
            bool ok = send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size());
            size_t sent = 0;
            // send may write less than asked, so the loop keeps going until the whole body is out
            // or a send fails.
            while (ok && sent < size) {
                size_t n = std::min(FChunk.size(), size - sent);
                ssize_t w = send(fd, FChunk.data(), n, MSG_NOSIGNAL);
                if (w <= 0) break;
                sent += static_cast<size_t>(w);
            }
            // Shutting down the write side marks the end of the body. Draining until the client
            // closes means close is not called with unread data still pending.
            shutdown(fd, SHUT_WR);
            while (recv(fd, buf, sizeof buf, 0) > 0) {}
            close(fd);
        }
    }
    std::vector<char> FChunk;
    int FListen = -1;
    uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

TBenchServer* gServer = nullptr;
// Both big-download benchmarks write here; each deletes it when done.
const std::string kOutFile = "/tmp/vexamo_bench_http_download.bin";

// Thread CPU time leaves out the server thread, which runs in the same process.
double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Accumulated over every iteration; main turns the totals into averages.
struct TTotals {
    double wall = 0, cpu = 0, bytes = 0;
    int runs = 0;
};
TTotals gOurs, gCurl, gOursTiny, gRawTiny;

void Record(TTotals& t, double wall, double cpu, double bytes) {
    t.wall += wall;
    t.cpu += cpu;
    t.bytes += bytes;
    ++t.runs;
}

// One client is reused for every iteration. A run counts only if the transfer completed with
// exactly gBigSize bytes; otherwise the benchmark stops with an error. The cpu_s counter holds the
// last iteration's value, since each iteration overwrites it.
void BM_Download_THttpClient(benchmark::State& state) {
    vex::THttpClient c;
    c.SetPumpHook({});
    c.InputFileMode = true;
    c.Body = kOutFile;
    c.SetTimeOut(10000);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        double c0 = ThreadCpuSeconds();
        c.Get(gServer->Url("/big"));
        double cpu = ThreadCpuSeconds() - c0;
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!c.TransferCompleted || c.BytesRecvd != static_cast<int64_t>(gBigSize)) {
            state.SkipWithError("incomplete download");
            break;
        }
        state.SetIterationTime(wall);
        state.counters["cpu_s"] = cpu;
        Record(gOurs, wall, cpu, static_cast<double>(gBigSize));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gBigSize));
    vex::DeleteFile(kOutFile);
}

// Runs the curl command line program; returns wall seconds and its CPU time.
bool RunCurl(const std::string& url, double& wall, double& cpu) {
    // --http1.0 matches the server. -f makes an HTTP error a non-zero exit, and -o writes the body
    // to the same file our client uses.
    const char* argv[] = {"curl", "--http1.0", "-s", "-f", "-o", kOutFile.c_str(), url.c_str(), nullptr};
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    // posix_spawnp looks curl up on PATH; a failed spawn makes the benchmark report that curl
    // failed.
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    int status = 0;
    rusage ru{};
    // wait4 returns curl's rusage, so cpu is user plus system time of the whole curl process,
    // startup included. The wall time likewise includes spawning it.
    if (wait4(pid, &status, 0, &ru) != pid) return false;
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Download_curl(benchmark::State& state) {
    for (auto _ : state) {
        double wall = 0, cpu = 0;
        if (!RunCurl(gServer->Url("/big"), wall, cpu)) {
            state.SkipWithError("curl failed (is curl installed?)");
            break;
        }
        state.SetIterationTime(wall);
        state.counters["cpu_s"] = cpu;
        Record(gCurl, wall, cpu, static_cast<double>(gBigSize));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gBigSize));
    vex::DeleteFile(kOutFile);
}

// Latency of one small request: Get to stored body, and the same exchange done
// with plain blocking socket calls as the floor.
void BM_Tiny_THttpClient(benchmark::State& state) {
    // Only latency is kept, so CPU is recorded as 0; a body other than 16 bytes stops the
    // benchmark.
    vex::THttpClient c;
    c.SetPumpHook({});
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        c.Get(gServer->Url("/tiny"));
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (c.Body.size() != kTinySize) {
            state.SkipWithError("wrong body");
            break;
        }
        state.SetIterationTime(wall);
        Record(gOursTiny, wall, 0, kTinySize);
    }
}

void BM_Tiny_RawSocket(benchmark::State& state) {
    std::string port = gServer->Url("").substr(17);  // after "http://127.0.0.1:"
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        // A new connection every iteration, so connect and close are inside the timed span, as
        // they are for the client.
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        const char req[] = "GET /tiny HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        send(s, req, sizeof req - 1, 0);
        char buf[4096];
        size_t total = 0;
        ssize_t n;
        while ((n = recv(s, buf, sizeof buf, 0)) > 0) total += static_cast<size_t>(n);
        close(s);
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(wall);
        Record(gRawTiny, wall, 0, static_cast<double>(total));
    }
}

// Fixed iteration counts: 3 big downloads and 200 tiny requests each. With manual time, the
// reported times are the wall seconds given to SetIterationTime.
BENCHMARK(BM_Download_THttpClient)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_curl)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tiny_THttpClient)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tiny_RawSocket)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // --mib=64 gives 64<<20 = 67108864 bytes. The argument is removed by shifting the rest
        // down, and --i re-examines the one that moved into its place.
        if (std::strncmp(argv[i], "--mib=", 6) == 0) {
            gBigSize = size_t(std::stoul(argv[i] + 6)) << 20;
            for (int j = i; j < argc - 1; ++j) argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    }
    benchmark::Initialize(&argc, argv);
    // The server is built after gBigSize is final, because its thread reads the size for every
    // reply.
    TBenchServer server;
    gServer = &server;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Cleared before the server is destroyed at the end of main.
    gServer = nullptr;

    // Total bytes over total wall time, in MB of 10^6 bytes. A throughput ratio above 1 means ours
    // is faster. The CPU ratio compares our thread's time with the whole curl process.
    auto mbps = [](const TTotals& t) { return t.wall > 0 ? t.bytes / t.wall / 1e6 : 0.0; };
    if (gOurs.runs && gCurl.runs) {
        std::printf("\nbody %zu MiB to a file, %d + %d runs\n", gBigSize >> 20, gOurs.runs, gCurl.runs);
        std::printf("THttpClient: %8.1f MB/s  cpu %.3f s/run\n", mbps(gOurs), gOurs.cpu / gOurs.runs);
        std::printf("curl:        %8.1f MB/s  cpu %.3f s/run\n", mbps(gCurl), gCurl.cpu / gCurl.runs);
        std::printf("ratio throughput ours/curl = %.2f, cpu ours/curl = %.2f\n", mbps(gOurs) / mbps(gCurl),
                    (gOurs.cpu / gOurs.runs) / (gCurl.cpu / gCurl.runs));
    }
    if (gOursTiny.runs && gRawTiny.runs) {
        // Average wall time per request, in microseconds.
        double ours = gOursTiny.wall / gOursTiny.runs * 1e6, raw = gRawTiny.wall / gRawTiny.runs * 1e6;
        std::printf("tiny request: THttpClient %.0f us, raw socket %.0f us, ratio %.2f\n", ours, raw, ours / raw);
    }
    return 0;
}
