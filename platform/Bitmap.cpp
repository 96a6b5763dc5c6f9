// TBitmap, the raster's model: storage, size, pixel format, palette, transparent
// colour, copies and drawing onto a canvas. Its BMP file codec is in
// BitmapFile.cpp, its canvas in Canvas.cpp, stretch copies in StretchBlt.cpp.
#include "platform/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "platform/Exceptions.h"
#include "platform/PixelArena.h"
#include "platform/Pixels.h"

namespace vex {

using namespace raster;

namespace {

// Only ever set to true in this file, so once InstallLockedBitmapDraw runs, every later DrawActive
// locks the bitmap's canvas around the copy.
std::atomic<bool> gLockedBitmapDraw{false};

// Gives the starting colour table for a palettized depth and an empty table for any other bit
// count.
TPalette DefaultPalette(int bits) {
    TPalette p;
    if (bits == 1) {
        p = {{0, 0, 0}, {255, 255, 255}};
    } else if (bits == 4) {
        p = {{0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
             {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
             {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    } else if (bits == 8) {
        // A 6×6×6 colour cube whose channel steps run from 0 to 255 in steps of 51. That is 216
        // entries, and the 40 greys after it bring the table to 256.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    p.push_back(
                        {static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51), static_cast<uint8_t>(b * 51)});
        // The greys skip pure black and pure white, which the cube already holds. For example, i =
        // 0 gives 255/41 = 6 and i = 39 gives 10200/41 = 248.
        for (int i = 0; i < 40; ++i) {
            uint8_t v = static_cast<uint8_t>((i + 1) * 255 / 41);
            p.push_back({v, v, v});
        }
    }
    return p;
}

}  // namespace

// Returns the entry with the smallest squared RGB distance, and -1 for an empty table. A tie keeps
// the lower index, and an exact match stops the search. For example, (100,100,100) against black
// and white gives 30000 against 72075, so it picks 0.
int NearestPaletteIndex(const TPalette& palette, TColor color) {
    if (palette.empty()) return -1;
    const TColor rgb = ColorToPlainRGB(color);
    const int r = GetRValue(rgb), g = GetGValue(rgb), b = GetBValue(rgb);
    int best = 0;
    int bestDist = std::numeric_limits<int>::max();
    for (size_t i = 0; i < palette.size(); ++i) {
        const int dr = palette[i].Red - r, dg = palette[i].Green - g, db = palette[i].Blue - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDist) {
            bestDist = d;
            best = static_cast<int>(i);
            if (d == 0) break;
        }
    }
    return best;
}

void InstallLockedBitmapDraw() {
    gLockedBitmapDraw.store(true);
}
bool LockedBitmapDrawInstalled() {
    return gLockedBitmapDraw.load();
}

// clDefault takes the colour of the pixel at x = 0 on the last row, or clNone when the bitmap is
// empty. Any other key is reduced to plain RGB so that it compares like pixel colours do.
TColor ResolveKeyColor(const TBitmap& bitmap, TColor key) {
    if (key == clNone) return clNone;
    if (key == clDefault) return bitmap.IsEmpty() ? clNone : bitmap.PixelColor(0, bitmap.Height() - 1);
    return ColorToPlainRGB(key);
}

// =====================================================================  TBitmap

TBitmap::TBitmap() = default;

// The default palette is applied before Allocate so that a new palettized bitmap never has pixels
// without a table.
TBitmap::TBitmap(int width, int height, TPixelFormat format) : TBitmap() {
    if (format == pfDevice) format = pf32bit;
    if (BitsOf(format) == 0) throw EInvalidGraphicOperation("Unsupported pixel format");
    FFormat = format;
    ApplyDefaultPalette();
    Allocate(width, height, format);
}

TBitmap::~TBitmap() {
    OnChange = nullptr;
}

// An existing table is kept and only an empty one is filled.
void TBitmap::ApplyDefaultPalette() {
    if (Palettized() && FPalette.empty()) FPalette = DefaultPalette(BitsOf(FFormat));
}

// Negative sizes count as 0; sizes past the bounds raise. Returns the row stride.
int64_t TBitmap::Shape(int& width, int& height, TPixelFormat format) {
    // For example, a width of -5 becomes 0. The size checks run in 64 bits so that a large width
    // times height cannot overflow before it is compared.
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width > kMaxBitmapDimension || height > kMaxBitmapDimension ||
        static_cast<int64_t>(width) * height > kMaxBitmapPixels)
        throw EOutOfResources("Bitmap too large: " + std::to_string(width) + " x " + std::to_string(height));
    return StrideFor(width, BitsOf(format));
}

void TBitmap::SetShape(int width, int height, int64_t stride, TPixelFormat format) {
    FWidth = width;
    FHeight = height;
    FStride = static_cast<int>(stride);
    FFormat = format;
}

void TBitmap::Allocate(int width, int height, TPixelFormat format) {
    const int64_t stride = Shape(width, height, format);
    // The buffer starts zeroed, which for palettized formats means every pixel has index 0.
    std::vector<uint8_t> data(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
    if (BitsOf(format) == 32) {
        uint32_t* p = reinterpret_cast<uint32_t*>(data.data());
        // Every 32-bit pixel starts as 0xFF000000 instead of zero.
        std::fill(p, p + static_cast<size_t>(width) * height, 0xFF000000u);
    }
    // The pixels are replaced before the shape is set, so a throw from Shape or from the
    // allocation leaves the old bitmap whole.
    SetPixels(std::move(data));
    SetShape(width, height, stride, format);
}

// offset is where the pixels start inside data, as with an adopted BMP image whose headers stay in
// front. The raw buffer is dropped so that only one storage is live.
void TBitmap::SetPixels(std::vector<uint8_t>&& data, size_t offset) {
    FData = std::move(data);
    FOffset = offset;
    FRaw.reset();
    FRawBytes = 0;
}

uint8_t* TBitmap::SetupPalettized(int width, int height, TPixelFormat format, TPalette palette, bool zeroFill,
                                  TPixelArena* arena) {
    if (format != pf1bit && format != pf4bit && format != pf8bit)
        throw EInvalidGraphicOperation("Bitmap format is not palettized");
    if (zeroFill) {
        Allocate(width, height, format);
    } else {
        // The raw path skips zeroing. Its deleter gets the arena's owner, so a piece taken from
        // the arena goes back to it, and without an arena or a piece it uses new[].
        const int64_t stride = Shape(width, height, format);
        const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
        // Left unfilled: the caller writes every byte.
        TRawRelease release;
        uint8_t* piece = arena ? arena->Take(bytes, release.Owner) : nullptr;
        std::unique_ptr<uint8_t[], TRawRelease> raw(piece ? piece : new uint8_t[bytes], std::move(release));
        // This must come before FRaw is assigned, because SetPixels resets FRaw and would
        // otherwise free the new buffer.
        SetPixels({});
        FRaw = std::move(raw);
        FRawBytes = bytes;
        SetShape(width, height, stride, format);
    }
    // The given table replaces the old one even when it is empty. The returned pointer is where
    // the caller fills the rows.
    FPalette = std::move(palette);
    SetPaletteModified(true);
    return Bits();
}

int TBitmap::BitsPerPixel() const {
    return BitsOf(FFormat);
}

const TPalette* TBitmap::ActivePalette() const {
    // Returns null when there is nothing to draw, when the format is not palettized, or when the
    // table is empty.
    if (IsEmpty() || !Palettized() || FPalette.empty()) return nullptr;
    return &FPalette;
}

bool TBitmap::SameData(const TGraphic* other) const {
    if (other == this) return true;
    auto* b = dynamic_cast<const TBitmap*>(other);
    if (!b || b->FWidth != FWidth || b->FHeight != FHeight || b->FFormat != FFormat) return false;
    if (Palettized() && b->FPalette != FPalette) return false;
    for (int y = 0; y < FHeight; ++y) {
        // Compare only the pixel bits of each row (padding may differ).
        const int bytes = (FWidth * BitsPerPixel()) / 8;
        if (std::memcmp(ScanLine(y), b->ScanLine(y), static_cast<size_t>(bytes)) != 0) return false;
        for (int x = bytes * 8 / std::max(BitsPerPixel(), 1); x < FWidth; ++x)
            if (PixelIndex(x, y) != b->PixelIndex(x, y)) return false;
    }
    return true;
}

uint8_t* TBitmap::ScanLine(int y) {
    if (y < 0 || y >= FHeight) return nullptr;
    // y counts rows as callers see them. In bottom-up storage with a height of 10, y = 0 reads
    // stored row 9.
    const int row = BottomUp() ? FHeight - 1 - y : y;
    return Bits() + static_cast<size_t>(row) * static_cast<size_t>(FStride);
}

const uint8_t* TBitmap::ScanLine(int y) const {
    return const_cast<TBitmap*>(this)->ScanLine(y);
}

TColor TBitmap::PixelColor(int x, int y) const {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return clNone;
    return RowColor(ScanLine(y), x, BitsPerPixel(), FPalette);
}

int TBitmap::PixelIndex(int x, int y) const {
    // Returns 0 both outside the bitmap and for formats that are not palettized, which is the same
    // as a real index 0.
    if (!Palettized() || x < 0 || y < 0 || x >= FWidth || y >= FHeight) return 0;
    return static_cast<int>(ReadIndexBits(ScanLine(y), x, BitsPerPixel()));
}

void TBitmap::SetSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == FWidth && height == FHeight) return;
    // The old storage moves into a temporary bitmap so that its ScanLine can still read the old
    // rows while the new buffer is filled.
    TBitmap old;
    old.FData.swap(FData);
    old.FRaw.swap(FRaw);
    old.FRawBytes = FRawBytes;
    old.FOffset = FOffset;
    old.FWidth = FWidth;
    old.FHeight = FHeight;
    old.FStride = FStride;
    old.FFormat = FFormat;
    try {
        Allocate(width, height, FFormat);
    } catch (...) {
        FData.swap(old.FData);
        FRaw.swap(old.FRaw);
        FRawBytes = old.FRawBytes;
        throw;
    }
    // Only the overlapping top-left w×h area keeps its pixels, and the rest keeps what Allocate
    // wrote. When w is 0, the bytes test skips the copy.
    const int w = std::min(width, old.FWidth), h = std::min(height, old.FHeight);
    const size_t bytes = static_cast<size_t>((static_cast<int64_t>(w) * BitsPerPixel() + 7) / 8);
    for (int y = 0; y < h && bytes > 0; ++y) {
        // Whole bytes first; a partial last byte of 1/4-bit rows is copied pixel by pixel.
        const size_t whole = static_cast<size_t>(static_cast<int64_t>(w) * BitsPerPixel() / 8);
        std::memcpy(ScanLine(y), old.ScanLine(y), whole);
        for (int x = static_cast<int>(whole * 8 / static_cast<size_t>(BitsPerPixel())); x < w; ++x)
            WriteIndexBits(ScanLine(y), x, BitsPerPixel(), ReadIndexBits(old.ScanLine(y), x, BitsPerPixel()));
    }
    Changed();
}

