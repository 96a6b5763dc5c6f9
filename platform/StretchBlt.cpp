// StretchBltBitmap: nearest-neighbour stretch copies between bitmaps, with copy
// modes or a key colour. The work goes in phases: modes that need no source,
// the axis maps (which destination column and row reads which source column and
// row), per-index tables for palettized sources, then a fast path for 32-bit
// destinations or the general pixel-by-pixel path.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Pixels.h"

namespace vex {

using namespace raster;

namespace {

inline uint32_t ApplyMode(TCopyMode mode, uint32_t d, uint32_t s) {
    switch (mode) {
    case TCopyMode::cmSrcCopy: return s;
    case TCopyMode::cmSrcAnd: return d & s;
    case TCopyMode::cmSrcPaint: return d | s;
    case TCopyMode::cmSrcInvert: return d ^ s;
    case TCopyMode::cmNotSrcCopy: return ~s;
    case TCopyMode::cmDstInvert: return ~d;
    case TCopyMode::cmBlackness: return 0;
    case TCopyMode::cmWhiteness: return 0xFFFFFFFFu;
    }
    return s;
}

bool IgnoresSource(TCopyMode mode) {
    return mode == TCopyMode::cmDstInvert || mode == TCopyMode::cmBlackness || mode == TCopyMode::cmWhiteness;
}

// Modes that ignore the source work on the destination rectangle alone.
void ApplyModeToDest(TBitmap& dest, const TRect& destRect, TCopyMode mode) {
    const int destBits = dest.BitsPerPixel();
    const int x0 = std::max(destRect.Left, 0), x1 = std::min(destRect.Right, dest.Width());
    const int y0 = std::max(destRect.Top, 0), y1 = std::min(destRect.Bottom, dest.Height());
    const uint32_t mask = destBits >= 24 ? 0xFFFFFFu : ((1u << destBits) - 1);
    uint32_t black =
        destBits >= 24 ? 0 : static_cast<uint32_t>(std::max(0, NearestPaletteIndex(dest.Palette(), clBlack)));
    uint32_t white =
        destBits >= 24 ? 0xFFFFFFu : static_cast<uint32_t>(std::max(0, NearestPaletteIndex(dest.Palette(), clWhite)));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            uint8_t* row = dest.ScanLine(y);
            uint32_t v;
            if (destBits == 32) {
                v = reinterpret_cast<uint32_t*>(row)[x] & 0xFFFFFFu;
            } else if (destBits == 24) {
                v = ColorToPixel(RowColor(row, x, 24, dest.Palette())) & 0xFFFFFFu;
            } else {
                v = ReadIndexBits(row, x, destBits);
            }
            v = mode == TCopyMode::cmDstInvert ? (~v & mask) : mode == TCopyMode::cmBlackness ? black : white;
            StoreValue(dest, x, y, destBits >= 24 ? (v | 0xFF000000u) : v);
        }
}

// The destination coordinates of one axis that read a source coordinate inside
// the source: First is the first of them, Src[i] the source coordinate that
// destination First + i reads.
struct AxisMap {
    int First = 0;
    std::vector<int> Src;
};

// Maps the destStart/destLen stretch of srcLen source units from srcStart onto one
// axis; destination coordinates outside [0, destLimit) and those whose source
// lies outside [0, srcLimit) at either end are trimmed. Empty: nothing to draw.
AxisMap MapAxis(int destStart, int destLen, int destLimit, int srcStart, int srcLen, int srcLimit) {
    AxisMap m;
    const int d0 = std::max(destStart, 0);
    const int d1 = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(destStart) + destLen, destLimit));
    if (d0 >= d1) return m;
    int first = d1, last = d0 - 1;
    std::vector<int> src(static_cast<size_t>(d1 - d0));
    for (int d = d0; d < d1; ++d) {
        const int64_t s = srcStart + (static_cast<int64_t>(d - destStart) * srcLen) / destLen;
        src[static_cast<size_t>(d - d0)] = static_cast<int>(s);
        if (s >= 0 && s < srcLimit) {
            first = std::min(first, d);
            last = std::max(last, d);
        }
    }
    if (first > last) return m;
    m.First = first;
    m.Src.assign(src.begin() + (first - d0), src.begin() + (last - d0 + 1));
    return m;
}

// Per-index tables of a palettized source: colour and key flag of each index.
struct IndexTables {
    uint32_t Lut[256];       // 32-bit pixel of each index (black past the palette)
    uint32_t KeyedLut[256];  // Lut with 0 for keyed indexes
    uint32_t KeepMask[256];  // all ones for keyed indexes
    bool Keyed[256];
};

