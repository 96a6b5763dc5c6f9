// The raster: TBitmap (palettized 1/4/8-bit images in bottom-up BMP row order, or
// 32-bit true-colour images that Qt can wrap without copying) and TCanvas, the
// drawing surface of a bitmap with its own re-entrant lock, brush, fills, pixel
// access and nearest-neighbour stretch copies (rows and columns are dropped or
// repeated, never blended).
//
// Pixel storage:
//  - pf1bit/pf4bit/pf8bit/pf24bit: rows stored bottom-up as in a BMP file, each row
//    padded to a multiple of 4 bytes (Stride()). Bits of 1/4-bit rows are packed
//    most significant first. 24-bit pixels are bytes B, G, R.
//  - pf32bit: rows stored top-down, Stride() == Width() * 4, each pixel one
//    uint32_t 0xAARRGGBB in native byte order (bytes B, G, R, A on little-endian),
//    alpha 0xFF. QImage(Bits(), Width(), Height(), Stride(), QImage::Format_RGB32)
//    wraps it without copying.
// ScanLine(y) always returns the row that is displayed y rows from the top.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Color.h"
#include "platform/Graphics.h"

namespace vex {

class TBitmap;
class TPixelArena;

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// Raster operations for copies, as far as the program needs them.
enum class TCopyMode {
    cmSrcCopy,     // dest = source
    cmSrcAnd,      // dest = dest AND source
    cmSrcPaint,    // dest = dest OR source
    cmSrcInvert,   // dest = dest XOR source
    cmNotSrcCopy,  // dest = NOT source
    cmDstInvert,   // dest = NOT dest
    cmBlackness,   // dest = black (on a palettized bitmap: the entry nearest black)
    cmWhiteness,   // dest = white (on a palettized bitmap: the entry nearest white)
};

// Bitmaps larger than this many pixels, or wider/higher than kMaxBitmapDimension,
// are refused before anything is allocated (EInvalidGraphic for BMP input,
// EOutOfResources for SetSize).
constexpr int64_t kMaxBitmapPixels = 64ll * 1024 * 1024;
constexpr int kMaxBitmapDimension = 65535;

enum class TBrushStyle { bsSolid, bsClear };
struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = TBrushStyle::bsSolid;
};

// Drawing surface of one bitmap. Every canvas has its own re-entrant lock; callers
// that draw from more than one thread bracket their work with Lock/Unlock (or a
// TCanvasLock). Drawing operations clip to the bitmap.
class TCanvas {
public:
    explicit TCanvas(TBitmap* owner) : FBitmap(owner) {}
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TBrush Brush;
    TCopyMode CopyMode = TCopyMode::cmSrcCopy;
    // Fired after a drawing operation changed the bitmap (the bitmap announces it
    // through its own OnChange).
    TNotifyEvent OnChange;

    // ---- locking
    void Lock();
    void Unlock();
    bool TryLock();
    // Number of Lock calls not yet matched by Unlock (all threads).
    int LockCount() const { return FLockCount.load(); }

    TBitmap* Bitmap() const { return FBitmap; }
    int Width() const;
    int Height() const;

    // ---- drawing
    // Fills rect with the brush colour (nothing with a clear brush).
    void FillRect(const TRect& rect);
    // Draws graphic stretched into rect (the graphic's DrawActive).
    void StretchDraw(const TRect& rect, TGraphic* graphic);
    // Draws graphic at its own size with its top-left corner at (x, y).
    void Draw(int x, int y, TGraphic* graphic);
    // Copies sourceRect of source stretched into dest with CopyMode.
    void CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect);

    // ---- pixels: colours as 0x00BBGGRR; outside the bitmap Pixel gives clNone
    // and SetPixel does nothing.
    TColor Pixel(int x, int y) const;
    void SetPixel(int x, int y, TColor color);
    // The colour the surface would show for color: the colour as RGB (system
    // colours resolved, flags dropped) on a true-colour bitmap; on a palettized one
    // the nearest palette entry, or the entry a palette-index colour names.
    TColor GetNearestColor(TColor color) const;

    // Announces that drawing changed the bitmap: fires OnChange, then the
    // bitmap's own change notification.
    void Changed();

private:
    TBitmap* FBitmap;
    std::recursive_mutex FMutex;
    std::atomic<int> FLockCount{0};
};

// Holds a canvas lock for its lifetime.
class TCanvasLock {
public:
    explicit TCanvasLock(TCanvas& canvas) : FCanvas(canvas) { FCanvas.Lock(); }
    ~TCanvasLock() { FCanvas.Unlock(); }
    TCanvasLock(const TCanvasLock&) = delete;
    TCanvasLock& operator=(const TCanvasLock&) = delete;

private:
    TCanvas& FCanvas;
};