void TBitmap::SetWidth(int value) {
    SetSize(value, FHeight);
}
void TBitmap::SetHeight(int value) {
    SetSize(FWidth, value);
}

// Only the table changes, so existing indexes now show the new colours.
void TBitmap::SetPalette(TPalette palette) {
    FPalette = std::move(palette);
    SetPaletteModified(true);
    Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format == pfDevice) format = pf32bit;
    if (BitsOf(format) == 0) throw EInvalidGraphicOperation("Unsupported pixel format");
    if (format == FFormat) return;
    TBitmap result;
    result.FFormat = format;
    result.FPalette = FPalette;
    const int newBits = BitsOf(format);
    const bool toPalettized = newBits <= 8;
    // Widening a palettized bitmap keeps its indexes and table. Otherwise a
    // palettized target keeps the current table when it fits the new depth, and
    // takes the default table of that depth when it does not.
    const bool keepIndexes = toPalettized && Palettized() && BitsPerPixel() <= newBits;
    // For example, going from 8 to 4 bits with a table of 256 entries takes the 16-colour default,
    // and every pixel is remapped by colour. Going from 4 to 8 bits keeps both the indexes and the
    // table.
    if (toPalettized && !keepIndexes && (FPalette.empty() || FPalette.size() > (size_t{1} << newBits)))
        result.FPalette = DefaultPalette(newBits);
    result.Allocate(FWidth, FHeight, format);
    // Each distinct colour is searched in the table once and then reused for every pixel of that
    // colour.
    std::unordered_map<TColor, uint32_t> cache;
    for (int y = 0; y < FHeight; ++y) {
        const uint8_t* src = ScanLine(y);
        uint8_t* dst = result.ScanLine(y);
        for (int x = 0; x < FWidth; ++x) {
            if (keepIndexes) {
                WriteIndexBits(dst, x, newBits, ReadIndexBits(src, x, BitsPerPixel()));
                continue;
            }
            const TColor c = RowColor(src, x, BitsPerPixel(), FPalette);
            if (newBits == 32) {
                reinterpret_cast<uint32_t*>(dst)[x] = ColorToPixel(c);
            } else if (newBits == 24) {
                // 24-bit rows store blue, green and red in that order.
                dst[3 * x] = GetBValue(c);
                dst[3 * x + 1] = GetGValue(c);
                dst[3 * x + 2] = GetRValue(c);
            } else {
                auto it = cache.find(c);
                if (it == cache.end())
                    it = cache.emplace(c, static_cast<uint32_t>(std::max(0, NearestPaletteIndex(result.FPalette, c))))
                             .first;
                WriteIndexBits(dst, x, newBits, it->second);
            }
        }
    }
    // Width and height are unchanged, so only the storage, stride, format and table are taken over
    // from the result.
    SetPixels(std::move(result.FData));
    FStride = result.FStride;
    FFormat = format;
    FPalette = std::move(result.FPalette);
    Changed();
}

