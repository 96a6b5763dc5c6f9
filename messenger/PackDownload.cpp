#include "messenger/PackDownload.h"

#include <sys/stat.h>

#include "http/HttpClient.h"
#include "messenger/PackInstaller.h"

namespace vex {

namespace {
constexpr int kMaxRedirects = 5;
constexpr int32_t kTimeoutMs = 60 * 1000;
// Room for the response header in the received byte count.
constexpr int64_t kHeaderRoom = 64 * 1024;
}  // namespace

void HttpDownload(const std::string& url, const std::string& destFile, int64_t maxBytes) {
    THttpClient http;
    http.SetPumpHook({});  // a worker thread: nothing to pump
    http.SetTimeOut(kTimeoutMs);
    http.MaxRedirects = kMaxRedirects;
    http.InputFileMode = true;
    http.OutputFileMode = false;
    http.Body = destFile;
    bool tooLarge = false;
    http.OnPacketRecvd = [&](TObject*) {
        if (!tooLarge && http.BytesRecvd > maxBytes + kHeaderRoom) {
            tooLarge = true;
            http.Abort();
        }
    };
    try {
        http.Get(url);
    } catch (const std::exception& e) {
        if (tooLarge) throw EPackError(TPackError::TooLarge, "the download exceeds " + std::to_string(maxBytes) + " bytes");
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
