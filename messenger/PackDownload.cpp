#include "messenger/PackDownload.h"

#include <sys/stat.h>

#include <chrono>

#include "http/HttpClient.h"
#include "messenger/PackInstaller.h"

namespace vex {

namespace {
constexpr int kMaxRedirects = 5;
}  // namespace

void HttpDownload(const std::string& url, const std::string& destFile, int64_t maxBytes,
                  const TDownloadTimeouts& timeouts) {
    THttpClient http;
    // A worker thread has no GUI to pump; the hook, called between waits and
    // after each chunk, enforces the deadline of the whole download instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeouts.TotalMs);
    bool overTime = false, cancelled = false;
    http.SetPumpHook([&] {
        if (!overTime && std::chrono::steady_clock::now() > deadline) {
            overTime = true;
            http.Abort();
        }
        if (!cancelled && PackInstallationsCancelled()) {
            cancelled = true;
            http.Abort();
        }
    });
    http.SetTimeOut(timeouts.ConnectMs);
    http.MaxRedirects = kMaxRedirects;
    http.InputFileMode = true;
    http.OutputFileMode = false;
    http.Body = destFile;
    bool tooLarge = false;
    http.OnPacketRecvd = [&](TObject*) {
        if (!tooLarge && http.BytesRecvd > maxBytes) {
            tooLarge = true;
            http.Abort();
        }
    };
    try {
        http.Get(url);
    } catch (const std::exception& e) {
        if (tooLarge) throw EPackError(TPackError::TooLarge, "the download exceeds " + std::to_string(maxBytes) + " bytes");
        CheckPackInstallationsCancelled();
        if (overTime)
            throw EPackError(TPackError::Download, "download of " + url + " took longer than " +
                                                       std::to_string(timeouts.TotalMs / 1000) + " s");
        throw EPackError(TPackError::Download, "download of " + url + " failed: " + e.what());
    }
    if (tooLarge) throw EPackError(TPackError::TooLarge, "the download exceeds " + std::to_string(maxBytes) + " bytes");
    const int status = http.StatusCode();
    if (status < 200 || status > 299)
        throw EPackError(TPackError::Download, "download of " + url + " failed: HTTP status " + std::to_string(status));
    if (!http.TransferCompleted)
        throw EPackError(TPackError::Download, "download of " + url + " ended before the whole pack arrived");
    struct stat st;
    if (::stat(destFile.c_str(), &st) != 0)
        throw EPackError(TPackError::Download, "download of " + url + " stored no file");
    if (st.st_size > maxBytes)
        throw EPackError(TPackError::TooLarge, "the download exceeds " + std::to_string(maxBytes) + " bytes");
}

}  // namespace vex
