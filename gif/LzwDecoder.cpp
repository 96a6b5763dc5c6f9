#include "gif/LzwDecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vex {

static_assert(std::endian::native == std::endian::little, "the 8-byte string chunks are stored in little-endian order");

namespace {

// Writes a string whose last chunk starts at offset o of dst: each table entry
// holds the string's last (up to) 8 bytes, and its prefix the chunk before.
// Entries are addressed by their byte offset in the table (code * 16).
// Every chunk is written whole, so dst needs room up to o + 8.
template <class TEntry>
[[gnu::always_inline]] inline void WriteChunks(uint8_t* dst, size_t o, unsigned at, const uint8_t* table) {
    for (;;) {
        const TEntry& entry = *reinterpret_cast<const TEntry*>(table + at);
        std::memcpy(dst + o, &entry.Suffix, 8);
        if (o == 0) break;
        o -= 8;
        at = entry.Prefix;
    }
}

}  // namespace

// The rows ReadRows writes: rows of width bytes, the first at first and each
// next one step bytes after the one before. Out is the output position in the
// current row; strings that end before Direct are expanded straight into it
// (the last 8-byte store spills up to 7 bytes past the string).
//
// When the 8 bytes after a row's end lie inside the caller's rows (an earlier
// row of a bottom-up area or a later one of a top-down area, with row starts at
// least 8 bytes apart), the row's last strings are expanded straight into it as
// well: Guard saves those bytes when the row starts and Release puts them back
// when it ends, so narrow rows need not end byte by byte.
struct TLzwDecoder::TRowCursor {
    TRowCursor(uint8_t* first, ptrdiff_t step, size_t width, size_t rows)
        : Row(first),
          Out(first),
          End(first + width),
          Direct(width >= 7 ? End - 7 : first),
          RowsLeft(rows),
          Rows(rows),
          Step(step),
          Width(width),
          MayGuard((step < 0 ? -static_cast<size_t>(step) : static_cast<size_t>(step)) >= std::max<size_t>(width, 8)) {}

    // Moves to the next row; false when there is none.
    bool Next() {
        if (RowsLeft == 1) return false;
        --RowsLeft;
        Row += Step;
        Out = Row;
        End = Row + Width;
        Direct = Width >= 7 ? End - 7 : Row;
        return true;
    }
    void Guard() {
        if (!MayGuard || (Step < 0 ? RowsLeft == Rows : RowsLeft == 1)) return;
        Guarded = End;
        std::memcpy(&SavedTail, Guarded, 8);
        Direct = End;
    }
    void Release() {
        if (!Guarded) return;
        std::memcpy(Guarded, &SavedTail, 8);
        Guarded = nullptr;
    }
    // Indices written so far.
    size_t Written() const { return (Rows - RowsLeft) * Width + static_cast<size_t>(Out - Row); }

    uint8_t* Row;
    uint8_t* Out;
    uint8_t* End;
    uint8_t* Direct;
    size_t RowsLeft;  // including the current one
    const size_t Rows;
    const ptrdiff_t Step;
    const size_t Width;
    const bool MayGuard;
    uint8_t* Guarded = nullptr;  // the saved bytes' place, nullptr when none
    uint64_t SavedTail = 0;
};

TLzwDecoder::TLzwDecoder() : FT(std::make_unique_for_overwrite<Tables>()) {}
TLzwDecoder::~TLzwDecoder() = default;

void TLzwDecoder::Start(int minCodeSize, const uint8_t* data, size_t size) {
    Begin(minCodeSize, data, size, false);
}

void TLzwDecoder::StartSubBlocks(int minCodeSize, const uint8_t* data, size_t size) {
    Begin(minCodeSize, data, size, true);
}

void TLzwDecoder::Begin(int minCodeSize, const uint8_t* data, size_t size, bool subBlocks) {
    FMinCodeSize = static_cast<unsigned>(std::clamp(minCodeSize, 1, MaxCodeBits - 1));
    FClear = 1u << FMinCodeSize;
    FEnd = FClear + 1;
    FData = data;
    FSize = data ? size : 0;
    FIn = FData;
    FDataEnd = FData + FSize;
    FSubBlocks = subBlocks;
    // Bare codes are one block; sub-blocks start with a length byte.
    FBlockEnd = subBlocks ? FData : FDataEnd;
    FBits = 0;
    FBitCount = 0;
    FPendingPos = FPendingEnd = 0;
    FStatus = TLzwStatus::Running;
    // Single-byte strings for the literal codes; no decode changes them, so they
    // stay valid for the next decode with the same code size.
    if (FLiteralCodeSize != FMinCodeSize) {
        for (unsigned c = 0; c < FClear; ++c) FT->E[c] = Entry{c & 0xFFu, (c & 0xFFu) << 16, 0};
        FLiteralCodeSize = FMinCodeSize;
    }
    FWidth = FMinCodeSize + 1;
    FNextFree = FEnd;
    FPrev = 0;
}

