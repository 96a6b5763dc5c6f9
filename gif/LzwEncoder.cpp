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

TLzwEncoder::TLzwEncoder(std::vector<uint8_t>& out, int minCodeSize)
    : FPacker(out), FSlots(new uint32_t[kHashSize]), FMinCodeSize(minCodeSize)
{
    if (minCodeSize < 2 || minCodeSize > 8)
        throw EInvalidGraphicOperation("GIF image encoding error");
    FClearCode = 1u << minCodeSize;
    FEndCode = FClearCode + 1;
    FIndexMask = FClearCode - 1;
    out.push_back(static_cast<uint8_t>(minCodeSize));
    ResetTable();
    FPacker.Put(FClearCode);
}

TLzwEncoder::~TLzwEncoder() = default;

void TLzwEncoder::ResetTable()
{
    FPacker.SetWidth(FMinCodeSize + 1);
    FCapacity = 1u << (FMinCodeSize + 1);
    FNextCode = FEndCode + 1;
    std::memset(FSlots.get(), 0xFF, kHashSize * sizeof(uint32_t));
}

void TLzwEncoder::Add(const uint8_t* indices, size_t count)
{
    if (count == 0) return;
    const uint8_t* p = indices;
    const uint8_t* const end = indices + count;
    if (!FHasCurrent) {
        FCurrent = *p++ & FIndexMask;
        FHasCurrent = true;
    }
    uint32_t* const slots = FSlots.get();
    uint32_t cur = FCurrent;
    while (p != end) {
        const uint32_t pixel = *p++ & FIndexMask;
        const uint32_t key = (cur << 8) | pixel;
        uint32_t h = (key * 2654435761u) >> (32 - kHashBits);
        for (;;) {
            const uint32_t s = slots[h];
            if ((s >> 12) == key) {  // an empty slot has key 0xFFFFF, which no pair reaches
                cur = s & 0xFFF;
                goto next_pixel;
            }
            if (s == kEmptySlot) break;
            h = (h + 1) & (kHashSize - 1);
        }
        {
            // Not in the table: write the matched string and add string + pixel.
            FPacker.Put(cur);
            const uint32_t code = FNextCode++;
            slots[h] = (key << 12) | code;
            cur = pixel;
            if (code == FCapacity) {
                FCapacity <<= 1;
                FPacker.SetWidth(FPacker.Width() + 1);
            } else if (code == kMaxCode) {
                // Table full: write the pending pixel on its own and start over.
                FPacker.Put(cur);
                FPacker.Put(FClearCode);
                ResetTable();
                ++FResets;
                if (p == end) {
                    FHasCurrent = false;
                    return;
                }
                cur = *p++ & FIndexMask;
            }
        }
    next_pixel:;
    }
    FCurrent = cur;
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
