// Body decoding on arbitrary bytes: the first byte picks the coding (gzip or
// deflate) and the size of the pieces the rest is fed in, as the socket hands
// out chunks. The decoded size must stay within its bound, blocks within 64 KiB,
// and every failure must be the decoder's own error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/ContentDecoder.h"
#include "http/SocketErrors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const vex::TContentCoding coding = (data[0] & 1) ? vex::TContentCoding::Deflate : vex::TContentCoding::Gzip;
    const size_t step = 1 + (data[0] >> 1) * 37;
    constexpr int64_t kMax = 4 << 20;
    const char* p = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;
    vex::TContentDecoder decoder(coding, kMax);
    int64_t seen = 0;
    try {
        for (size_t off = 0; off < n; off += step) {
            decoder.Feed(p + off, std::min(step, n - off), [&](const char*, size_t m) {
                if (m > 65536) __builtin_trap();
                seen += static_cast<int64_t>(m);
                return true;
            });
        }
        decoder.Finish();
    } catch (const vex::ESockError&) {}
    if (seen > kMax || seen != decoder.Output()) __builtin_trap();
    return 0;
}
