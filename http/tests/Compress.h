// Compressed fixtures for the decoding tests, made with zlib at run time:
// windowBits 15 + 16 gives gzip, 15 the zlib wrapper, -15 raw deflate.
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>

namespace vex::test {

inline std::string Compress(const std::string& data, int windowBits) {
    z_stream s{};
    if (deflateInit2(&s, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&s, static_cast<uLong>(data.size())), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}

inline std::string Gzip(const std::string& data) {
    return Compress(data, 15 + 16);
}

}  // namespace vex::test
