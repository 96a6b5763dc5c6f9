// Pixel helpers of the raster, shared by the bitmap model, its canvas, its BMP
// file codec and its stretch copies: bits per format, row strides, palette
// indexes in packed rows (most significant bits first), and colours read from
// and stored into rows of any depth. Internal to platform/.
#pragma once

#include <cstdint>

#include "platform/Bitmap.h"
#include "platform/Color.h"

namespace vex::raster {

// Bits per pixel of a format (0 for the formats the raster does not hold).
inline int BitsOf(TPixelFormat f) {
    switch (f) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf24bit: return 24;
    case pf32bit: return 32;
    default: return 0;
    }
}

// Bytes per row: 32-bit rows are not padded, others are padded to 4 bytes.
inline int64_t StrideFor(int64_t width, int bits) {
    if (bits == 32) return width * 4;
    return ((width * bits + 31) / 32) * 4;
}

// ---- index access in packed palettized rows (most significant bits first)
template <int Bits>
inline unsigned ReadIndex(const uint8_t* row, int x) {
    if constexpr (Bits == 8) {
        return row[x];
    } else if constexpr (Bits == 4) {
        return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    } else {
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
}

inline unsigned ReadIndexBits(const uint8_t* row, int x, int bits) {
    switch (bits) {
    case 8: return ReadIndex<8>(row, x);
    case 4: return ReadIndex<4>(row, x);
    default: return ReadIndex<1>(row, x);
    }
}

inline void WriteIndexBits(uint8_t* row, int x, int bits, unsigned v) {
    switch (bits) {
    case 8: row[x] = static_cast<uint8_t>(v); break;
    case 4: {
        uint8_t& b = row[x >> 1];
        if (x & 1)
            b = static_cast<uint8_t>((b & 0xF0) | (v & 0x0F));
        else
            b = static_cast<uint8_t>((b & 0x0F) | ((v & 0x0F) << 4));
        break;
    }
    default: {
        uint8_t& b = row[x >> 3];
        uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        b = (v & 1) ? static_cast<uint8_t>(b | bit) : static_cast<uint8_t>(b & ~bit);
        break;
    }
    }
}

// Colour of pixel x of a row in any format (palette entries past the table: black).
inline TColor RowColor(const uint8_t* row, int x, int bits, const TPalette& pal) {
    switch (bits) {
    case 32: return PixelToColor(reinterpret_cast<const uint32_t*>(row)[x]);
    case 24: return RGBColor(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    default: {
        unsigned i = ReadIndexBits(row, x, bits);
        return i < pal.size() ? pal[i].ToColor() : clBlack;
    }
    }
}

// The value a colour is stored as in bitmap b: a palette index or a 32-bit pixel.
inline uint32_t EncodeColor(const TBitmap& b, TColor color) {
    if (b.Palettized()) {
        if ((color & 0xFF000000u) == clPaletteIndexFlag) return color & 0xFFFF;
        int i = NearestPaletteIndex(b.Palette(), color);
        return i < 0 ? 0 : static_cast<uint32_t>(i);
    }
    if ((color & 0xFF000000u) == clPaletteIndexFlag) return ColorToPixel(clBlack);
    return ColorToPixel(ColorToPlainRGB(color));
}

// Stores a value of EncodeColor's form at (x, y), which must lie inside b.
inline void StoreValue(TBitmap& b, int x, int y, uint32_t value) {
    uint8_t* row = b.ScanLine(y);
    switch (b.BitsPerPixel()) {
    case 32: reinterpret_cast<uint32_t*>(row)[x] = value; break;
    case 24: {
        TColor c = PixelToColor(value);
        row[3 * x] = GetBValue(c);
        row[3 * x + 1] = GetGValue(c);
        row[3 * x + 2] = GetRValue(c);
        break;
    }
    default: WriteIndexBits(row, x, b.BitsPerPixel(), value); break;
    }
}

}  // namespace vex::raster
