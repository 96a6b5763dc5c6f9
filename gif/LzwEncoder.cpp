#include "gif/LzwEncoder.h"

#include <cstring>

#include "platform/Exceptions.h"

namespace vex {

namespace {
constexpr uint32_t kMaxCode = 4094;  // the table is restarted once this code is assigned
}

void TLzwBitPacker::EmitFullBlock() {
    FOut.push_back(255);
    FOut.insert(FOut.end(), FBlock, FBlock + 255);
    FBlockLen -= 255;
    std::memmove(FBlock, FBlock + 255, static_cast<size_t>(FBlockLen));
}

void TLzwBitPacker::Flush() {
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

TLzwEncoder::TLzwEncoder(std::vector<uint8_t>& out, int minCodeSize) : FPacker(out), FMinCodeSize(minCodeSize) {
    if (minCodeSize < 2 || minCodeSize > 8) throw EInvalidGraphicOperation("GIF image encoding error");
    FClearCode = 1u << minCodeSize;
    FEndCode = FClearCode + 1;
    FIndexMask = FClearCode - 1;
    FSlot.reset(new uint32_t[4096]);
    FChild = std::move(tSpareChildTable);
    if (!FChild) FChild.reset(new uint16_t[kChildEntries]());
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
    for (uint32_t code = FEndCode + 1; code < FNextCode; ++code) FChild[FSlot[code]] = 0;
}

void TLzwEncoder::ResetTable() {
    FPacker.SetWidth(FMinCodeSize + 1);
    FCapacity = 1u << (FMinCodeSize + 1);
    FNextCode = FEndCode + 1;
}

void TLzwEncoder::Add(const uint8_t* indices, size_t count) {
    if (count == 0 || FFinished) return;
    const uint8_t* p = indices;
    const uint8_t* const end = indices + count;
    if (!FHasCurrent) {
        FCurrent = *p++ & FIndexMask;
        FHasCurrent = true;
    }
    // The hot loop follows the table while the string is known and keeps what
    // it needs in registers, the packer's pending bits included; writing a
    // string and adding the next one happen here too. Only a wider code or a
    // full table go through AddString, which works on the members.
    uint16_t* const child = FChild.get();
    uint32_t* const slots = FSlot.get();
    const uint32_t mask = FIndexMask;
    uint32_t cur = FCurrent;
    uint64_t acc = FPacker.PendingBits();
    int bitCount = FPacker.PendingBitCount();
    int width = FPacker.Width();
    uint32_t next = FNextCode;
    uint32_t capacity = FCapacity;
    while (p != end) {
        const uint32_t pixel = *p++ & mask;
        const uint32_t slot = (pixel << 12) | cur;
        const uint32_t c = child[slot];
        if (c != 0) [[likely]] {
            cur = c;  // the string grows by one pixel
            continue;
        }
        // Not in the table: write the matched string and add string + pixel.
        const uint32_t code = next;
        if (code == capacity || code == kMaxCode) [[unlikely]] {
            FPacker.SetPending(acc, bitCount);
            FNextCode = next;
            const bool restarted = AddString(cur, pixel, slot);
            acc = FPacker.PendingBits();
            bitCount = FPacker.PendingBitCount();
            width = FPacker.Width();
            next = FNextCode;
            capacity = FCapacity;
            cur = pixel;
            if (restarted) {
                // The table restarted after writing this pixel on its own.
                if (p == end) {
                    FHasCurrent = false;
                    break;
                }
                cur = *p++ & mask;
            }
            continue;
        }
        acc |= static_cast<uint64_t>(cur) << bitCount;
        bitCount += width;
        if (bitCount >= 32) {
            FPacker.Store32(static_cast<uint32_t>(acc));
            acc >>= 32;
            bitCount -= 32;
        }
        next = code + 1;
        // Computing the entry's address afresh here keeps the lookup above a
        // plain indexed load: kept from there, the address would cost the
        // string-following loop one more instruction in its dependency chain.
        uint32_t at = slot;
        asm("" : "+r"(at));
        child[at] = static_cast<uint16_t>(code);
        slots[code] = at;
        cur = pixel;
    }
    FPacker.SetPending(acc, bitCount);
    FNextCode = next;
    FCurrent = cur;
}

bool TLzwEncoder::AddString(uint32_t current, uint32_t pixel, uint32_t slot) {
    // Not in the table: write the matched string and add string + pixel.
    FPacker.Put(current);
    const uint32_t code = FNextCode++;
    FChild[slot] = static_cast<uint16_t>(code);
    FSlot[code] = slot;
    if (code == FCapacity) {
        FCapacity <<= 1;
        FPacker.SetWidth(FPacker.Width() + 1);
        return false;
    }
    if (code != kMaxCode) return false;
    // Table full: write the pending pixel on its own and start over.
    FPacker.Put(pixel);
    FPacker.Put(FClearCode);
    ClearChildren();
    ++FResets;
    ResetTable();
    return true;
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
