/*
 * Decodes a gzip or deflate response body incrementally with zlib. Feed passes each arriving slice
 * to Inflate, which drains zlib into a fixed 64 KiB buffer and hands each block to Emit. Emit
 * checks the running total against the cap before the caller's callback sees the block. Identity
 * bodies skip zlib and go straight to Emit in blocks of the same size. Zlib is opened on the first
 * non-empty input, and Finish after the last Feed reports a stream that never ended.
 */
#include "http/ContentDecoder.h"

#include <zlib.h>

#include <cstring>

#include "http/SocketErrors.h"

namespace vex {

namespace {

constexpr size_t kOutBlock = 65536;

}  // namespace

TContentCoding ContentCodingOf(const std::vector<std::string>& codings) {
    if (codings.empty()) return TContentCoding::Identity;
    if (codings.size() == 1) {
        if (codings[0] == "gzip" || codings[0] == "x-gzip") return TContentCoding::Gzip;
        if (codings[0] == "deflate") return TContentCoding::Deflate;
    }
    std::string list;
    for (const std::string& c : codings) {
        if (!list.empty()) list += ", ";
        // Each coding is cut to 64 characters, and the list stops growing once past 200
        // characters, so the message length stays bounded whatever the header holds.
        list += c.size() > 64 ? c.substr(0, 64) + "..." : c;
        if (list.size() > 200) break;
    }
    throw ESockError("Unsupported Content-Encoding in response: " + list);
}

struct TContentDecoder::TZ {
    z_stream s{};
    bool open = false;
    ~TZ() {
        // Only a successful inflateInit2 in Feed sets open, so inflateEnd is never called on an
        // unopened stream.
        if (open) inflateEnd(&s);
    }
};

// Identity needs neither zlib state nor an output buffer; FZ and FOut stay empty and are never
// used for it.
TContentDecoder::TContentDecoder(TContentCoding coding, int64_t maxOutput) : FCoding(coding), FMax(maxOutput) {
    if (FCoding != TContentCoding::Identity) {
        FZ = std::make_unique<TZ>();
        FOut.resize(kOutBlock);
    }
}

TContentDecoder::~TContentDecoder() = default;

bool TContentDecoder::Emit(const char* data, size_t size, const TOutput& out) {
    if (size == 0) return true;
    // A negative FMax means no bound. The check runs before counting, so a block that would cross
    // the cap raises without reaching out.
    if (FMax >= 0 && FOutput + static_cast<int64_t>(size) > FMax)
        throw ESockError("Decoded response body larger than " + std::to_string(FMax) + " bytes");
    FOutput += static_cast<int64_t>(size);
    return out(data, size);
}

bool TContentDecoder::Feed(const char* data, size_t size, const TOutput& out) {
    if (FCoding == TContentCoding::Identity) {
        // Identity input is split to the same 64 KiB block limit; an empty slice emits nothing.
        for (size_t off = 0; off < size; off += kOutBlock)
            if (!Emit(data + off, std::min(kOutBlock, size - off), out)) return false;
        return true;
    }
    if (FIgnoreRest || size == 0) return true;
    FInputSeen = true;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    if (!FStarted) {
        int windowBits = 15 + 16;  // gzip wrapper
        if (FCoding == TContentCoding::Deflate) {
            // "deflate" should carry the zlib wrapper, but some servers send a
            // raw deflate stream: the first two bytes tell them apart.
            if (FPending.size() + size < 2) {
                // Fewer than two bytes so far: keep them and decode nothing until the wrapper can
                // be told.
                FPending.append(data, size);
                return true;
            }
            // head holds at least two bytes: the pending ones plus up to two new ones.
            std::string head = FPending + std::string(data, std::min<size_t>(size, 2));
            const unsigned b0 = static_cast<unsigned char>(head[0]), b1 = static_cast<unsigned char>(head[1]);
            // A zlib header has method 8 in the low nibble and a window code of at most 7, and its
            // two bytes read big-endian are a multiple of 31; e.g. 0x78 0x9C is 30876 = 31 * 996.
            const bool zlibWrapped = (b0 & 0x0F) == 8 && (b0 >> 4) <= 7 && ((b0 << 8) | b1) % 31 == 0;
            windowBits = zlibWrapped ? 15 : -15;
        }
        if (inflateInit2(&FZ->s, windowBits) != Z_OK) throw ESockError("Cannot start decoding the response body");
        FZ->open = true;
        FStarted = true;
        if (!FPending.empty()) {
            // Pending bytes come before the current slice, so they are inflated first.
            std::string pending = std::move(FPending);
            FPending.clear();
            if (!Inflate(reinterpret_cast<const unsigned char*>(pending.data()), pending.size(), out)) return false;
        }
    }
    return Inflate(p, size, out);
}

bool TContentDecoder::Inflate(const unsigned char* data, size_t size, const TOutput& out) {
    z_stream& s = FZ->s;
    size_t used = 0;
    while (used < size && !FIgnoreRest) {
        if (FStreamEnded) {
            // A further gzip member continues the body; anything else after the
            // end of the stream is ignored, as gzip itself does.
            if (FCoding == TContentCoding::Gzip && data[used] == 0x1f) {
                inflateReset(&s);
                FStreamEnded = false;
            } else {
                FIgnoreRest = true;
                break;
            }
        }
        // avail_in is a uInt, so input is handed to zlib in slices of at most 1 GiB.
        const size_t chunk = std::min<size_t>(size - used, 1u << 30);
        s.next_in = const_cast<unsigned char*>(data + used);
        s.avail_in = static_cast<uInt>(chunk);
        bool keepGoing = true;
        do {
            s.next_out = FOut.data();
            s.avail_out = static_cast<uInt>(FOut.size());
            const int rc = inflate(&s, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                throw ESockError("Corrupt compressed response body");
            const size_t produced = FOut.size() - s.avail_out;
            if (!Emit(reinterpret_cast<const char*>(FOut.data()), produced, out)) keepGoing = false;
            if (rc == Z_STREAM_END) {
                FStreamEnded = true;
                break;
            }
            // Z_BUF_ERROR with no output means zlib cannot progress on what it has.
            if (rc == Z_BUF_ERROR && produced == 0) break;  // needs more input
        } while (keepGoing && (s.avail_in > 0 || s.avail_out == 0));
        // Count only the bytes zlib consumed from this slice.
        used += chunk - s.avail_in;
        if (!keepGoing) return false;
        if (!FStreamEnded && s.avail_in > 0) throw ESockError("Corrupt compressed response body");
    }
    return true;
}

void TContentDecoder::Finish() {
    // An empty body is empty whatever its coding says.
    if (FCoding == TContentCoding::Identity || !FInputSeen) return;
    if (!FStreamEnded) throw ESockError("Compressed response body is truncated");
}

}  // namespace vex