void TBitmap::SetMonochrome(bool value) {
    if (value == Monochrome()) return;
    if (value) {
        // Map to black and white, whatever the current colour table holds.
        TBitmap bw(FWidth, FHeight, pf1bit);
        for (int y = 0; y < FHeight; ++y)
            for (int x = 0; x < FWidth; ++x) {
                TColor c = PixelColor(x, y);
                // Index 1 is white in the default 1-bit table. For example, (200,200,200) is
                // nearer to white (9075) than to black (120000).
                WriteIndexBits(bw.ScanLine(y), x, 1, NearestPaletteIndex(bw.FPalette, c) == 1 ? 1 : 0);
            }
        SetPixels(std::move(bw.FData));
        FStride = bw.FStride;
        FFormat = pf1bit;
        FPalette = bw.FPalette;
        Changed();
    } else {
        SetPixelFormat(pf32bit);
    }
}

TColor TBitmap::TransparentColor() const {
    // clDefault is resolved on every call, so the key follows later edits to that pixel.
    return FTransparentColor == clDefault ? ResolveKeyColor(*this, clDefault) : FTransparentColor;
}

void TBitmap::SetTransparentColor(TColor color) {
    if (color == FTransparentColor) return;
    FTransparentColor = color;
    Changed();
}

void TBitmap::DrawActive(TCanvas& canvas, const TRect& rect) {
    if (IsEmpty()) return;
    // The flag is read once so that the lock and the unlock always pair up, including when the
    // copy throws.
    const bool lock = LockedBitmapDrawInstalled();
    if (lock) FCanvas.Lock();
    try {
        const TColor key = HasTransparency() ? TransparentColor() : clNone;
        StretchBltBitmap(*canvas.Bitmap(), rect, *this, Rect(0, 0, FWidth, FHeight), canvas.CopyMode, key);
    } catch (...) {
        if (lock) FCanvas.Unlock();
        throw;
    }
    if (lock) FCanvas.Unlock();
    // The canvas is only notified after a copy that succeeded.
    canvas.Changed();
}

