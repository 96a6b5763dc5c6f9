// GIF LZW encoder: turns a sequence of palette indices into the image data of a
// GIF frame (minimum code size byte, data sub-blocks of at most 255 bytes, zero
// terminator). Variable code width from code size + 1 up to 12 bits, a clear
// code at the start and whenever the table is full, an end code at the finish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vex {

// Packs variable-width codes least significant bit first and cuts the bytes into
// GIF data sub-blocks, appending them to an output vector.
class TLzwBitPacker {
public:
    explicit TLzwBitPacker(std::vector<uint8_t>& out) : FOut(out) {}

    void SetWidth(int width) { FWidth = width; }
    int Width() const { return FWidth; }

    // Appends one code of the current width.
    void Put(uint32_t code) {
        FAcc |= static_cast<uint64_t>(code) << FBits;
        FBits += FWidth;
        if (FBits >= 32) {
            Store32(static_cast<uint32_t>(FAcc));
            FAcc >>= 32;
            FBits -= 32;
        }
    }

    // The pending bits, for a caller that keeps them in registers while it packs
    // many codes: take them, Put through Store32 every 32 bits, give them back.
    uint64_t PendingBits() const { return FAcc; }
    int PendingBitCount() const { return FBits; }
    void SetPending(uint64_t acc, int bits) {
        FAcc = acc;
        FBits = bits;
    }

    // Appends 32 complete bits (least significant byte first).
    void Store32(uint32_t v) {
        uint8_t* p = FBlock + FBlockLen;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 24);
        FBlockLen += 4;
        if (FBlockLen >= 255) EmitFullBlock();
    }

    // Writes the remaining bits (padded with zeros to a whole byte), the last
    // sub-block and the zero terminator.
    void Flush();

private:
    void EmitFullBlock();

    std::vector<uint8_t>& FOut;
    uint64_t FAcc = 0;
    int FBits = 0;
    int FWidth = 0;
    int FBlockLen = 0;
    uint8_t FBlock[255 + 8] = {};
};

// Streaming encoder. Construction writes the code size byte and the first clear
// code; Add may be called any number of times (for example once per row);
// Finish writes the last code, the end code and the terminator.
class TLzwEncoder {
public:
    // minCodeSize: 2..8; indices passed to Add must be below 2^minCodeSize (higher
    // bits are masked off).
    TLzwEncoder(std::vector<uint8_t>& out, int minCodeSize);
    ~TLzwEncoder();
    TLzwEncoder(const TLzwEncoder&) = delete;
    TLzwEncoder& operator=(const TLzwEncoder&) = delete;

    void Add(const uint8_t* indices, size_t count);
    void Finish();

    // Number of clear codes written after the first one (for tests).
    size_t TableResets() const { return FResets; }

private:
    void ResetTable();

    // String table. FChild maps (index, prefix code) -> code, laid out index-major
    // (index * 4096 + prefix) so that images with few colours touch a small part
    // of it; 0 means no entry (assigned codes start above the end code). FSlot
    // keeps the FChild position of every assigned code, so that a table restart
    // (and the end of the encoder) clears exactly the entries made: one store per
    // code instead of clearing the table, and lookups need no second check. The
    // cleared table is kept for the next encoder on the thread.
    static constexpr size_t kChildEntries = size_t(256) * 4096;
    void ClearChildren();
    // Writes current, adds current + pixel at slot, and widens the codes or
    // restarts the table when due (Add does the other strings itself); true
    // when the table restarted.
    [[gnu::noinline]] bool AddString(uint32_t current, uint32_t pixel, uint32_t slot);
    // The prefix code of a child table position.
    static uint32_t PrefixOfSlot(uint32_t slot) { return slot & 0xFFF; }

    TLzwBitPacker FPacker;
    std::unique_ptr<uint16_t[]> FChild;
    std::unique_ptr<uint32_t[]> FSlot;  // FChild position of each assigned code
    int FMinCodeSize;
    uint32_t FClearCode;
    uint32_t FEndCode;
    uint32_t FIndexMask;
    uint32_t FNextCode = 0;  // next code to assign
    uint32_t FCapacity = 0;  // 2^width: assigning this code widens the codes
    uint32_t FCurrent = 0;   // code of the string matched so far
    bool FHasCurrent = false;
    bool FFinished = false;
    size_t FResets = 0;
};

// Whole-buffer convenience: the complete image data for count indices.
std::vector<uint8_t> LzwEncode(const uint8_t* indices, size_t count, int minCodeSize);

}  // namespace vex
