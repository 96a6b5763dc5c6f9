#include "messenger/PackDownload.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

#include "messenger/PackError.h"

namespace vex {

namespace {

constexpr long kMaxRedirects = 5;

// libcurl's global state is set up once per process, before the first
// transfer, whichever worker thread gets there first.
void InitCurlOnce() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK)
        throw EPackError(TPackError::Download, std::string("cannot initialise libcurl: ") + curl_easy_strerror(result));
}

struct TCurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct TFileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// State shared with libcurl's callbacks during one transfer.
struct TTransfer {
    FILE* File = nullptr;
    int64_t MaxBytes = 0;
    int64_t Received = 0;
    bool TooLarge = false;
    bool WriteFailed = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    // Anything short of n (here 0) makes libcurl abort the transfer.
    if (static_cast<int64_t>(n) > t->MaxBytes - t->Received) {
        t->TooLarge = true;
        return 0;
    }
    if (n > 0 && std::fwrite(data, 1, n, t->File) != n) {
        t->WriteFailed = true;
        return 0;
    }
    t->Received += static_cast<int64_t>(n);
    return n;
}

// Called regularly during the transfer (also while waiting): a non-zero result
// aborts it, so closing the program stops a download within a second.
int Progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return PackInstallationsCancelled() ? 1 : 0;
}

void Check(CURLcode code, const char* what) {
    if (code != CURLE_OK)
        throw EPackError(TPackError::Download,
                         std::string("cannot set up the download (") + what + "): " + curl_easy_strerror(code));
}

}  // namespace

void HttpDownload(const std::string& url, const std::string& destFile, int64_t maxBytes,
                  const TDownloadTimeouts& timeouts) {
    CheckPackInstallationsCancelled();
    InitCurlOnce();
    std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
    if (!curl) throw EPackError(TPackError::Download, "cannot start a libcurl transfer");
    std::unique_ptr<FILE, TFileCloser> file(std::fopen(destFile.c_str(), "wbe"));
    if (!file) throw EPackError(TPackError::CannotWrite, "cannot create " + destFile);

    TTransfer t;
    t.File = file.get();
    t.MaxBytes = maxBytes;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    Check(curl_easy_setopt(c, CURLOPT_URL, url.c_str()), "address");
    // Only plain and secure web transfers, for the first request and every redirection.
#if LIBCURL_VERSION_NUM >= 0x075500
    Check(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"), "protocols");
    Check(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"), "protocols");
#else
    Check(curl_easy_setopt(c, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS)), "protocols");
    Check(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS)), "protocols");
#endif
    // A proxy from the environment serves real addresses, never this machine's own.
    Check(curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1"), "proxy");
    Check(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L), "redirections");
    Check(curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects), "redirections");
    Check(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(timeouts.ConnectMs)), "timeouts");
    Check(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(timeouts.TotalMs)), "timeouts");
    // A server that trickles a byte now and then never lets a silence timeout
    // fire; libcurl's low-speed check ends such a transfer.
    Check(curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, long(timeouts.LowSpeedBytes)), "low speed");
    Check(curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(timeouts.LowSpeedSeconds)), "low speed");
    // Worker thread: no SIGALRM for name lookups.
    Check(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L), "signals");
    // A Content-Length above the cap ends the transfer before any body byte;
    // the write callback enforces the cap when no length is announced.
    Check(curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBytes)), "size cap");
    Check(curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L), "statuses");
    Check(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody), "body");
    Check(curl_easy_setopt(c, CURLOPT_WRITEDATA, &t), "body");
    Check(curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L), "progress");
    Check(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Progress), "progress");
    Check(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText), "errors");
    Check(curl_easy_setopt(c, CURLOPT_USERAGENT, "Vexamo"), "user agent");

    const CURLcode result = curl_easy_perform(c);
    const std::string tooLarge = "the download exceeds " + std::to_string(maxBytes) + " bytes";
    if (t.TooLarge || result == CURLE_FILESIZE_EXCEEDED) throw EPackError(TPackError::TooLarge, tooLarge);
    if (t.WriteFailed) throw EPackError(TPackError::CannotWrite, "cannot write " + destFile);
    if (result == CURLE_ABORTED_BY_CALLBACK) CheckPackInstallationsCancelled();
    if (result == CURLE_OPERATION_TIMEDOUT) {
        // libcurl reports its deadlines and its low-speed check both as a
        // timeout; the low-speed check says "too slow" in its text.
        const bool tooSlow = std::string_view(errorText).find("too slow") != std::string_view::npos;
        if (tooSlow)
            throw EPackError(TPackError::Download, "download of " + url + " is too slow: less than " +
                                                       std::to_string(timeouts.LowSpeedBytes) +
                                                       " bytes a second over " +
                                                       std::to_string(timeouts.LowSpeedSeconds) + " seconds");
        throw EPackError(TPackError::Download, "download of " + url + " timed out: " + errorText);
    }
    if (result != CURLE_OK)
        throw EPackError(TPackError::Download,
                         "download of " + url + " failed: " + (errorText[0] ? errorText : curl_easy_strerror(result)));
    // Without an error a 1xx or 3xx response (a redirection not followed) can
    // still end here; only a 2xx body is the pack.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        throw EPackError(TPackError::Download, "download of " + url + " failed: HTTP status " + std::to_string(status));
    if (std::fflush(file.get()) != 0 || std::fclose(file.release()) != 0)
        throw EPackError(TPackError::CannotWrite, "cannot write " + destFile);
}

}  // namespace vex