size_t TLzwDecoder::Consumed() const {
    return static_cast<size_t>(FIn - FData);
}

size_t TLzwDecoder::Read(uint8_t* dst, size_t count) {
    return ReadRows(dst, 0, count, 1);
}

// Refills the bit buffer byte by byte near the end of a sub-block, stepping
// over length bytes (the terminator ends the data). False when fewer than width
// bits remain.
[[gnu::always_inline]] inline bool TLzwDecoder::RefillAcrossBlocks(const uint8_t*& in, const uint8_t*& blockEnd,
                                                                   uint64_t& bits, unsigned& bitCount, unsigned width) {
    while (bitCount <= 56) {
        if (in == blockEnd) {
            if (!FSubBlocks || in == FDataEnd) break;
            const size_t len = *in++;
            if (len == 0) {
                FDataEnd = in;
                blockEnd = in;
                break;
            }
            blockEnd = in + std::min(len, static_cast<size_t>(FDataEnd - in));
            continue;
        }
        bits |= static_cast<uint64_t>(*in++) << bitCount;
        bitCount += 8;
    }
    return bitCount >= width;
}

// Serves what fits in the row of a string cut at a row end.
[[gnu::always_inline]] inline void TLzwDecoder::DrainPending(TRowCursor& rows) {
    const size_t n = std::min(static_cast<size_t>(rows.End - rows.Out), FPendingEnd - FPendingPos);
    std::memcpy(rows.Out, FPending + FPendingPos, n);
    FPendingPos += n;
    rows.Out += n;
}