void BuildIndexTables(IndexTables& t, const TPalette& pal, bool keyed, TColor keyRGB) {
    for (unsigned i = 0; i < 256; ++i) {
        const TColor c = i < pal.size() ? pal[i].ToColor() : clBlack;
        t.Lut[i] = ColorToPixel(c);
        t.Keyed[i] = keyed && c == keyRGB;
        t.KeyedLut[i] = t.Keyed[i] ? 0 : t.Lut[i];
        t.KeepMask[i] = t.Keyed[i] ? 0xFFFFFFFFu : 0;
    }
}

// Palettized source onto a 32-bit destination: one table lookup per pixel. Keyed
// copies stay free of branches: each index has a keep-mask and a value, so a keyed
// index keeps the destination pixel (mask all ones, value 0) and any other index
// replaces it (mask 0, value its colour). Identity: the source columns are the
// destination columns shifted, so no column map is read.
template <int Bits, bool Keyed, bool Identity>
void BlitIndexedTo32(TBitmap& dest, const TBitmap& source, const AxisMap& cols, const AxisMap& rows,
                     const uint32_t* lut, const uint32_t* keepMask) {
    const int* cm = cols.Src.data();
    const int first = cols.Src.front();
    const size_t n = cols.Src.size();
    for (size_t j = 0; j < rows.Src.size(); ++j) {
        const uint8_t* s = source.ScanLine(rows.Src[j]);
        uint32_t* d = reinterpret_cast<uint32_t*>(dest.ScanLine(rows.First + static_cast<int>(j))) + cols.First;
        if constexpr (Identity && Bits == 8) s += first;
        for (size_t i = 0; i < n; ++i) {
            unsigned idx;
            if constexpr (Identity && Bits == 8)
                idx = s[i];
            else if constexpr (Identity)
                idx = ReadIndex<Bits>(s, first + static_cast<int>(i));
            else
                idx = ReadIndex<Bits>(s, cm[i]);
            if constexpr (Keyed)
                d[i] = (d[i] & keepMask[idx]) | lut[idx];
            else
                d[i] = lut[idx];
        }
    }
}

template <int Bits>
void DispatchIndexedTo32(bool keyed, bool identity, TBitmap& dest, const TBitmap& source, const AxisMap& cols,
                         const AxisMap& rows, const IndexTables& t) {
    if (keyed)
        identity ? BlitIndexedTo32<Bits, true, true>(dest, source, cols, rows, t.KeyedLut, t.KeepMask)
                 : BlitIndexedTo32<Bits, true, false>(dest, source, cols, rows, t.KeyedLut, t.KeepMask);
    else
        identity ? BlitIndexedTo32<Bits, false, true>(dest, source, cols, rows, t.Lut, t.KeepMask)
                 : BlitIndexedTo32<Bits, false, false>(dest, source, cols, rows, t.Lut, t.KeepMask);
}

template <bool Keyed>
void Blit32To32(TBitmap& dest, const TBitmap& source, const AxisMap& cols, const AxisMap& rows, uint32_t keyRGB) {
    const int* cm = cols.Src.data();
    const size_t n = cols.Src.size();
    for (size_t j = 0; j < rows.Src.size(); ++j) {
        const uint32_t* s = reinterpret_cast<const uint32_t*>(source.ScanLine(rows.Src[j]));
        uint32_t* d = reinterpret_cast<uint32_t*>(dest.ScanLine(rows.First + static_cast<int>(j))) + cols.First;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t px = s[cm[i]];
            if constexpr (Keyed) {
                if ((px & 0xFFFFFFu) == keyRGB) continue;
            }
            d[i] = px | 0xFF000000u;
        }
    }
}

// Plain or keyed copies onto a 32-bit destination from a 1-, 4-, 8- or 32-bit
// source; false when the formats need the general path.
bool BlitTo32(TBitmap& dest, const TBitmap& source, const AxisMap& cols, const AxisMap& rows, bool keyed, TColor keyRGB,
              bool identity, const IndexTables& t) {
    switch (source.BitsPerPixel()) {
    case 8: DispatchIndexedTo32<8>(keyed, identity, dest, source, cols, rows, t); return true;
    case 4: DispatchIndexedTo32<4>(keyed, identity, dest, source, cols, rows, t); return true;
    case 1: DispatchIndexedTo32<1>(keyed, identity, dest, source, cols, rows, t); return true;
    case 32:
        keyed ? Blit32To32<true>(dest, source, cols, rows, ColorToPixel(keyRGB) & 0xFFFFFFu)
              : Blit32To32<false>(dest, source, cols, rows, 0);
        return true;
    default: return false;
    }
}

// Destination value of each source index when both bitmaps are palettized: the
// index itself when the palettes are equal and the source's indexes fit, the
// nearest destination entry otherwise.
void MapIndexes(uint32_t (&indexMap)[256], const TBitmap& dest, const TBitmap& source, const IndexTables& t) {
    const bool samePalette = source.Palette() == dest.Palette() && source.BitsPerPixel() <= dest.BitsPerPixel();
    for (unsigned i = 0; i < 256; ++i)
        indexMap[i] =
            samePalette
                ? i
                : static_cast<uint32_t>(std::max(0, NearestPaletteIndex(dest.Palette(), PixelToColor(t.Lut[i]))));
}

