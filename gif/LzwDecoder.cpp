#include "gif/LzwDecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vex {

static_assert(std::endian::native == std::endian::little,
              "the 8-byte string chunks are stored in little-endian order");

TLzwDecoder::TLzwDecoder() : FT(std::make_unique<Tables>()) {}
TLzwDecoder::~TLzwDecoder() = default;

void TLzwDecoder::Start(int minCodeSize, const uint8_t* data, size_t size) {
    FMinCodeSize = static_cast<unsigned>(std::clamp(minCodeSize, 1, MaxCodeBits - 1));
    FClear = 1u << FMinCodeSize;
    FEnd = FClear + 1;
    FData = data;
    FSize = data ? size : 0;
    FPos = 0;
    FBits = 0;
    FBitCount = 0;
    FPendingPos = FPendingEnd = 0;
    FStatus = TLzwStatus::Running;
    // Single-byte strings for the literal codes; they never change.
    for (unsigned c = 0; c < FClear; ++c) {
        FT->Suffix[c] = c & 0xFF;
        FT->Prefix[c] = 0;
        FT->LenMinus1[c] = 0;
        FT->First[c] = static_cast<uint8_t>(c);
    }
    ResetTable();
}

void TLzwDecoder::ResetTable() {
    FWidth = FMinCodeSize + 1;
    FNextFree = FEnd + 1;
    FHavePrev = false;
}

size_t TLzwDecoder::Consumed() const { return FPos; }

inline bool TLzwDecoder::NextCode(unsigned& code) {
    if (FBitCount < FWidth) {
        if (FSize - FPos >= 8) {
            // Branch-free refill: load 8 bytes, keep as many whole bytes as fit.
            uint64_t v;
            std::memcpy(&v, FData + FPos, 8);
            FBits |= v << FBitCount;
            FPos += (63 - FBitCount) >> 3;
            FBitCount |= 56;
        } else {
            while (FBitCount <= 56 && FPos < FSize) {
                FBits |= static_cast<uint64_t>(FData[FPos++]) << FBitCount;
                FBitCount += 8;
            }
            if (FBitCount < FWidth) {
                FStatus = TLzwStatus::Exhausted;
                return false;
            }
        }
    }
    code = static_cast<unsigned>(FBits) & ((1u << FWidth) - 1);
    FBits >>= FWidth;
    FBitCount -= FWidth;
    return true;
}

inline size_t TLzwDecoder::Emit(unsigned code, uint8_t* out) const {
    const Tables& t = *FT;
    unsigned lm1 = t.LenMinus1[code];
    size_t o = lm1 & ~7u;
    for (;;) {
        std::memcpy(out + o, &t.Suffix[code], 8);
        if (o == 0) break;
        o -= 8;
        code = t.Prefix[code];
    }
    return lm1 + 1;
}

size_t TLzwDecoder::Read(uint8_t* dst, size_t count) {
    size_t done = 0;
    if (FPendingPos < FPendingEnd) {
        size_t n = std::min(count, FPendingEnd - FPendingPos);
        std::memcpy(dst, FPending + FPendingPos, n);
        FPendingPos += n;
        done = n;
    }
    Tables& t = *FT;
    while (done < count && FStatus == TLzwStatus::Running) {
        unsigned code;
        if (!NextCode(code)) break;
        if (code == FClear) {
            ResetTable();
            continue;
        }
        if (code == FEnd) {
            FStatus = TLzwStatus::EndCode;
            break;
        }
        if (FHavePrev) {
            unsigned k;  // byte appended to the previous string
            if (code < FNextFree) {
                k = t.First[code];
            } else if (code == FNextFree) {
                k = t.First[FPrev];  // the string is previous + its own first byte
            } else {
                FStatus = TLzwStatus::BadCode;
                break;
            }
            if (FNextFree < static_cast<unsigned>(TableSize)) {
                unsigned n = FNextFree;
                unsigned lm1 = t.LenMinus1[FPrev] + 1u;
                t.LenMinus1[n] = static_cast<uint16_t>(lm1);
                t.First[n] = t.First[FPrev];
                if ((lm1 & 7) == 0) {
                    t.Suffix[n] = k;
                    t.Prefix[n] = static_cast<uint16_t>(FPrev);
                } else {
                    t.Suffix[n] = t.Suffix[FPrev] | (static_cast<uint64_t>(k) << (8 * (lm1 & 7)));
                    t.Prefix[n] = t.Prefix[FPrev];
                }
                ++FNextFree;
                if (FNextFree == (1u << FWidth) && FWidth < static_cast<unsigned>(MaxCodeBits)) ++FWidth;
            }
        } else if (code > FEnd) {
            // A table code right after a clear (or at the start): nothing is defined yet.
            FStatus = TLzwStatus::BadCode;
            break;
        }
        FPrev = code;
        FHavePrev = true;

        size_t len = static_cast<size_t>(t.LenMinus1[code]) + 1;
        if (count - done >= len + 7) {
            Emit(code, dst + done);
            done += len;
        } else {
            Emit(code, FPending);
            size_t n = std::min(count - done, len);
            std::memcpy(dst + done, FPending, n);
            done += n;
            FPendingPos = n;
            FPendingEnd = len;
        }
    }
    // A direct expansion may have spilled up to 7 bytes past the last index;
    // when the decode has ended those bytes will not be overwritten, so clear them.
    if (FStatus != TLzwStatus::Running && done < count) std::memset(dst + done, 0, std::min<size_t>(7, count - done));
    return done;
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
