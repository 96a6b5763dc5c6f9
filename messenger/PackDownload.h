// Fetching a pack for the bundled installer: one http or https URL into one
// file with libcurl, on the calling (worker) thread, with a size cap. Not the
// HTTP/1.0 client of http/ (which serves the catalogue update): packs may be
// offered over https, which that client does not speak.
#pragma once

#include <cstdint>
#include <string>

namespace vex {

struct TDownloadTimeouts {
    int32_t ConnectMs = 30 * 1000;  // to connect (TLS handshake included)
    int32_t TotalMs = 60 * 1000;    // the whole download, redirections included
    // A transfer that averages fewer than LowSpeedBytes bytes a second over
    // LowSpeedSeconds seconds (waiting for the reply included) is too slow.
    int32_t LowSpeedBytes = 1024;
    int32_t LowSpeedSeconds = 30;
};

// Downloads url (http or https only, redirections too) into destFile (created
// or replaced), following at most 5 redirections. Raises EPackError(Download)
// for transport failures, timeouts, a transfer that is too slow, a final
// status other than 2xx and cancellation, EPackError(TooLarge) once the body
// exceeds maxBytes, EPackError(CannotWrite) when destFile cannot be written (a
// partial file is left for the caller to remove).
void HttpDownload(const std::string& url, const std::string& destFile, int64_t maxBytes,
                  const TDownloadTimeouts& timeouts = {});

}  // namespace vex
