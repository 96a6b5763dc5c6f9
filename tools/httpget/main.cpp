// httpget URL FILE [--timeout MS]: downloads URL into FILE with THttpClient
// (body to file), prints the status line, the response header and one outcome
// line ("ok <status> <bytes>" or "error <text>"). Exit code 0 only for a 2xx
// that arrived complete. A developer command for checking an update server.
#include <cstdio>
#include <cstring>
#include <string>

#include "http/HttpClient.h"

int main(int argc, char** argv) {
    std::string url, file;
    int timeout = 30000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            timeout = std::atoi(argv[++i]);
        } else if (url.empty()) {
            url = argv[i];
        } else if (file.empty()) {
            file = argv[i];
        } else {
            url.clear();
            break;
        }
    }
    if (url.empty() || file.empty() || timeout < 0) {
        std::fprintf(stderr, "usage: httpget URL FILE [--timeout MS]\n");
        return 2;
    }
    vex::THttpClient client;
    client.SetPumpHook({});
    client.InputFileMode = true;
    client.Body = file;
    client.Header.clear();  // filled with the response header once one arrives
    client.SetTimeOut(timeout);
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