class TBitmap : public TGraphic {
public:
    TBitmap();
    TBitmap(int width, int height, TPixelFormat format = pf32bit);
    ~TBitmap() override;

    std::string ClassName() const override { return "TBitmap"; }

    // ---- TGraphic
    bool IsEmpty() const override { return FWidth <= 0 || FHeight <= 0; }
    int ActiveWidth() const override { return FWidth; }
    int ActiveHeight() const override { return FHeight; }
    // The colour table of a palettized bitmap; nullptr for true colour or empty.
    const TPalette* ActivePalette() const override;
    bool SameData(const TGraphic* other) const override;
    void SetWidth(int value) override;
    void SetHeight(int value) override;
    // Stretch-copies the bitmap into rect with the canvas's copy mode; with the
    // transparency flag on, pixels of TransparentColor() leave the canvas unchanged.
    void DrawActive(TCanvas& canvas, const TRect& rect) override;
    // BMP file image: file header + an information header of 40 to 124 bytes or the
    // 12-byte core header, colour table, pixels. Accepts 1, 4, 8, 24 and 32 bits
    // uncompressed, and 32 bits as bit fields in B, G, R order (24 and 32 load as
    // pf32bit). Damaged, truncated or oversized input raises EInvalidGraphic
    // "Bitmap image is not valid" (or a more precise text) and leaves the bitmap
    // unchanged. A stream with nothing left to read empties the bitmap.
    void LoadFromStream(TStream& stream) override;
    // Writes a BMP file image (40-byte header, full colour table); an empty bitmap
    // writes nothing.
    void SaveToStream(TStream& stream) override;
    // CF_BITMAP: a BMP file image.
    void PasteFromClipboard(TClipboardFormat format, const std::vector<uint8_t>& data,
                            const TPalette* palette) override;
    void CopyToClipboard(TClipboardFormat& format, std::vector<uint8_t>& data, TPalette& palette) override;

    // nullptr empties the bitmap (format and palette stay); a TBitmap is copied
    // (pixels, palette, format, transparency flag and colour, palette-modified
    // flag); other graphics are asked to copy themselves (their CopyTo).
    void CopyFrom(const TPersistent* source) override;

    // ---- loading from memory without an extra copy: adopts the buffer holding a
    // BMP file image; the pixels stay where they are (same validation as
    // LoadFromStream).
    void LoadFromBmpBytes(std::vector<uint8_t>&& bmp);
    void LoadFromBmpBytes(const uint8_t* data, size_t size);

    // ---- filling from a decoder: makes this a palettized bitmap of width x height
    // in format (pf1bit, pf4bit or pf8bit) with palette and returns its pixel
    // storage (bottom-up rows of Stride() bytes) for the caller to write the
    // pixels straight into; the caller announces the new content with Changed()
    // when done. With zeroFill every byte starts at 0; without it the storage is
    // left as allocated and the caller must write every byte of every row,
    // padding included. Sizes as SetSize (EOutOfResources beyond the limits);
    // other formats raise EInvalidGraphicOperation. Unfilled storage comes from
    // arena while it has room.
    uint8_t* SetupPalettized(int width, int height, TPixelFormat format, TPalette palette, bool zeroFill = true,
                             TPixelArena* arena = nullptr);

    // ---- size and format
    // Resizes, keeping the overlapping top-left content; new pixels are 0 (index 0
    // or black). Sizes below 0 count as 0.
    void SetSize(int width, int height);
    TPixelFormat PixelFormat() const { return FFormat; }
    // Converts the pixels: to true colour through the palette; from palettized to a
    // deeper palettized format keeping indexes and palette; otherwise to a
    // palettized format by the nearest colour of the palette, which is kept when it
    // fits the new depth and replaced by the default one of that depth when it is
    // empty or does not fit (black/white, the 16 standard colours, or 6x6x6 levels
    // plus greys).
    // pfDevice means pf32bit; pf15bit/pf16bit/pfCustom raise EInvalidGraphicOperation.
    void SetPixelFormat(TPixelFormat format);
    int BitsPerPixel() const;
    bool Palettized() const { return FFormat == pf1bit || FFormat == pf4bit || FFormat == pf8bit; }
    // A 1-bit bitmap. Setting converts to 1 bit with a black/white palette (each
    // pixel to the nearer of the two); clearing converts to pf32bit.
    bool Monochrome() const { return FFormat == pf1bit; }
    void SetMonochrome(bool value);

    // Colour table (palettized formats). Setting it on a true-colour bitmap keeps it
    // for a later conversion. Entries beyond 2^bits are ignored when drawing.
    const TPalette& Palette() const { return FPalette; }
    void SetPalette(TPalette palette);

    // Transparent colour used when the transparency flag is on. clDefault (the
    // default) means the bottom-left pixel's colour; TransparentColor() resolves it
    // (clNone for an empty bitmap).
    TColor TransparentColor() const;
    TColor TransparentColorValue() const { return FTransparentColor; }
    void SetTransparentColor(TColor color);