size_t TLzwDecoder::ReadRows(uint8_t* firstRow, ptrdiff_t rowStep, size_t rowWidth, size_t rows) {
    if (rowWidth == 0 || rows == 0) return 0;
    TRowCursor rowsOut(firstRow, rowStep, rowWidth, rows);
    // The loop works on the cursor's fields by these names.
    uint8_t*& out = rowsOut.Out;
    uint8_t*& outEnd = rowsOut.End;
    uint8_t*& outDirect = rowsOut.Direct;
    const auto drainPending = [&]() { DrainPending(rowsOut); };
    while (FPendingPos < FPendingEnd) {
        drainPending();
        if (out == outEnd && !rowsOut.Next()) return rows * rowWidth;
    }
    if (FStatus != TLzwStatus::Running) return rowsOut.Written();
    rowsOut.Guard();

    // The decode loop below stays one function on purpose: the whole state lives
    // in locals (stores through the rows may alias anything, so members would be
    // reloaded after every string). Only the row cursor and the refill across
    // sub-blocks are helpers (inlined, the cursor a local too, the refill taking
    // the locals by reference); moving the row-end expansion out as well costs
    // about 3% more instructions per pixel.
    // Codes are handled as byte offsets into the table (code * 16), which index
    // it without a multiplication; prefixes are stored that way too (at most
    // 4095 * 16, which fits their 16 bits).
    static_assert(sizeof(Entry) == 16, "one 16-byte record per code");
    uint8_t* const table = reinterpret_cast<uint8_t*>(FT->E);
    const auto entryAt = [table](unsigned at) -> Entry& { return *reinterpret_cast<Entry*>(table + at); };
    const uint8_t* in = FIn;
    const uint8_t* blockEnd = FBlockEnd;
    uint64_t bits = FBits;
    unsigned bitCount = FBitCount;
    unsigned width = FWidth;
    // The next free code at which the width grows (at width 12: the end of the
    // table, where nextFree stays).
    unsigned growAt = 16u << width;
    unsigned nextFree = FNextFree * 16;
    unsigned prev = FPrev * 16;
    const unsigned clear = FClear * 16;
    TLzwStatus status = TLzwStatus::Running;

    for (;;) {
        if (out == outEnd) [[unlikely]] {
            rowsOut.Release();
            if (!rowsOut.Next()) break;
            rowsOut.Guard();
            if (FPendingPos < FPendingEnd) {  // a string longer than the rows before
                drainPending();
                continue;
            }
        }
        // ---- next code
        if (bitCount < width) {
            if (blockEnd - in >= 8) [[likely]] {
                // Branch-free refill: load 8 bytes, keep as many whole bytes as fit.
                uint64_t v;
                std::memcpy(&v, in, 8);
                bits |= v << bitCount;
                in += (63 - bitCount) >> 3;
                bitCount |= 56;
            } else if (!RefillAcrossBlocks(in, blockEnd, bits, bitCount, width)) {
                status = TLzwStatus::Exhausted;
                break;
            }
        }
        const unsigned code = (static_cast<unsigned>(bits) << 4) & (growAt - 16);
        bits >>= width;
        bitCount -= width;

        // Every code defines the next table entry from the previous string plus
        // the first byte of this one. Right after a clear the slot is the end
        // code's and the entry is not kept; with a full table it is slot 4096,
        // scratch, and nextFree does not advance.
        const auto define = [&](unsigned k) {  // k: byte appended to the previous string
            const Entry& p = entryAt(prev);
            Entry& n = entryAt(nextFree);
            const uint32_t lenFirst = p.LenFirst + 1u;  // one byte longer, same first byte
            const unsigned inChunk = lenFirst & 7;
            n.LenFirst = lenFirst;
            n.Suffix = (inChunk ? p.Suffix : 0) | (static_cast<uint64_t>(k) << (8 * inChunk));
            n.Prefix = inChunk ? p.Prefix : static_cast<uint16_t>(prev);
            nextFree += 16;
            if (nextFree >= growAt) [[unlikely]] {
                if (width < static_cast<unsigned>(MaxCodeBits)) {
                    ++width;
                    growAt <<= 1;
                } else {
                    nextFree = TableSize * 16;  // full: later codes define nothing
                }
            }
        };
        if (code - clear < 32) [[unlikely]] {  // clear or end code
            if (code == clear) {
                width = FMinCodeSize + 1;
                growAt = 16u << width;
                nextFree = clear + 16;
                continue;
            }
            status = TLzwStatus::EndCode;
            break;
        }
        if (code < nextFree) [[likely]] {
            define(entryAt(code).LenFirst >> 16);
        } else if (code == nextFree) {
            // Never the first code after a clear: then nextFree is the end code.
            define(entryAt(prev).LenFirst >> 16);  // the string is previous + its own first byte
        } else {
            // Beyond the table, or a table code with nothing defined yet.
            status = TLzwStatus::BadCode;
            break;
        }
        prev = code;

        // ---- expand the string, 8 bytes per step from its last chunk back
        const unsigned lm1 = entryAt(code).LenFirst & 0xFFFFu;
        const size_t len = static_cast<size_t>(lm1) + 1;
        if (out + len <= outDirect) [[likely]] {
            if (lm1 < 8) [[likely]] {
                std::memcpy(out, &entryAt(code).Suffix, 8);
            } else {
                WriteChunks<Entry>(out, lm1 & ~7u, code, table);
            }
            out += len;
        } else if (out + len <= outEnd) {
            // Near the end of the row: the last chunk byte by byte, so that nothing
            // spills past the row, the others whole.
            const size_t o = lm1 & ~7u;
            uint64_t v = entryAt(code).Suffix;
            for (size_t i = o; i < len; ++i, v >>= 8) out[i] = static_cast<uint8_t>(v);
            if (o != 0) WriteChunks<Entry>(out, o - 8, entryAt(code).Prefix, table);
            out += len;
        } else {
            WriteChunks<Entry>(FPending, lm1 & ~7u, code, table);
            FPendingPos = 0;
            FPendingEnd = len;
            drainPending();  // the rest goes to the next row, or to the next call
        }
    }

    rowsOut.Release();
    FIn = in;
    FBlockEnd = blockEnd;
    FBits = bits;
    FBitCount = bitCount;
    FWidth = width;
    FNextFree = nextFree / 16;
    FPrev = prev / 16;
    FStatus = status;
    // A direct expansion may have spilled up to 7 bytes past the last index of
    // the row; when the decode has ended those bytes will not be overwritten, so
    // clear them.
    if (FStatus != TLzwStatus::Running && out < outEnd)
        std::memset(out, 0, std::min<size_t>(7, static_cast<size_t>(outEnd - out)));
    return rowsOut.Written();
}

std::vector<uint8_t> DeframeSubBlocks(const uint8_t* data, size_t size, bool* truncated) {
    std::vector<uint8_t> out;
    out.reserve(size);
    size_t pos = 0;
    if (truncated) *truncated = false;
    while (pos < size) {
        size_t len = data[pos++];
        if (len == 0) break;
        size_t avail = std::min(len, size - pos);
        out.insert(out.end(), data + pos, data + pos + avail);
        pos += avail;
        if (avail < len) {
            if (truncated) *truncated = true;
            break;
        }
    }
    return out;
}

}  // namespace vex
