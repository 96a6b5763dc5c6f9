#include "gif/LzwDecoder.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

// The fast loop is also built for BMI2 where the compiler can target it, unless
// the build asks for the generic loop only (so that its tests run that one).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(VEXAMO_LZW_GENERIC_ONLY)
#define VEXAMO_LZW_BMI2 1
#endif

namespace vex {

static_assert(std::endian::native == std::endian::little, "the 8-byte string chunks are stored in little-endian order");

namespace {

// Expands a string whose last chunk starts at offset o: each table entry holds
// the string's last (up to) 8 bytes, its prefix the chunk before and its second
// prefix the chunk before that. Entries are addressed by their byte offset in
// the table (code * 16). place(p, v) stores the chunk v that belongs at offset
// p, from the last chunk back.
//
// The chunks at o, o - 16, ... and those at o - 8, o - 24, ... are followed as
// two chains, so that the loads of one do not wait on the other's: a long
// string takes half as many dependent loads. The loop does not test whether
// one chunk is left at its end: the first chain's next chunk is stored at 0,
// then the second chain's last one again where it belongs, which is 0 when the
// chunks came out even (undoing that store) and 8 when not.
template <class TEntry, class TPlace>
[[gnu::always_inline]] inline void WalkChunks(size_t o, unsigned at, const uint8_t* table, TPlace place) {
    const auto entryAt = [table](unsigned a) -> const TEntry& { return *reinterpret_cast<const TEntry*>(table + a); };
    const TEntry* a = &entryAt(at);
    if (o == 0) {
        place(0, a->Suffix);
        return;
    }
    const TEntry* b = &entryAt(a->Prefix);
    const TEntry* lastB;
    ptrdiff_t p = static_cast<ptrdiff_t>(o);
    do {
        place(static_cast<size_t>(p), a->Suffix);
        place(static_cast<size_t>(p) - 8, b->Suffix);
        lastB = b;
        a = &entryAt(a->Prefix2);
        b = &entryAt(b->Prefix2);
        p -= 16;
    } while (p >= 8);
    place(0, a->Suffix);
    place(static_cast<size_t>(p + 8), lastB->Suffix);
}

// Writes such a string into dst. Every chunk is written whole, so dst needs
// room up to o + 8.
template <class TEntry>
[[gnu::always_inline]] inline void WriteChunks(uint8_t* dst, size_t o, unsigned at, const uint8_t* table) {
    WalkChunks<TEntry>(o, at, table, [dst](size_t p, uint64_t v) { std::memcpy(dst + p, &v, 8); });
}

}  // namespace

// The rows ReadRows writes: rows of width bytes, the first at first and each
// next one step bytes after the one before. Out is the output position in the
// current row; strings that end at or before Direct are expanded straight into
// it (the last 8-byte store spills up to 7 bytes past the string). Direct lies
// before End, so such a string never finishes the row.
//
// When the 8 bytes after a row's end lie inside the caller's rows (an earlier
// row of a bottom-up area or a later one of a top-down area, with row starts at
// least 8 bytes apart) or, for the row last in memory, in the spare bytes the
// caller allows past it, the row's last strings are expanded straight into it
// as well: Guard saves those bytes when the row starts and Release puts them
// back when it ends, so narrow rows need not end byte by byte.
struct TLzwDecoder::TRowCursor {
    TRowCursor(uint8_t* first, ptrdiff_t step, size_t width, size_t rows, size_t spare)
        : Row(first),
          Out(first),
          End(first + width),
          Direct(width >= 7 ? End - 7 : first),
          RowsLeft(rows),
          Rows(rows),
          Step(step),
          Width(width),
          MayGuard((step < 0 ? -static_cast<size_t>(step) : static_cast<size_t>(step)) >= std::max<size_t>(width, 8)),
          LastInMemoryGuarded(spare >= 8),
          // Narrow rows share their lines with the rows around them.
          PrefetchLines(width >= 64 ? std::min<size_t>((width + 127) / 64, 8) : 0) {}

