// httpget URL FILE [--timeout MS] [--speed-limit BYTES] [--speed-time MS]
// [--header-time MS]: downloads URL into FILE with THttpClient (body to file),
// prints the status line, the response header and one outcome line ("ok
// <status> <bytes>" or "error <text>"). Exit code 0 only for a 2xx that arrived
// complete. A developer command for checking an update server. The bounds
// default to the client's own (1024 bytes/s over 30000 ms, head within 30000 ms);
// 0 turns one off.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/HttpClient.h"

int main(int argc, char** argv) {
    std::string url, file;
    vex::THttpClient client;
    int timeout = 30000;
    long long speedLimit = client.LowSpeedLimit;
    long long speedTime = client.LowSpeedTime;
    long long headerTime = client.HeaderTimeLimit;
    bool bad = false;
    for (int i = 1; i < argc && !bad; ++i) {
        auto number = [&](long long& out) {
            if (i + 1 >= argc) return false;
            char* end = nullptr;
            out = std::strtoll(argv[++i], &end, 10);
            return *argv[i] != '\0' && *end == '\0' && out >= 0 && out <= 0x7FFFFFFF;
        };
        long long n = 0;
        if (std::strcmp(argv[i], "--timeout") == 0) {
            bad = !number(n);
            timeout = static_cast<int>(n);
        } else if (std::strcmp(argv[i], "--speed-limit") == 0) {
            bad = !number(speedLimit);
        } else if (std::strcmp(argv[i], "--speed-time") == 0) {
            bad = !number(speedTime);
        } else if (std::strcmp(argv[i], "--header-time") == 0) {
            bad = !number(headerTime);
        } else if (url.empty()) {
            url = argv[i];
        } else if (file.empty()) {
            file = argv[i];
        } else {
            bad = true;
        }
    }
    if (bad || url.empty() || file.empty()) {
        std::fprintf(stderr,
                     "usage: httpget URL FILE [--timeout MS] [--speed-limit BYTES] [--speed-time MS] "
                     "[--header-time MS]\n");
        return 2;
    }
    client.SetPumpHook({});
    client.InputFileMode = true;
    client.Body = file;
    client.Header.clear();  // filled with the response header once one arrives
    client.SetTimeOut(timeout);
    client.LowSpeedLimit = speedLimit;
    client.LowSpeedTime = static_cast<int32_t>(speedTime);
    client.HeaderTimeLimit = static_cast<int32_t>(headerTime);
    try {
        client.Get(url);
    } catch (const std::exception& e) {
        if (!client.Header.empty()) std::fputs(client.Header.c_str(), stdout);
        std::printf("error %s\n", e.what());
        return 1;
    }
    std::fputs(client.Header.c_str(), stdout);
    const int status = client.StatusCode();
    if (!client.TransferCompleted) {
        std::printf("error body incomplete: %lld bytes, Content-Length %lld\n",
                    static_cast<long long>(client.BytesRecvd), static_cast<long long>(client.BytesTotal));
        return 1;
    }
    std::printf("ok %d %lld\n", status, static_cast<long long>(client.BytesRecvd));
    return status >= 200 && status < 300 ? 0 : 1;
}
