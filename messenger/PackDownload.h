// Fetching a pack for the bundled installer: one URL into one file with the
// project's HTTP client, on the calling (worker) thread, with a size cap.
#pragma once

#include <cstdint>
#include <string>

namespace vex {

struct TDownloadTimeouts {
    int32_t ConnectMs = 30 * 1000;  // to connect, and the longest silence while waiting for data
    int32_t TotalMs = 60 * 1000;    // the whole download, redirections included
};

// Downloads url into destFile (created or replaced), following at most 5
// redirections. Raises EPackError(Download) for transport failures, timeouts
// and HTTP error statuses, EPackError(TooLarge) once the body exceeds maxBytes
// (the partial file is left for the caller to remove).
void HttpDownload(const std::string& url, const std::string& destFile, int64_t maxBytes,
                  const TDownloadTimeouts& timeouts = {});

}  // namespace vex