    // Moves to the next row; false when there is none.
    bool Next() {
        if (RowsLeft == 1) return false;
        --RowsLeft;
        Row += Step;
        // The row after this one is written next: its first lines are asked for
        // now, so that they are on their way when the decode gets there (the
        // frames are fresh memory, seldom in the cache). A prefetch of an address
        // past the area is harmless.
        for (size_t i = 0; i < PrefetchLines; ++i) __builtin_prefetch(Row + Step + 64 * static_cast<ptrdiff_t>(i), 1);
        Out = Row;
        End = Row + Width;
        Direct = Width >= 7 ? End - 7 : Row;
        return true;
    }
    void Guard() {
        if (!MayGuard || (!LastInMemoryGuarded && (Step < 0 ? RowsLeft == Rows : RowsLeft == 1))) return;
        uint64_t tail;
        std::memcpy(&tail, End, 8);
        GuardWith(tail);
    }
    // The same with the tail's bytes saved by the caller, for a row Guard would
    // guard.
    void GuardWith(uint64_t tail) {
        Guarded = End;
        SavedTail = tail;
        Direct = End - 1;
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
    const bool LastInMemoryGuarded;  // the row last in memory may be guarded too
    const size_t PrefetchLines;      // lines of the following row asked for as a row starts
    uint8_t* Guarded = nullptr;      // the saved bytes' place, nullptr when none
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
        for (unsigned c = 0; c < FClear; ++c) FT->E[c] = Entry{c & 0xFFu, (c & 0xFFu) << 16, 0, 0};
        // The clear and end codes' entries claim 65536 bytes, more than any row
        // holds, so that the decode loop's fast path leaves them to its careful one.
        FT->E[FClear] = FT->E[FClear + 1] = Entry{0, 0xFFFFu, 0, 0};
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
// over length bytes (the terminator ends the data), to at most 63 bits, so that
// a later whole-word refill may shift by the count. False when fewer than width
// bits remain.
[[gnu::always_inline]] inline bool TLzwDecoder::RefillAcrossBlocks(const uint8_t*& in, const uint8_t*& blockEnd,
                                                                   uint64_t& bits, unsigned& bitCount, unsigned width) {
    while (bitCount < 56) {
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

// The state of a ReadRows call, kept where RunFast and the careful step both
// reach it. Codes are byte offsets into the table (code * 16), which index it
// without a multiplication; prefixes are stored that way too (at most 4095 * 16,
// which fits their 16 bits).
struct TLzwDecoder::TRun {
    TRowCursor Rows;
    const uint8_t* In;
    const uint8_t* BlockEnd;
    uint64_t Bits;
    unsigned BitCount;
    unsigned Width;
    // The low Width bits as a byte offset: (16 << Width) - 16. NextFree passing
    // it means the width grows (at width 12: that the table is full).
    size_t Mask;
    size_t NextFree;
    size_t Prev;
};

namespace {

// Appends one code to the table: the entry at nextFree becomes the string at
// prev plus the byte k. The length, the first byte and the prefixes are handled
// as one 8-byte word: within a chunk they are prev's, one byte longer; a string
// that starts a new chunk has prev's last chunk as its prefix and prev's prefix
// as its second one.
template <class TEntry>
[[gnu::always_inline]] inline void DefineEntry(uint8_t* table, size_t nextFree, size_t prev, uint64_t k) {
    static_assert(sizeof(TEntry) == 16 && offsetof(TEntry, LenFirst) == 8 && offsetof(TEntry, Prefix) == 12 &&
                  offsetof(TEntry, Prefix2) == 14);
    uint64_t pSuffix, pHigh;
    std::memcpy(&pSuffix, table + prev, 8);
    std::memcpy(&pHigh, table + prev + 8, 8);
    const uint64_t high = pHigh + 1;  // one byte longer, same first byte
    const unsigned inChunk = static_cast<unsigned>(high) & 7;
    const uint64_t suffix = (inChunk != 0 ? pSuffix : 0) | (k << (8 * inChunk));
    const uint64_t newHigh =
        inChunk != 0 ? high : (high & 0xFFFFFFFFu) | (static_cast<uint64_t>(prev) << 32) | ((pHigh >> 32) << 48);
    std::memcpy(table + nextFree, &suffix, 8);
    std::memcpy(table + nextFree + 8, &newHigh, 8);
}

// Counts the code just defined: the next one goes one slot on, and when that
// passes the mask the width grows, or, at 12 bits, the table is full and later
// codes define nothing (their writes go to slot 4096, scratch).
[[gnu::always_inline]] inline void Advance(size_t& nextFree, size_t& mask, unsigned& width) {
    nextFree += 16;
    if (nextFree > mask) [[unlikely]] {
        if (width < static_cast<unsigned>(TLzwDecoder::MaxCodeBits)) {
            ++width;
            mask = mask * 2 + 16;
        } else {
            nextFree = TLzwDecoder::TableSize * 16;
        }
    }
}

}  // namespace

// A long string that runs from the current row into the next one of a
// bottom-up area, expanded in place: each chunk goes to whichever row holds its
// first byte. The chunk holding the row's last byte spills the next row's first
// bytes into the row's guarded tail; they are put at the next row's start
// together with the start of the chunk after them, both read back from where
// the walk stored them whole (so the reads take the stored values as they are).
// Returns the next row's tail as it was before the walk, which may write into
// it (in a bottom-up area it holds the start of the current row, which the walk
// leaves alone as the string starts at least 8 bytes into the row); the caller
// guards the next row with it.
uint64_t TLzwDecoder::CrossRow(const TRowCursor& rows, uintptr_t out, size_t room, size_t lm1, unsigned at,
                               const uint8_t* table) {
    uint8_t* const nextRow = rows.Row + rows.Step;
    uint64_t nextTail;
    std::memcpy(&nextTail, nextRow + rows.Width, 8);
    const uintptr_t nextBase = reinterpret_cast<uintptr_t>(nextRow) - room;
    // The row is chosen without a branch: it changes once along the walk, at a
    // different chunk every time.
    const uintptr_t toNext = nextBase - out;
    WalkChunks<Entry>(lm1 & ~size_t{7}, at, table, [&](size_t o, uint64_t v) {
        const uintptr_t base = out + (toNext & (uintptr_t{0} - static_cast<uintptr_t>(o >= room)));
        std::memcpy(reinterpret_cast<uint8_t*>(base + o), &v, 8);
    });
    // k bytes of the chunk holding the row's last byte belong to the next row.
    const unsigned k = static_cast<unsigned>(-room) & 7u;
    if (k != 0) {
        uint64_t lastChunk, afterLast;
        std::memcpy(&lastChunk, reinterpret_cast<uint8_t*>(out + ((room - 1) & ~size_t{7})), 8);
        std::memcpy(&afterLast, nextRow + k, 8);
        const uint64_t head = (lastChunk >> (8 * (8 - k))) | (afterLast << (8 * k));
        std::memcpy(nextRow, &head, 8);
    }
    return nextTail;
}

// The loop over the common codes: a code of the table whose string fits the
// row. It looks at each code until it is sure and returns, leaving that code
// unread, on everything else: the end of the data (it refills across sub-block
// ends itself), a code beyond the one being defined, the clear and end codes
// (their entries claim 65536 bytes: no row holds that many, and in a longer row
// they are caught with the long strings), and a string reaching the end of a
// row that cannot be left on the spot.
//
// A short string (up to 8 bytes) that reaches the end of a guarded row is
// stored whole, its bytes past the row landing in the guarded tail; when a
// guarded row follows that holds those bytes, the loop moves on to it, taking
// them along to its start. A long string that runs into such a row is
// expanded into both rows in place in a bottom-up area (CrossRow), and else
// built aside and cut between the two rows.
[[gnu::always_inline]] inline void TLzwDecoder::RunFastLoop(TRun& run) {
    uint8_t* const table = reinterpret_cast<uint8_t*>(FT->E);
    const size_t clear = FClear * 16;
    TRowCursor& rows = run.Rows;
    const uint8_t* in = run.In;
    const uint8_t* blockEnd = run.BlockEnd;
    uint64_t bits = run.Bits;
    unsigned bitCount = run.BitCount;
    unsigned width = run.Width;
    size_t mask = run.Mask;
    size_t nextFree = run.NextFree;
    size_t prev = run.Prev;
    uintptr_t out = reinterpret_cast<uintptr_t>(rows.Out);
    uintptr_t direct = reinterpret_cast<uintptr_t>(rows.Direct);
    // Rows the loop may still move on to by itself: both the row left and the
    // one entered must be guarded.
    size_t moves = 0;
    if (rows.Guarded) moves = rows.RowsLeft - (rows.Step < 0 || rows.LastInMemoryGuarded ? 1 : 2);
    // Ends the row and moves on to the next, guarding it (with its tail's bytes
    // as saved earlier, when given); returns the new output position.
    const auto moveRow = [&](const uint64_t* savedTail = nullptr) {
        rows.Release();
        rows.Next();
        if (savedTail)
            rows.GuardWith(*savedTail);
        else
            rows.Guard();
        direct = reinterpret_cast<uintptr_t>(rows.Direct);
        --moves;
        return reinterpret_cast<uintptr_t>(rows.Row);
    };

    // Branch-free refill: loads 8 bytes and keeps as many whole bytes as fit
    // (bitCount stays below 64). Needs 8 readable bytes at in.
    const auto refill = [&] {
        uint64_t v;
        std::memcpy(&v, in, 8);
        bits |= v << bitCount;
        in += (63 - bitCount) >> 3;
        bitCount |= 56;
    };

    for (;;) {
        if (bitCount < width) {
            if (blockEnd - in >= 8) [[likely]] {
                refill();
            } else if (!RefillAcrossBlocks(in, blockEnd, bits, bitCount, width)) {
                break;  // the data ends here: the careful step says how
            }
        }
        const size_t code = (static_cast<size_t>(bits) << 4) & mask;
        if (code >= nextFree) [[unlikely]] {
            if (code != nextFree) break;
            // The code being defined: its string is the previous one plus its own
            // first byte. Defining it now is undone by nothing, should the loop
            // leave this code to the careful step (which defines it the same way).
            uint32_t prevLenFirst;
            std::memcpy(&prevLenFirst, table + prev + 8, 4);
            DefineEntry<Entry>(table, nextFree, prev, prevLenFirst >> 16);
        }
        // The length and the first byte, each loaded on its own (LenFirst's low
        // half and its third byte).
        uint16_t lm1Bits;
        std::memcpy(&lm1Bits, table + code + 8, 2);
        const size_t lm1 = lm1Bits;
        const uint64_t first = table[code + 10];
        // Output positions as integers: the clear and end codes' length may
        // point far past the rows.
        const uintptr_t next = out + lm1 + 1;
        if (lm1 < 8) [[likely]] {
            if (next > direct) [[unlikely]] {
                // (In an unguarded row, where moves is 0, over may wrap.)
                const size_t over = next - reinterpret_cast<uintptr_t>(rows.End);
                if (moves == 0 || over >= rows.Width) break;
                std::memcpy(reinterpret_cast<uint8_t*>(out), table + code, 8);
                // The string reaches the row's end: it is stored whole, the bytes
                // past the end landing in the guarded tail, from where they are
                // carried over to the next row. (The bytes after them are
                // rewritten by the next strings, or cleared as the spill of a
                // decode that ends there, or, past a narrow row, put back when
                // the row ends.)
                uint64_t carried;
                std::memcpy(&carried, rows.End, 8);
                out = moveRow();
                if (over != 0) std::memcpy(reinterpret_cast<uint8_t*>(out), &carried, 8);
                out += over;
            } else {
                std::memcpy(reinterpret_cast<uint8_t*>(out), table + code, 8);
                out = next;
            }
        } else {
            if (code - clear < 32) break;
            const size_t len = lm1 + 1;
            if (next <= direct) [[likely]] {
                WriteChunks<Entry>(reinterpret_cast<uint8_t*>(out), lm1 & ~size_t{7}, static_cast<unsigned>(code),
                                   table);
                out = next;
            } else {
                const size_t room = reinterpret_cast<uintptr_t>(rows.End) - out;
                if (moves == 0 || len - room >= rows.Width) break;
                if (rows.Step < 0 && out - reinterpret_cast<uintptr_t>(rows.Row) >= 8) {
                    const uint64_t nextTail = CrossRow(rows, out, room, lm1, static_cast<unsigned>(code), table);
                    out = moveRow(&nextTail);
                } else {
                    // Built aside, then cut between this row and the next, 8 bytes
                    // per step: the last one spills into the row's guarded tail
                    // (FPending has room for the bytes read past the string).
                    WriteChunks<Entry>(FPending, lm1 & ~size_t{7}, static_cast<unsigned>(code), table);
                    const auto copy = [](uintptr_t to, const uint8_t* from, size_t n) {
                        for (size_t i = 0; i < n; i += 8) std::memcpy(reinterpret_cast<uint8_t*>(to) + i, from + i, 8);
                    };
                    copy(out, FPending, room);
                    out = moveRow();
                    copy(out, FPending + room, len - room);
                }
                out += len - room;
            }
            // A long string takes long enough for a refill to cost nothing
            // here: the test for bits at the top then holds for the next few
            // codes, which leaves it taken less often and more predictably
            // (taken at every few codes among strings of mixed lengths, it was
            // mispredicted often).
            if (blockEnd - in >= 8) [[likely]]
                refill();
        }
        bits >>= width;
        bitCount -= width;
        DefineEntry<Entry>(table, nextFree, prev, first);
        prev = code;
        Advance(nextFree, mask, width);
    }
    rows.Out = reinterpret_cast<uint8_t*>(out);
    run.In = in;
    run.BlockEnd = blockEnd;
    run.Bits = bits;
    run.BitCount = bitCount;
    run.Width = width;
    run.Mask = mask;
    run.NextFree = nextFree;
    run.Prev = prev;
}

[[gnu::noinline]] void TLzwDecoder::RunFast(TRun& run) {
    RunFastLoop(run);
}

#if defined(VEXAMO_LZW_BMI2)
// With BMI2 the loop's shifts by a variable count (of the bit buffer by the code
// width, of a refill by the bit count, of a table entry's new byte into place)
// take one instruction each and leave the count register free: on strings of
// one or two bytes, where the loop runs out of instructions rather than out of
// data, that is about 10% faster.
[[gnu::noinline]] __attribute__((target("bmi2"))) void TLzwDecoder::RunFastBmi2(TRun& run) {
    RunFastLoop(run);
}

namespace {

bool HasBmi2() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("bmi2"));
    return has;
}

}  // namespace
#endif

size_t TLzwDecoder::ReadRows(uint8_t* firstRow, ptrdiff_t rowStep, size_t rowWidth, size_t rows, size_t spare) {
    if (rowWidth == 0 || rows == 0) return 0;
    TRun run{TRowCursor(firstRow, rowStep, rowWidth, rows, spare),
             FIn,
             FBlockEnd,
             FBits,
             FBitCount,
             FWidth,
             (size_t{16} << FWidth) - 16,
             size_t{FNextFree} * 16,
             size_t{FPrev} * 16};
    TRowCursor& rowsOut = run.Rows;
    while (FPendingPos < FPendingEnd) {
        DrainPending(rowsOut);
        if (rowsOut.Out == rowsOut.End && !rowsOut.Next()) return rows * rowWidth;
    }
    if (FStatus != TLzwStatus::Running) return rowsOut.Written();
    rowsOut.Guard();

    uint8_t* const table = reinterpret_cast<uint8_t*>(FT->E);
    const auto entryAt = [table](size_t at) -> Entry& { return *reinterpret_cast<Entry*>(table + at); };
    const size_t clear = size_t{FClear} * 16;
    // NextFree right after a clear code (and at the start): the end code's slot.
    // The code that follows defines nothing, as there is no previous string.
    const size_t fresh = clear + 16;
    TLzwStatus status = TLzwStatus::Running;
    // Moves on to the next row that is not filled by the rest of a string cut
    // at a row end; false when there is none.
    const auto nextRow = [&]() -> bool {
        do {
            rowsOut.Release();
            if (!rowsOut.Next()) return false;
            rowsOut.Guard();
            if (FPendingPos < FPendingEnd) DrainPending(rowsOut);
        } while (rowsOut.Out == rowsOut.End);
        return true;
    };

    for (;;) {
        if (run.NextFree != fresh) {
#if defined(VEXAMO_LZW_BMI2)
            if (HasBmi2())
                RunFastBmi2(run);
            else
#endif
                RunFast(run);
        }

        // ---- careful step: one code, with every check
        if (rowsOut.Out == rowsOut.End && !nextRow()) break;
        if (run.BitCount < run.Width && !RefillAcrossBlocks(run.In, run.BlockEnd, run.Bits, run.BitCount, run.Width)) {
            status = TLzwStatus::Exhausted;
            break;
        }
        const size_t code = (static_cast<size_t>(run.Bits) << 4) & run.Mask;
        run.Bits >>= run.Width;
        run.BitCount -= run.Width;

        if (code - clear < 32) {  // clear or end code
            if (code == clear) {
                run.Width = FMinCodeSize + 1;
                run.Mask = (size_t{16} << run.Width) - 16;
                run.NextFree = fresh;
                continue;
            }
            status = TLzwStatus::EndCode;
            break;
        }
        if (run.NextFree == fresh) {
            // The first code after a clear: a literal (the end code's slot is
            // NextFree, so anything above the literals is not defined yet).
            if (code > clear) {
                status = TLzwStatus::BadCode;
                break;
            }
        } else if (code <= run.NextFree) {
            // code == NextFree: the string is the previous one plus its own first byte.
            DefineEntry<Entry>(table, run.NextFree, run.Prev,
                               entryAt(code < run.NextFree ? code : run.Prev).LenFirst >> 16);
        } else {
            // Beyond the table, or a table code with nothing defined yet.
            status = TLzwStatus::BadCode;
            break;
        }
        Advance(run.NextFree, run.Mask, run.Width);
        run.Prev = code;

        // Expand the string, 8 bytes per step from its last chunk back.
        uint8_t* const out = rowsOut.Out;
        const unsigned lm1 = entryAt(code).LenFirst & 0xFFFFu;
        const size_t len = static_cast<size_t>(lm1) + 1;
        if (static_cast<ptrdiff_t>(lm1) < rowsOut.Direct - out) {
            WriteChunks<Entry>(out, lm1 & ~7u, static_cast<unsigned>(code), table);
            rowsOut.Out += len;
        } else if (len <= static_cast<size_t>(rowsOut.End - out)) {
            // Near the end of the row: the last chunk byte by byte, so that nothing
            // spills past the row, the others whole.
            const size_t o = lm1 & ~7u;
            uint64_t v = entryAt(code).Suffix;
            for (size_t i = o; i < len; ++i, v >>= 8) out[i] = static_cast<uint8_t>(v);
            if (o != 0) WriteChunks<Entry>(out, o - 8, entryAt(code).Prefix, table);
            rowsOut.Out += len;
        } else {
            // Longer than the rest of the row: what fits now, the rest to the next
            // rows, or to the next call.
            WriteChunks<Entry>(FPending, lm1 & ~7u, static_cast<unsigned>(code), table);
            FPendingPos = 0;
            FPendingEnd = len;
            DrainPending(rowsOut);
        }
        if (rowsOut.Out == rowsOut.End && !nextRow()) break;
    }

    rowsOut.Release();
    FIn = run.In;
    FBlockEnd = run.BlockEnd;
    FBits = run.Bits;
    FBitCount = run.BitCount;
    FWidth = run.Width;
    FNextFree = static_cast<unsigned>(run.NextFree / 16);
    FPrev = static_cast<unsigned>(run.Prev / 16);
    FStatus = status;
    // A direct expansion may have spilled up to 7 bytes past the last index of
    // the row; when the decode has ended those bytes will not be overwritten, so
    // clear them.
    if (FStatus != TLzwStatus::Running && rowsOut.Out < rowsOut.End)
        std::memset(rowsOut.Out, 0, std::min<size_t>(7, static_cast<size_t>(rowsOut.End - rowsOut.Out)));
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
