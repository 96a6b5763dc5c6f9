#include "gif/LzwEncoder.h"

#include <cstring>

#include "platform/Exceptions.h"

namespace vex {

namespace {
constexpr uint32_t kMaxCode = 4094;  // the table is restarted once this code is assigned
}

void TLzwBitPacker::EmitFullBlock()
{
    FOut.push_back(255);
    FOut.insert(FOut.end(), FBlock, FBlock + 255);
    FBlockLen -= 255;
    std::memmove(FBlock, FBlock + 255, static_cast<size_t>(FBlockLen));
}

void TLzwBitPacker::Flush()
{
    while (FBits > 0) {
        FBlock[FBlockLen++] = static_cast<uint8_t>(FAcc);
        FAcc >>= 8;
        FBits = FBits > 8 ? FBits - 8 : 0;
    }
    FAcc = 0;
    if (FBlockLen >= 255) EmitFullBlock();
    if (FBlockLen > 0) {
        FOut.push_back(static_cast<uint8_t>(FBlockLen));
        FOut.insert(FOut.end(), FBlock, FBlock + FBlockLen);
        FBlockLen = 0;
    }
    FOut.push_back(0);
}

// One zeroed child table kept per thread for the next encoder (see FChild).
thread_local std::unique_ptr<uint16_t[]> tSpareChildTable;

TLzwEncoder::TLzwEncoder(std::vector<uint8_t>& out, int minCodeSize)
    : FPacker(out), FMinCodeSize(minCodeSize)
{
    if (minCodeSize < 2 || minCodeSize > 8)
        throw EInvalidGraphicOperation("GIF image encoding error");
    FClearCode = 1u << minCodeSize;
    FEndCode = FClearCode + 1;
    FIndexMask = FClearCode - 1;
    FNode.reset(new uint32_t[4096]);
    std::memset(FNode.get(), 0xFF, 4096 * sizeof(uint32_t));
    FChild = std::move(tSpareChildTable);
    if (!FChild) FChild.reset(new uint16_t[kChildEntries]());
    out.push_back(static_cast<uint8_t>(minCodeSize));
    ResetTable();
    FPacker.Put(FClearCode);
}

TLzwEncoder::~TLzwEncoder()
{
    if (!tSpareChildTable) tSpareChildTable = std::move(FChild);
}

void TLzwEncoder::ResetTable()
{
    // Codes from FNextCode upward are unassigned; their stale FNode keys are
    // never consulted because lookups reject codes at or above FNextCode.
    FPacker.SetWidth(FMinCodeSize + 1);
    FCapacity = 1u << (FMinCodeSize + 1);
    FNextCode = FEndCode + 1;
}

void TLzwEncoder::Add(const uint8_t* indices, size_t count)
{
    if (count == 0 || FFinished) return;
    const uint8_t* p = indices;
    const uint8_t* const end = indices + count;
    if (!FHasCurrent) {
        FCurrent = *p++ & FIndexMask;
        FHasCurrent = true;
    }
    // The hot loop works on locals only: the table stores would otherwise force
    // the compiler to reload every member after each store.
    uint16_t* const child = FChild.get();
    uint32_t* const node = FNode.get();
    const uint32_t mask = FIndexMask;
    uint32_t cur = FCurrent;
    uint32_t next = FNextCode;
    uint32_t capacity = FCapacity;
    uint64_t acc = FPacker.PendingBits();
    int bits = FPacker.PendingBitCount();
    int width = FPacker.Width();
    auto put = [&](uint32_t code) {
        acc |= static_cast<uint64_t>(code) << bits;
        bits += width;
        if (bits >= 32) {
            FPacker.Store32(static_cast<uint32_t>(acc));
            acc >>= 32;
            bits -= 32;
        }
    };
    while (p != end) {
        const uint32_t pixel = *p++ & mask;
        const uint32_t key = (cur << 8) | pixel;
        const uint32_t slot = (pixel << 12) | cur;
        const uint32_t c = child[slot];
        if (c < next && node[c] == key) {
            cur = c;  // the string grows by one pixel
            continue;
        }
        // Not in the table: write the matched string and add string + pixel.
        put(cur);
        const uint32_t code = next++;
        child[slot] = static_cast<uint16_t>(code);
        node[code] = key;
        cur = pixel;
        if (code == capacity) {
            capacity <<= 1;
            ++width;
        } else if (code == kMaxCode) {
            // Table full: write the pending pixel on its own and start over.
            put(cur);
            put(FClearCode);
            width = FMinCodeSize + 1;
            capacity = 1u << width;
            next = FEndCode + 1;
            ++FResets;
            if (p == end) {
                FHasCurrent = false;
                break;
            }
            cur = *p++ & mask;
        }
    }
    FCurrent = cur;
    FNextCode = next;
    FCapacity = capacity;
    FPacker.SetPending(acc, bits);
    FPacker.SetWidth(width);
}

void TLzwEncoder::Finish()
{
    if (FFinished) return;
    FFinished = true;
    if (FHasCurrent) FPacker.Put(FCurrent);
    FPacker.Put(FEndCode);
    FPacker.Flush();
}

std::vector<uint8_t> LzwEncode(const uint8_t* indices, size_t count, int minCodeSize)
{
    std::vector<uint8_t> out;
    out.reserve(count / 2 + 64);
    TLzwEncoder enc(out, minCodeSize);
    enc.Add(indices, count);
    enc.Finish();
    return out;
}

}  // namespace vex