void TBitmap::CopyFrom(const TPersistent* source) {
    if (source == this) return;
    if (!source) {
        // A null source clears the pixels but keeps the format and the table.
        SetPixels({});
        FWidth = FHeight = FStride = 0;
        Changed();
        return;
    }
    if (auto* b = dynamic_cast<const TBitmap*>(source)) {
        // Copy only the pixel area (an adopted BMP image keeps its headers in FData).
        const size_t bytes = static_cast<size_t>(b->FStride) * static_cast<size_t>(b->FHeight);
        SetPixels(std::vector<uint8_t>(b->Bits(), b->Bits() + bytes));
        FWidth = b->FWidth;
        FHeight = b->FHeight;
        FStride = b->FStride;
        FFormat = b->FFormat;
        FPalette = b->FPalette;
        FTransparentColor = b->FTransparentColor;
        if (Transparent() != b->Transparent()) {
            // Set the flag without an extra notification.
            TNotifyEvent saved = std::move(OnChange);
            OnChange = nullptr;
            SetTransparent(b->Transparent());
            OnChange = std::move(saved);
        }
        SetPaletteModified(b->PaletteModified());
        Changed();
        return;
    }
    // Sources that are not a TBitmap go to the base class.
    TGraphic::CopyFrom(source);
}

}  // namespace vex