    TCanvas& Canvas() { return FCanvas; }

    // ---- raw access
    uint8_t* ScanLine(int y);
    const uint8_t* ScanLine(int y) const;
    int Stride() const { return FStride; }
    // Start of the pixel storage (the bottom row for bottom-up formats).
    uint8_t* Bits() { return FRaw ? FRaw.get() : FData.data() + FOffset; }
    const uint8_t* Bits() const { return FRaw ? FRaw.get() : FData.data() + FOffset; }
    bool BottomUp() const { return FFormat != pf32bit; }
    // Colour of a pixel as 0x00BBGGRR (clNone outside the bitmap).
    TColor PixelColor(int x, int y) const;
    // Palette index of a pixel of a palettized bitmap (0 otherwise or outside).
    int PixelIndex(int x, int y) const;
    // A bitmap with pixel storage; true unless empty.
    bool HandleAllocated() const { return !IsEmpty(); }
    // Memory owned by the pixel storage (for tests and budgets).
    size_t StorageBytes() const { return FRaw ? FRawBytes : FData.capacity(); }

private:
    friend class TCanvas;
    void Allocate(int width, int height, TPixelFormat format);
    // Takes data as the pixel storage, the pixels starting at offset; drops any
    // unfilled storage of SetupPalettized.
    void SetPixels(std::vector<uint8_t>&& data, size_t offset = 0);
    static int64_t Shape(int& width, int& height, TPixelFormat format);
    void SetShape(int width, int height, int64_t stride, TPixelFormat format);
    void ApplyDefaultPalette();

    int FWidth = 0;
    int FHeight = 0;
    int FStride = 0;
    TPixelFormat FFormat = pf32bit;
    TPalette FPalette;
    std::vector<uint8_t> FData;  // may hold a whole adopted BMP file image
    size_t FOffset = 0;          // start of the pixels in FData
    // Storage allocated without zero-filling (SetupPalettized); when set it holds
    // the pixels instead of FData, which is then empty. Its own allocation, or a
    // piece of a pixel arena (then Owner keeps the arena's mapping alive).
    struct TRawRelease {
        std::shared_ptr<const void> Owner;
        void operator()(uint8_t* p) {
            if (Owner)
                Owner.reset();
            else
                delete[] p;
        }
    };
    std::unique_ptr<uint8_t[], TRawRelease> FRaw;
    size_t FRawBytes = 0;
    TColor FTransparentColor = clDefault;
    // Part of the bitmap rather than allocated apart: a bitmap is made for
    // every frame of every GIF.
    TCanvas FCanvas{this};
};

// The key colour a keyed draw of bitmap compares its pixels with, as 0x00BBGGRR:
// clDefault stands for the bitmap's bottom-left pixel, system colours are
// resolved and the flag byte (palette-relative and the like) is dropped. clNone
// stays clNone (no key), and so does clDefault on an empty bitmap. Every keyed
// draw resolves its key here.
TColor ResolveKeyColor(const TBitmap& bitmap, TColor key);

// Nearest-neighbour stretch of sourceRect of source onto destRect of dest.
// Destination pixel (dx, dy) takes source pixel
//   (sourceRect.Left + (dx - destRect.Left) * sourceRect.Width() / destRect.Width(), same for y),
// so shrinking drops rows and columns and enlarging repeats them. Pixels that
// fall outside either bitmap are skipped; empty or inverted rectangles draw nothing.
// A bitmap copied onto itself reads from a snapshot of its pixels.
// keyColor: clNone for a plain copy with mode (cmDstInvert, cmBlackness and
// cmWhiteness then need no source); otherwise the key, resolved by
// ResolveKeyColor against source: source pixels of that colour leave the
// destination unchanged and all others are copied (mode is then ignored).
// Palettized sources are compared by the colour of their palette entry, so every
// index holding the key colour is keyed.
// Copying into a palettized destination maps colours to its nearest palette entry
// (indexes are copied directly when both palettes are equal and the source's
// indexes fit the destination's depth).
void StretchBltBitmap(TBitmap& dest, const TRect& destRect, const TBitmap& source, const TRect& sourceRect,
                      TCopyMode mode = TCopyMode::cmSrcCopy, TColor keyColor = clNone);

// From the first call on (process-wide, never undone), drawing a bitmap onto a
// canvas (TBitmap::DrawActive) holds the source bitmap's canvas lock for the
// duration, so a bitmap being composed on one thread is never drawn half-done on
// another.
void InstallLockedBitmapDraw();
bool LockedBitmapDrawInstalled();

// The index of the palette entry nearest to color (smallest sum of squared
// differences, the lower index on ties); -1 for an empty palette.
int NearestPaletteIndex(const TPalette& palette, TColor color);

}  // namespace vex