// General path: one pixel at a time through colours, with the copy mode (keyed
// copies use plain copy for the pixels they draw).
void BlitGeneral(TBitmap& dest, const TBitmap& source, const AxisMap& cols, const AxisMap& rows, TCopyMode mode,
                 bool keyed, TColor keyRGB, const IndexTables& t) {
    const int srcBits = source.BitsPerPixel(), destBits = dest.BitsPerPixel();
    const bool destPalettized = destBits <= 8;
    const uint32_t indexMask = destPalettized ? ((1u << destBits) - 1) : 0;
    const TCopyMode m = keyed ? TCopyMode::cmSrcCopy : mode;
    uint32_t indexMap[256];
    if (destPalettized && srcBits <= 8) MapIndexes(indexMap, dest, source, t);
    std::unordered_map<TColor, uint32_t> nearest;
    for (size_t j = 0; j < rows.Src.size(); ++j) {
        const uint8_t* s = source.ScanLine(rows.Src[j]);
        const int y = rows.First + static_cast<int>(j);
        uint8_t* drow = dest.ScanLine(y);
        for (size_t i = 0; i < cols.Src.size(); ++i) {
            const int x = cols.First + static_cast<int>(i);
            const int sx = cols.Src[i];
            uint32_t value;  // destination value of the source pixel
            if (srcBits <= 8) {
                const unsigned idx = ReadIndexBits(s, sx, srcBits);
                if (t.Keyed[idx]) continue;
                value = destPalettized ? indexMap[idx] : t.Lut[idx];
            } else {
                const TColor c = RowColor(s, sx, srcBits, source.Palette());
                if (keyed && c == keyRGB) continue;
                if (destPalettized) {
                    auto it = nearest.find(c);
                    if (it == nearest.end())
                        it = nearest
                                 .emplace(c, static_cast<uint32_t>(std::max(0, NearestPaletteIndex(dest.Palette(), c))))
                                 .first;
                    value = it->second;
                } else {
                    value = ColorToPixel(c);
                }
            }
            if (destPalettized) {
                const uint32_t d = ReadIndexBits(drow, x, destBits);
                WriteIndexBits(drow, x, destBits, ApplyMode(m, d, value) & indexMask);
            } else {
                const uint32_t d = destBits == 32 ? reinterpret_cast<uint32_t*>(drow)[x]
                                                  : ColorToPixel(RowColor(drow, x, 24, dest.Palette()));
                StoreValue(dest, x, y, (ApplyMode(m, d, value) & 0xFFFFFFu) | 0xFF000000u);
            }
        }
    }
}

}  // namespace

void StretchBltBitmap(TBitmap& dest, const TRect& destRect, const TBitmap& source, const TRect& sourceRect,
                      TCopyMode mode, TColor keyColor) {
    if (dest.IsEmpty()) return;
    const int dw = destRect.Width(), dh = destRect.Height();
    if (dw <= 0 || dh <= 0) return;
    if (keyColor == clNone && IgnoresSource(mode)) {
        ApplyModeToDest(dest, destRect, mode);
        return;
    }
    if (source.IsEmpty()) return;
    const int sw = sourceRect.Width(), sh = sourceRect.Height();
    if (sw <= 0 || sh <= 0) return;
    if (&dest == &source) {
        // A bitmap copied onto itself reads from a snapshot, so that no pixel is
        // read after it was overwritten.
        TBitmap snapshot;
        snapshot.CopyFrom(&source);
        StretchBltBitmap(dest, destRect, snapshot, sourceRect, mode, keyColor);
        return;
    }
    const AxisMap cols = MapAxis(destRect.Left, dw, dest.Width(), sourceRect.Left, sw, source.Width());
    const AxisMap rows = MapAxis(destRect.Top, dh, dest.Height(), sourceRect.Top, sh, source.Height());
    if (cols.Src.empty() || rows.Src.empty()) return;

    const bool keyed = keyColor != clNone;
    const TColor keyRGB = ResolveKeyColor(source, keyColor);
    IndexTables tables;
    if (source.BitsPerPixel() <= 8) BuildIndexTables(tables, source.Palette(), keyed, keyRGB);
    // Unscaled columns: source column = destination column + a constant.
    const bool identity = sw == dw;
    if (dest.BitsPerPixel() == 32 && (keyed || mode == TCopyMode::cmSrcCopy) &&
        BlitTo32(dest, source, cols, rows, keyed, keyRGB, identity, tables))
        return;
    BlitGeneral(dest, source, cols, rows, mode, keyed, keyRGB, tables);
}

}  // namespace vex
