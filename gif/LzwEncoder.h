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
        PutBits(code);
        if (FLen >= 255) EmitFullBlocks();
    }

    // Appends count codes of the current width, each the low 12 bits of a value
    // (count at most kMaxBatch).
    static constexpr size_t kMaxBatch = 4096;
    void PutLow12(const uint32_t* codes, size_t count);

    // Writes the remaining bits (padded with zeros to a whole byte), the last
    // sub-block and the zero terminator.
    void Flush();

private:
    // Adds the code to the pending bits and moves their whole bytes to FBuf
    // (stores eight bytes, keeps the whole ones).
    void PutBits(uint32_t code) {
        FAcc |= static_cast<uint64_t>(code) << FBits;
        FBits += FWidth;
        StoreBytes(FBuf.get() + FLen, FAcc);
        FLen += static_cast<size_t>(FBits >> 3);
        FAcc >>= FBits & ~7;
        FBits &= 7;
    }
    // v least significant byte first (compiled to a single store).
    static void StoreBytes(uint8_t* p, uint64_t v) {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // Moves every complete 255-byte sub-block from FBuf to the output.
    void EmitFullBlocks();

    std::vector<uint8_t>& FOut;
    uint64_t FAcc = 0;  // pending bits (fewer than 8 between codes)
    int FBits = 0;
    int FWidth = 0;
    // Packed bytes not yet cut into sub-blocks: less than one block between
    // calls, plus room for a batch of 12-bit codes and the 8-byte stores.
    static constexpr size_t kBufSize = 255 + kMaxBatch * 12 / 8 + 16;
    std::unique_ptr<uint8_t[]> FBuf{new uint8_t[kBufSize]};
    size_t FLen = 0;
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
    // of it. An entry without a string holds its index (the entry at index *
    // 4096 + prefix holds index): below the clear code, while assigned codes are
    // above it. So a lookup gives the code of the next string either way: the
    // string grown by the pixel, or the pixel on its own that starts a new one.
    // FSlot keeps the FChild position of every assigned code, so that a table
    // restart (and the end of the encoder) resets exactly the entries made. The
    // reset table is kept for the next encoder on the thread. One more entry
    // follows the table, the sink: written where no entry is to be made, never
    // read.
    static constexpr size_t kChildEntries = size_t(256) * 4096;
    static constexpr uint32_t kSink = kChildEntries;
    void ClearChildren();
    // Follows strings through count pixels from p on (available of them may be
    // read), none of which may assign the code at FLimit; returns past them.
    // kMasked: the indices are masked (a code size below 8).
    template <bool kMasked>
    const uint8_t* AddBelowLimit(const uint8_t* p, size_t count, size_t available);
    // While the next code to assign is FLimit (the code that widens the codes or
    // fills the table): follows the string up to the pixel that assigns it, or
    // to end. Returns past the pixels used.
    [[gnu::noinline]] const uint8_t* AddAtLimit(const uint8_t* p, const uint8_t* end);
    void SetLimit();

    TLzwBitPacker FPacker;
    std::unique_ptr<uint16_t[]> FChild;
    std::unique_ptr<uint32_t[]> FSlot;   // FChild position of each assigned code
    std::unique_ptr<uint32_t[]> FMade;   // slots of the strings added by one AddBelowLimit
    int FMinCodeSize;
    uint32_t FClearCode;
    uint32_t FEndCode;
    uint32_t FIndexMask;
    uint32_t FNextCode = 0;  // next code to assign
    uint32_t FCapacity = 0;  // 2^width: assigning this code widens the codes
    uint32_t FLimit = 0;     // the lower of FCapacity and the last code (4094)
    uint32_t FCurrent = 0;   // code of the string matched so far
    bool FHasCurrent = false;
    bool FFinished = false;
    size_t FResets = 0;
};

// Whole-buffer convenience: the complete image data for count indices.
std::vector<uint8_t> LzwEncode(const uint8_t* indices, size_t count, int minCodeSize);

}  // namespace vex
