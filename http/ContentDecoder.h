// Decoding of a response body's Content-Encoding (gzip, deflate) with zlib,
// block by block as the body arrives, so that memory stays bounded whatever the
// compression ratio, and the decoded size is capped. Plain C++ without the
// socket, so that it can be tested and fuzzed alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vex {

enum class TContentCoding { Identity, Gzip, Deflate };

// The coding a body must be decoded with, from the Content-Encoding list of a
// response head ("identity" already left out): none is Identity, one "gzip",
// "x-gzip" or "deflate" is that coding. Raises ESockError "Unsupported
// Content-Encoding in response: <list>" for anything else (another coding, or
// two codings stacked).
TContentCoding ContentCodingOf(const std::vector<std::string>& codings);

class TContentDecoder {
public:
    // Receives each decoded block (at most 65,536 bytes); returns false to stop
    // decoding the rest of the current input.
    using TOutput = std::function<bool(const char* data, size_t size)>;

    // maxOutput: largest decoded body (-1: no bound); beyond it Feed raises
    // ESockError "Decoded response body larger than <n> bytes".
    TContentDecoder(TContentCoding coding, int64_t maxOutput);
    ~TContentDecoder();
    TContentDecoder(const TContentDecoder&) = delete;
    TContentDecoder& operator=(const TContentDecoder&) = delete;

    // Decodes the next bytes of the body. Raises ESockError "Corrupt
    // compressed response body" for data zlib rejects. Returns false when out
    // asked to stop.
    bool Feed(const char* data, size_t size, const TOutput& out);
    // The body has ended: raises ESockError "Compressed response body is
    // truncated" unless a whole compressed stream was decoded (or the body was
    // empty).
    void Finish();

    TContentCoding Coding() const { return FCoding; }
    int64_t Output() const { return FOutput; }

private:
    bool Emit(const char* data, size_t size, const TOutput& out);
    bool Inflate(const unsigned char* data, size_t size, const TOutput& out);

    TContentCoding FCoding;
    int64_t FMax;
    int64_t FOutput = 0;
    struct TZ;
    std::unique_ptr<TZ> FZ;
    std::string FPending;  // first bytes of a deflate body until its form is known
    bool FStarted = false;
    bool FInputSeen = false;
    bool FStreamEnded = false;  // the last stream ended; later bytes start a gzip member or are ignored
    bool FIgnoreRest = false;
    std::vector<unsigned char> FOut;
};

}  // namespace vex
