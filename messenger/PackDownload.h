// Fetching a pack for the bundled installer: one URL into one file with the
// project's HTTP client, on the calling (worker) thread, with a size cap.
#pragma once

#include <cstdint>
#include <string>

namespace vex {

// Downloads url into destFile (created or replaced). Raises EPackError(Download)
// for transport failures and HTTP error statuses, EPackError(TooLarge) once the
// body exceeds maxBytes (the partial file is left for the caller to remove).
void HttpDownload(const std::string& url, const std::string& destFile, int64_t maxBytes);

}  // namespace vex
