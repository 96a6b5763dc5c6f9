// GIF-flavoured LZW decompression on its own: bytes in, palette indices out, no
// I/O and no knowledge of frames. The input is either bare packed codes (Start)
// or the data sub-blocks of a frame, read where they lie (StartSubBlocks); the
// caller pulls indices in pieces of any size with Read. One decoder can serve
// any number of decodes: its tables are set up once, and each decode only
// rewrites the literal codes when the code size differs from the last one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vex {

// How a decode ended (or why it is still running).
enum class TLzwStatus : uint8_t {
    Running,    // more indices may follow
    EndCode,    // the end-of-information code was read
    Exhausted,  // the input ran out before the end code
    BadCode,    // a code beyond the next free table slot: the stream is damaged
};

class TLzwDecoder {
public:
    static constexpr int MaxCodeBits = 12;
    static constexpr int TableSize = 1 << MaxCodeBits;

    TLzwDecoder();
    ~TLzwDecoder();
    TLzwDecoder(const TLzwDecoder&) = delete;
    TLzwDecoder& operator=(const TLzwDecoder&) = delete;

    // Starts a decode of size bytes of packed codes (least significant bit
    // first). minCodeSize is the GIF minimum code size, 1..11; the caller
    // validates it. The data must stay valid while Read is called.
    void Start(int minCodeSize, const uint8_t* data, size_t size);
    // The same over data sub-blocks (length byte, then that many bytes) up to a
    // zero length or the end of data; a sub-block cut short by the end of data
    // contributes the bytes that are present.
    void StartSubBlocks(int minCodeSize, const uint8_t* data, size_t size);

    // Writes up to count indices to dst and returns how many were written. Fewer
    // than count only when the decode has ended (Status() is not Running); up to
    // 7 bytes of the unwritten tail of dst are then set to 0, the rest is left
    // untouched (callers hand in zeroed buffers).
    size_t Read(uint8_t* dst, size_t count);
    // The same into rows rows of width indices each, the first at firstRow and
    // each next one rowStep bytes after the one before (negative for bottom-up
    // images): strings run on from one row into the next without returning.
    // Returns the indices written, rows × width unless the decode has ended; the
    // spill rule of Read applies to the row the decode ended in. spare is the
    // number of bytes past the end of the row that lies last in memory that the
    // decode may write while it runs (it puts them back): with 8 or more that
    // row's last strings, too, are stored whole.
    size_t ReadRows(uint8_t* firstRow, ptrdiff_t rowStep, size_t width, size_t rows, size_t spare = 0);

    TLzwStatus Status() const { return FStatus; }
    // Input bytes consumed so far (for progress), at most the size given to Start
    // (with sub-blocks: including the length bytes passed).
    size_t Consumed() const;
    size_t InputSize() const { return FSize; }

private:
    void Begin(int minCodeSize, const uint8_t* data, size_t size, bool subBlocks);
    // ReadRows' rows and its handing out of a string cut at a row end (see
    // LzwDecoder.cpp).
    struct TRowCursor;
    void DrainPending(TRowCursor& rows);
    // ReadRows' decode state, and its loop over the common codes (see
    // LzwDecoder.cpp).
    struct TRun;
    void RunFast(TRun& run);
    // The same loop built for processors with BMI2, chosen at run time.
    void RunFastBmi2(TRun& run);
    void RunFastLoop(TRun& run);
    // RunFast's expansion of a long string that runs on into the next row.
    static uint64_t CrossRow(const TRowCursor& rows, uintptr_t out, size_t room, size_t lm1, unsigned at,
                             const uint8_t* table);
    // ReadRows' refill near the end of a sub-block (see LzwDecoder.cpp).
    bool RefillAcrossBlocks(const uint8_t*& in, const uint8_t*& blockEnd, uint64_t& bits, unsigned& bitCount,
                            unsigned width);

    // Per-code string description. A string is stored as a chain of 8-byte
    // chunks: Suffix holds the last 1..8 bytes (those at offsets (len-1) & ~7
    // up to len-1) and Prefix names the code holding the string's first
    // (len-1) & ~7 bytes, as that code's byte offset in the table (code * 16),
    // so expanding a code copies 8 bytes per step. One 16-byte record per code
    // keeps a lookup to one cache line.
    // LenFirst holds the string's length - 1 in its low 16 bits and its first
    // byte above them, so that one addition makes the entry one byte longer.
    // With Prefix2 a long string is expanded along two chains at once, the
    // chunks at even and at odd steps from its end.
    struct Entry {
        uint64_t Suffix;
        uint32_t LenFirst;
        uint16_t Prefix;
        uint16_t Prefix2;  // Prefix's own prefix: the chunk two back
    };
    struct Tables {
        Entry E[TableSize + 1];  // the last one takes the writes made while the table is full
    };
    // Not zeroed: a decode reads only the literal codes, the clear and end
    // codes' entries, and the entries it wrote.
    std::unique_ptr<Tables> FT;
    unsigned FLiteralCodeSize = 0;  // code size the literal entries are set up for, 0 none

    const uint8_t* FData = nullptr;
    size_t FSize = 0;
    const uint8_t* FIn = nullptr;        // next input byte
    const uint8_t* FBlockEnd = nullptr;  // end of the bytes readable without a length byte
    const uint8_t* FDataEnd = nullptr;   // end of the input (moves to the terminator)
    bool FSubBlocks = false;
    uint64_t FBits = 0;
    unsigned FBitCount = 0;

    unsigned FMinCodeSize = 8;
    unsigned FClear = 256;
    unsigned FEnd = 257;
    // Right after a clear code (and at the start) FNextFree is the end code's
    // slot: the first code defines nothing (there is no previous string), and
    // only the codes after it define strings.
    unsigned FNextFree = 258;
    unsigned FWidth = 9;
    unsigned FPrev = 0;
    TLzwStatus FStatus = TLzwStatus::EndCode;

    // A string that did not fit in the caller's buffer, served first by Read;
    // also where the fast loop builds a string it cuts between two rows.
    uint8_t FPending[TableSize + 8];
    size_t FPendingPos = 0;
    size_t FPendingEnd = 0;
};

// Joins the data sub-blocks (length byte, then that many bytes, up to a zero
// length) starting at data into one contiguous byte string. Stops at the
// terminator or at the end of data; a sub-block cut short by the end of data
// contributes the bytes that are present and sets truncated.
std::vector<uint8_t> DeframeSubBlocks(const uint8_t* data, size_t size, bool* truncated = nullptr);

}  // namespace vex
