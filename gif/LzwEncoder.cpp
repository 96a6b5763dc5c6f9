#include "gif/LzwEncoder.h"

#include <algorithm>
#include <cstring>

#include "platform/Exceptions.h"

namespace vex {

namespace {
constexpr uint32_t kMaxCode = 4094;  // the table is restarted once this code is assigned
}

void TLzwBitPacker::PutLow12(const uint32_t* codes, size_t count) {
    uint64_t acc = FAcc;
    int bits = FBits;
    const int width = FWidth;
    uint8_t* out = FBuf.get() + FLen;
    // 32 bits at a time: with one width the branch follows a short period
    // (every 8 codes at 12 bits), which the branch predictor learns.
    for (size_t i = 0; i < count; ++i) {
        acc |= static_cast<uint64_t>(codes[i] & 0xFFF) << bits;
        bits += width;
        if (bits >= 32) {
            StoreBytes(out, acc);
            out += 4;
            acc >>= 32;
            bits -= 32;
        }
    }
    // The whole bytes of the rest, leaving fewer than 8 bits pending.
    StoreBytes(out, acc);
    out += bits >> 3;
    acc >>= bits & ~7;
    bits &= 7;
    FAcc = acc;
    FBits = bits;
    FLen = static_cast<size_t>(out - FBuf.get());
    if (FLen >= 255) EmitFullBlocks();
}

void TLzwBitPacker::EmitFullBlocks() {
    size_t at = 0;
    for (; FLen - at >= 255; at += 255) {
        FOut.push_back(255);
        FOut.insert(FOut.end(), FBuf.get() + at, FBuf.get() + at + 255);
    }
    FLen -= at;
    std::memmove(FBuf.get(), FBuf.get() + at, FLen);
}

void TLzwBitPacker::Flush() {
    if (FBits > 0) FBuf[FLen++] = static_cast<uint8_t>(FAcc);
    FAcc = 0;
    FBits = 0;
    EmitFullBlocks();
    if (FLen > 0) {
        FOut.push_back(static_cast<uint8_t>(FLen));
        FOut.insert(FOut.end(), FBuf.get(), FBuf.get() + FLen);
        FLen = 0;
    }
    FOut.push_back(0);
}

// One reset child table kept per thread for the next encoder (see FChild).
thread_local std::unique_ptr<uint16_t[]> tSpareChildTable;

TLzwEncoder::TLzwEncoder(std::vector<uint8_t>& out, int minCodeSize) : FPacker(out), FMinCodeSize(minCodeSize) {
    if (minCodeSize < 2 || minCodeSize > 8) throw EInvalidGraphicOperation("GIF image encoding error");
    FClearCode = 1u << minCodeSize;
    FEndCode = FClearCode + 1;
    FIndexMask = FClearCode - 1;
    FSlot.reset(new uint32_t[4096]);
    FMade.reset(new uint32_t[TLzwBitPacker::kMaxBatch]);
    FChild = std::move(tSpareChildTable);
    if (!FChild) {
        FChild.reset(new uint16_t[kChildEntries + 1]);  // the table and the sink
        for (size_t i = 0; i < kChildEntries; ++i) FChild[i] = static_cast<uint16_t>(i >> 12);
    }
    out.push_back(static_cast<uint8_t>(minCodeSize));
    ResetTable();
    FPacker.Put(FClearCode);
}

TLzwEncoder::~TLzwEncoder() {
    if (!FChild) return;
    ClearChildren();
    if (!tSpareChildTable) tSpareChildTable = std::move(FChild);
}

void TLzwEncoder::ClearChildren() {
    for (uint32_t code = FEndCode + 1; code < FNextCode; ++code) {
        const uint32_t slot = FSlot[code];
        FChild[slot] = static_cast<uint16_t>(slot >> 12);
    }
}

void TLzwEncoder::ResetTable() {
    FPacker.SetWidth(FMinCodeSize + 1);
    FCapacity = 1u << (FMinCodeSize + 1);
    FNextCode = FEndCode + 1;
    SetLimit();
}

void TLzwEncoder::SetLimit() { FLimit = std::min(FCapacity, kMaxCode); }

void TLzwEncoder::Add(const uint8_t* indices, size_t count) {
    if (count == 0 || FFinished) return;
    const uint8_t* p = indices;
    const uint8_t* const end = indices + count;
    if (!FHasCurrent) {
        FCurrent = *p++ & FIndexMask;
        FHasCurrent = true;
    }
    while (p != end) {
        if (FNextCode == FLimit) {
            p = AddAtLimit(p, end);
            continue;
        }
        // Each pixel assigns at most one code, so a stretch of as many pixels as
        // there are codes below the limit cannot reach it.
        const size_t n = std::min({static_cast<size_t>(end - p), size_t(FLimit - FNextCode), TLzwBitPacker::kMaxBatch});
        const size_t available = static_cast<size_t>(end - p);
        p = FIndexMask == 0xFF ? AddBelowLimit<false>(p, n, available) : AddBelowLimit<true>(p, n, available);
    }
}

template <bool kMasked>
const uint8_t* TLzwEncoder::AddBelowLimit(const uint8_t* p, size_t count, size_t available) {
    uint16_t* const child = FChild.get();
    uint32_t* const made = FMade.get();
    const uint32_t mask = FIndexMask;
    const uint32_t firstCode = FNextCode;
    size_t cur = FCurrent;
    size_t written = 0;
    // (With a code size of 8 every byte is an index.)
    auto index = [mask](uint8_t v) -> uint32_t { return kMasked ? v & mask : v; };
    // Without a branch on whether the string is known: a branch would be
    // mispredicted at the end of almost every string. The lookup gives the
    // next string's code either way. A new string is added: its slot (which
    // holds the matched code in its low bits) goes to the list of strings made
    // and its entry gets the next code; a known one stores to the sink instead
    // (storing the entry it read back to it would make the lookups after it
    // wait on that store).
    auto step = [&](size_t i) __attribute__((always_inline)) {
        const uint32_t pixel = index(p[i]);
        const uint32_t slot = (pixel << 12) | static_cast<uint32_t>(cur);
        // The lookup through the pixel's row, whose address does not depend on
        // the previous lookup: only the load itself is on the critical path.
        const uint16_t* row = child + (size_t(pixel) << 12);
        asm("" : "+r"(row));  // (keeps the compiler from reusing slot here)
        const size_t c = row[cur];
        const uint32_t isNew = c <= mask;
        made[written] = slot;
        written += isNew;
        const uint32_t target = slot ^ ((slot ^ kSink) & (isNew - 1u));
        child[target] = static_cast<uint16_t>(firstCode + written - 1);
        cur = c;
    };
    // The entry of a pixel pair a few pixels on is fetched ahead: it is the
    // one looked up if a new string starts there, and those miss the cache
    // most often (longer strings mostly follow recently used entries).
    constexpr size_t kAhead = 12;
    const size_t prefetched = std::min(count, available > kAhead + 1 ? available - kAhead - 1 : 0);
    size_t i = 0;
    for (; i < prefetched; ++i) {
        const uint8_t* q = p + i + kAhead;
        __builtin_prefetch(child + ((index(q[1]) << 12) | index(q[0])));
        step(i);
    }
    for (; i < count; ++i) step(i);
    // The members first, so that the entries made are cleared even if packing throws.
    std::memcpy(FSlot.get() + firstCode, made, written * sizeof(uint32_t));
    FCurrent = static_cast<uint32_t>(cur);
    FNextCode = firstCode + static_cast<uint32_t>(written);
    FPacker.PutLow12(made, written);
    return p + count;
}

const uint8_t* TLzwEncoder::AddAtLimit(const uint8_t* p, const uint8_t* end) {
    uint32_t cur = FCurrent;
    while (p != end) {
        const uint32_t pixel = *p++ & FIndexMask;
        const uint32_t slot = (pixel << 12) | cur;
        const uint32_t c = FChild[slot];
        if (c > FIndexMask) {
            cur = c;
            continue;
        }
        // Not in the table: write the matched string and add string + pixel.
        FPacker.Put(cur);
        const uint32_t code = FNextCode++;
        FChild[slot] = static_cast<uint16_t>(code);
        FSlot[code] = slot;
        FCurrent = pixel;
        if (code == FCapacity) {
            FCapacity <<= 1;
            FPacker.SetWidth(FPacker.Width() + 1);
            SetLimit();
            return p;
        }
        // Table full: write the pending pixel on its own and start over.
        FPacker.Put(pixel);
        FPacker.Put(FClearCode);
        ClearChildren();
        ++FResets;
        ResetTable();
        if (p == end) {
            FHasCurrent = false;
            return p;
        }
        FCurrent = *p++ & FIndexMask;
        return p;
    }
    FCurrent = cur;
    return p;
}

void TLzwEncoder::Finish() {
    if (FFinished) return;
    FFinished = true;
    if (FHasCurrent) FPacker.Put(FCurrent);
    FPacker.Put(FEndCode);
    FPacker.Flush();
}

std::vector<uint8_t> LzwEncode(const uint8_t* indices, size_t count, int minCodeSize) {
    std::vector<uint8_t> out;
    out.reserve(count / 2 + 64);
    TLzwEncoder enc(out, minCodeSize);
    enc.Add(indices, count);
    enc.Finish();
    return out;
}

}  // namespace vex
