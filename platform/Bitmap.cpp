#include "platform/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace vex {

namespace {

std::atomic<bool> gLockedBitmapDraw{false};

const char* const kInvalidBitmap = "Bitmap image is not valid";

int BitsOf(TPixelFormat f) {
    switch (f) {
        case pf1bit: return 1;
        case pf4bit: return 4;
        case pf8bit: return 8;
        case pf24bit: return 24;
        case pf32bit: return 32;
        default: return 0;
    }
}

int64_t StrideFor(int64_t width, int bits) {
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

TPalette DefaultPalette(int bits) {
    TPalette p;
    if (bits == 1) {
        p = {{0, 0, 0}, {255, 255, 255}};
    } else if (bits == 4) {
        p = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
             {0, 128, 128},   {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
             {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    } else if (bits == 8) {
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    p.push_back({static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51),
                                 static_cast<uint8_t>(b * 51)});
        for (int i = 0; i < 40; ++i) {
            uint8_t v = static_cast<uint8_t>((i + 1) * 255 / 41);
            p.push_back({v, v, v});
        }
    }
    return p;
}

// Little-endian readers over a bounded buffer.
inline uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutU16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void PutU32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// What the headers of a BMP file image say, validated against the buffer.
struct BmpInfo {
    int Width = 0;
    int Height = 0;  // positive
    bool TopDown = false;
    int Bits = 0;
    TPalette Palette;
    size_t PixelOffset = 0;
    size_t Stride = 0;
    size_t ImageBytes = 0;
    size_t TotalBytes = 0;  // PixelOffset + ImageBytes
};

// Largest header part we may need before the pixels: file header, the largest
// information header and a full colour table with its masks.
constexpr size_t kMaxBmpHeaderBytes = 14 + 124 + 12 + 256 * 4;

// Parses and validates the headers and colour table in data[0, size). Does not
// require the pixels to be present (TotalBytes says how much is needed).
BmpInfo ParseBmpHeaders(const uint8_t* data, size_t size) {
    if (size < 18 || data[0] != 'B' || data[1] != 'M') throw EInvalidGraphic(kInvalidBitmap);
    const uint32_t offBits = U32(data + 10);
    const uint32_t headerSize = U32(data + 14);
    const bool core = headerSize == 12;
    if (!core && (headerSize < 40 || headerSize > 124)) throw EInvalidGraphic(kInvalidBitmap);
    if (size < 14 + static_cast<size_t>(headerSize)) throw EInvalidGraphic(kInvalidBitmap);
    const uint8_t* h = data + 14;
    int64_t width, height;
    unsigned bits;
    uint32_t compression = 0, clrUsed = 0;
    if (core) {
        width = U16(h + 4);
        height = U16(h + 6);
        bits = U16(h + 10);
    } else {
        width = static_cast<int32_t>(U32(h + 4));
        height = static_cast<int32_t>(U32(h + 8));
        bits = U16(h + 14);
        compression = U32(h + 16);
        clrUsed = U32(h + 32);
    }
    BmpInfo info;
    info.TopDown = height < 0;
    if (height < 0) height = -height;
    if (width < 0) throw EInvalidGraphic(kInvalidBitmap);
    if (width > kMaxBitmapDimension || height > kMaxBitmapDimension || width * height > kMaxBitmapPixels)
        throw EInvalidGraphic("Bitmap image is too large");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) throw EInvalidGraphic(kInvalidBitmap);
    size_t pos = 14 + headerSize;
    if (compression == 3 && bits == 32) {
        // Bit fields: only the plain B, G, R byte order is accepted.
        // The masks follow a 40-byte header, or sit inside a header of 52 bytes or more.
        const uint8_t* masks = h + 40;
        if (headerSize == 40) {
            if (size < pos + 12) throw EInvalidGraphic(kInvalidBitmap);
            masks = data + pos;
            pos += 12;
        } else if (headerSize < 52) {
            throw EInvalidGraphic(kInvalidBitmap);
        }
        if (U32(masks) != 0x00FF0000 || U32(masks + 4) != 0x0000FF00 || U32(masks + 8) != 0x000000FF)
            throw EInvalidGraphic(kInvalidBitmap);
    } else if (compression != 0) {
        throw EInvalidGraphic(kInvalidBitmap);
    }
    if (bits <= 8) {
        const size_t maxColors = size_t{1} << bits;
        size_t colors = clrUsed == 0 ? maxColors : std::min<size_t>(clrUsed, maxColors);
        if (core) colors = maxColors;
        const size_t entryBytes = core ? 3 : 4;
        if (size < pos + colors * entryBytes) throw EInvalidGraphic(kInvalidBitmap);
        info.Palette.resize(colors);
        for (size_t i = 0; i < colors; ++i) {
            const uint8_t* e = data + pos + i * entryBytes;
            info.Palette[i] = TPaletteEntry{e[2], e[1], e[0]};
        }
        pos += colors * entryBytes;
    }
    info.Width = static_cast<int>(width);
    info.Height = static_cast<int>(height);
    info.Bits = static_cast<int>(bits);
    info.Stride = static_cast<size_t>(StrideFor(width, static_cast<int>(bits) == 32 ? 32 : static_cast<int>(bits)));
    if (bits == 32) info.Stride = static_cast<size_t>(width) * 4;
    info.ImageBytes = info.Stride * static_cast<size_t>(height);
    info.PixelOffset = offBits == 0 ? pos : offBits;
    if (info.PixelOffset < 14 + static_cast<size_t>(headerSize)) throw EInvalidGraphic(kInvalidBitmap);
    info.TotalBytes = info.PixelOffset + info.ImageBytes;
    return info;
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

}  // namespace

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

void InstallLockedBitmapDraw() { gLockedBitmapDraw.store(true); }
bool LockedBitmapDrawInstalled() { return gLockedBitmapDraw.load(); }

// =====================================================================  TCanvas

void TCanvas::Lock() {
    FMutex.lock();
    ++FLockCount;
}

void TCanvas::Unlock() {
    --FLockCount;
    FMutex.unlock();
}

bool TCanvas::TryLock() {
    if (!FMutex.try_lock()) return false;
    ++FLockCount;
    return true;
}

int TCanvas::Width() const { return FBitmap->Width(); }
int TCanvas::Height() const { return FBitmap->Height(); }

void TCanvas::Changed() {
    Fire(OnChange, static_cast<TObject*>(FBitmap));
    FBitmap->Changed();
}

namespace {

// The value a colour is stored as in bitmap b: a palette index or a 32-bit pixel.
uint32_t EncodeColor(const TBitmap& b, TColor color) {
    if (b.Palettized()) {
        if ((color & 0xFF000000u) == clPaletteIndexFlag) return color & 0xFFFF;
        int i = NearestPaletteIndex(b.Palette(), color);
        return i < 0 ? 0 : static_cast<uint32_t>(i);
    }
    if ((color & 0xFF000000u) == clPaletteIndexFlag) return ColorToPixel(clBlack);
    return ColorToPixel(ColorToPlainRGB(color));
}

void StoreValue(TBitmap& b, int x, int y, uint32_t value) {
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

}  // namespace

void TCanvas::FillRect(const TRect& rect) {
    if (Brush.Style == TBrushStyle::bsClear) return;
    TBitmap& b = *FBitmap;
    const int x0 = std::max(rect.Left, 0), x1 = std::min(rect.Right, b.Width());
    const int y0 = std::max(rect.Top, 0), y1 = std::min(rect.Bottom, b.Height());
    if (x0 >= x1 || y0 >= y1) return;
    const uint32_t value = EncodeColor(b, Brush.Color);
    const int bits = b.BitsPerPixel();
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = b.ScanLine(y);
        if (bits == 32) {
            std::fill(reinterpret_cast<uint32_t*>(row) + x0, reinterpret_cast<uint32_t*>(row) + x1, value);
        } else if (bits == 8) {
            std::memset(row + x0, static_cast<int>(value), static_cast<size_t>(x1 - x0));
        } else {
            for (int x = x0; x < x1; ++x) StoreValue(b, x, y, value);
        }
    }
    Changed();
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic* graphic) {
    if (graphic) graphic->DrawActive(*this, rect);
}

void TCanvas::Draw(int x, int y, TGraphic* graphic) {
    if (graphic) graphic->DrawActive(*this, Bounds(x, y, graphic->Width(), graphic->Height()));
}

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect) {
    StretchBltBitmap(*FBitmap, dest, *source.FBitmap, sourceRect, CopyMode, clNone);
    Changed();
}

TColor TCanvas::Pixel(int x, int y) const { return FBitmap->PixelColor(x, y); }

void TCanvas::SetPixel(int x, int y, TColor color) {
    TBitmap& b = *FBitmap;
    if (x < 0 || y < 0 || x >= b.Width() || y >= b.Height()) return;
    StoreValue(b, x, y, EncodeColor(b, color));
    Changed();
}

TColor TCanvas::GetNearestColor(TColor color) const {
    const TBitmap& b = *FBitmap;
    if (b.Palettized() && !b.Palette().empty()) {
        if ((color & 0xFF000000u) == clPaletteIndexFlag) {
            unsigned i = color & 0xFFFF;
            return i < b.Palette().size() ? b.Palette()[i].ToColor() : clBlack;
        }
        return b.Palette()[static_cast<size_t>(NearestPaletteIndex(b.Palette(), color))].ToColor();
    }
    return ColorToPlainRGB(color);
}

// =====================================================================  TBitmap

TBitmap::TBitmap() : FCanvas(std::make_unique<TCanvas>(this)) {}

TBitmap::TBitmap(int width, int height, TPixelFormat format) : TBitmap() {
    if (format == pfDevice) format = pf32bit;
    if (BitsOf(format) == 0) throw EInvalidGraphicOperation("Unsupported pixel format");
    FFormat = format;
    ApplyDefaultPalette();
    Allocate(width, height, format);
}

TBitmap::~TBitmap() { OnChange = nullptr; }

void TBitmap::ApplyDefaultPalette() {
    if (Palettized() && FPalette.empty()) FPalette = DefaultPalette(BitsOf(FFormat));
}

void TBitmap::Allocate(int width, int height, TPixelFormat format) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width > kMaxBitmapDimension || height > kMaxBitmapDimension ||
        static_cast<int64_t>(width) * height > kMaxBitmapPixels)
        throw EOutOfResources("Bitmap too large: " + std::to_string(width) + " x " + std::to_string(height));
    const int bits = BitsOf(format);
    const int64_t stride = StrideFor(width, bits);
    std::vector<uint8_t> data(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
    if (bits == 32) {
        uint32_t* p = reinterpret_cast<uint32_t*>(data.data());
        std::fill(p, p + static_cast<size_t>(width) * height, 0xFF000000u);
    }
    FData = std::move(data);
    FOffset = 0;
    FWidth = width;
    FHeight = height;
    FStride = static_cast<int>(stride);
    FFormat = format;
}

int TBitmap::BitsPerPixel() const { return BitsOf(FFormat); }

const TPalette* TBitmap::ActivePalette() const {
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
    const int row = BottomUp() ? FHeight - 1 - y : y;
    return Bits() + static_cast<size_t>(row) * static_cast<size_t>(FStride);
}

const uint8_t* TBitmap::ScanLine(int y) const { return const_cast<TBitmap*>(this)->ScanLine(y); }

TColor TBitmap::PixelColor(int x, int y) const {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return clNone;
    return RowColor(ScanLine(y), x, BitsPerPixel(), FPalette);
}

int TBitmap::PixelIndex(int x, int y) const {
    if (!Palettized() || x < 0 || y < 0 || x >= FWidth || y >= FHeight) return 0;
    return static_cast<int>(ReadIndexBits(ScanLine(y), x, BitsPerPixel()));
}

void TBitmap::SetSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == FWidth && height == FHeight) return;
    TBitmap old;
    old.FData.swap(FData);
    old.FOffset = FOffset;
    old.FWidth = FWidth;
    old.FHeight = FHeight;
    old.FStride = FStride;
    old.FFormat = FFormat;
    try {
        Allocate(width, height, FFormat);
    } catch (...) {
        FData.swap(old.FData);
        throw;
    }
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

void TBitmap::SetWidth(int value) { SetSize(value, FHeight); }
void TBitmap::SetHeight(int value) { SetSize(FWidth, value); }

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
    if (toPalettized && !keepIndexes && (FPalette.empty() || FPalette.size() > (size_t{1} << newBits)))
        result.FPalette = DefaultPalette(newBits);
    result.Allocate(FWidth, FHeight, format);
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
    FData.swap(result.FData);
    FOffset = 0;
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
                WriteIndexBits(bw.ScanLine(y), x, 1, NearestPaletteIndex(bw.FPalette, c) == 1 ? 1 : 0);
            }
        FData.swap(bw.FData);
        FOffset = 0;
        FStride = bw.FStride;
        FFormat = pf1bit;
        FPalette = bw.FPalette;
        Changed();
    } else {
        SetPixelFormat(pf32bit);
    }
}

TColor TBitmap::TransparentColor() const {
    if (FTransparentColor == clDefault) {
        if (IsEmpty()) return clNone;
        return PixelColor(0, FHeight - 1);
    }
    return FTransparentColor;
}

void TBitmap::SetTransparentColor(TColor color) {
    if (color == FTransparentColor) return;
    FTransparentColor = color;
    Changed();
}

void TBitmap::DrawActive(TCanvas& canvas, const TRect& rect) {
    if (IsEmpty()) return;
    const bool lock = LockedBitmapDrawInstalled();
    if (lock) FCanvas->Lock();
    try {
        const TColor key = HasTransparency() ? TransparentColor() : clNone;
        StretchBltBitmap(*canvas.Bitmap(), rect, *this, Rect(0, 0, FWidth, FHeight), canvas.CopyMode, key);
    } catch (...) {
        if (lock) FCanvas->Unlock();
        throw;
    }
    if (lock) FCanvas->Unlock();
    canvas.Changed();
}

void TBitmap::CopyFrom(const TPersistent* source) {
    if (source == this) return;
    if (!source) {
        FData.clear();
        FData.shrink_to_fit();
        FOffset = 0;
        FWidth = FHeight = FStride = 0;
        Changed();
        return;
    }
    if (auto* b = dynamic_cast<const TBitmap*>(source)) {
        // Copy only the pixel area (an adopted BMP image keeps its headers in FData).
        const size_t bytes = static_cast<size_t>(b->FStride) * static_cast<size_t>(b->FHeight);
        std::vector<uint8_t> data(b->Bits(), b->Bits() + bytes);
        FData = std::move(data);
        FOffset = 0;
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
    TGraphic::CopyFrom(source);
}

// ---- BMP input and output

void TBitmap::LoadFromBmpBytes(const uint8_t* data, size_t size) {
    LoadFromBmpBytes(std::vector<uint8_t>(data, data + size));
}

void TBitmap::LoadFromBmpBytes(std::vector<uint8_t>&& bmp) {
    BmpInfo info = ParseBmpHeaders(bmp.data(), bmp.size());
    if (info.TotalBytes > bmp.size()) throw EInvalidGraphic(kInvalidBitmap);
    if (info.Bits <= 8 && !info.TopDown) {
        // Bottom-up palettized rows are our own layout: keep them where they are.
        FData = std::move(bmp);
        FOffset = info.PixelOffset;
        FFormat = info.Bits == 1 ? pf1bit : info.Bits == 4 ? pf4bit : pf8bit;
        FWidth = info.Width;
        FHeight = info.Height;
        FStride = static_cast<int>(info.Stride);
        FPalette = std::move(info.Palette);
    } else {
        TBitmap result;
        result.FFormat = info.Bits <= 8 ? (info.Bits == 1 ? pf1bit : info.Bits == 4 ? pf4bit : pf8bit) : pf32bit;
        result.Allocate(info.Width, info.Height, result.FFormat);
        for (int y = 0; y < info.Height; ++y) {
            const int fileRow = info.TopDown ? y : info.Height - 1 - y;
            const uint8_t* src = bmp.data() + info.PixelOffset + static_cast<size_t>(fileRow) * info.Stride;
            uint8_t* dst = result.ScanLine(y);
            if (info.Bits <= 8) {
                // A zero-width bitmap has rows of no bytes and no storage at all.
                if (info.Stride != 0) std::memcpy(dst, src, info.Stride);
            } else if (info.Bits == 32) {
                uint32_t* d = reinterpret_cast<uint32_t*>(dst);
                for (int x = 0; x < info.Width; ++x)
                    d[x] = 0xFF000000u | (static_cast<uint32_t>(src[4 * x + 2]) << 16) |
                           (static_cast<uint32_t>(src[4 * x + 1]) << 8) | src[4 * x];
            } else {
                uint32_t* d = reinterpret_cast<uint32_t*>(dst);
                for (int x = 0; x < info.Width; ++x)
                    d[x] = 0xFF000000u | (static_cast<uint32_t>(src[3 * x + 2]) << 16) |
                           (static_cast<uint32_t>(src[3 * x + 1]) << 8) | src[3 * x];
            }
        }
        FData.swap(result.FData);
        FOffset = 0;
        FFormat = result.FFormat;
        FWidth = result.FWidth;
        FHeight = result.FHeight;
        FStride = result.FStride;
        FPalette = std::move(info.Palette);
    }
    SetPaletteModified(Palettized());
    Changed();
}

void TBitmap::LoadFromStream(TStream& stream) {
    const int64_t start = stream.Position();
    const int64_t available = stream.Size() - start;
    if (available <= 0) {
        CopyFrom(nullptr);
        return;
    }
    std::vector<uint8_t> head(static_cast<size_t>(std::min<int64_t>(available, kMaxBmpHeaderBytes)));
    stream.ReadBuffer(head.data(), static_cast<int64_t>(head.size()));
    BmpInfo info = ParseBmpHeaders(head.data(), head.size());
    if (static_cast<int64_t>(info.TotalBytes) > available) throw EInvalidGraphic(kInvalidBitmap);
    std::vector<uint8_t> all(info.TotalBytes);
    const size_t have = std::min(head.size(), all.size());
    std::memcpy(all.data(), head.data(), have);
    if (all.size() > head.size()) {
        stream.ReadBuffer(all.data() + head.size(), static_cast<int64_t>(all.size() - head.size()));
    } else {
        stream.SetPosition(start + static_cast<int64_t>(all.size()));
    }
    LoadFromBmpBytes(std::move(all));
}

void TBitmap::SaveToStream(TStream& stream) {
    if (IsEmpty()) return;
    const int bits = BitsPerPixel();
    const size_t colors = bits <= 8 ? (size_t{1} << bits) : 0;
    const size_t fileStride = static_cast<size_t>(bits == 32 ? FStride : FStride);
    const size_t imageBytes = fileStride * static_cast<size_t>(FHeight);
    const uint32_t offBits = static_cast<uint32_t>(54 + colors * 4);
    std::vector<uint8_t> out;
    out.reserve(offBits + imageBytes);
    out.push_back('B');
    out.push_back('M');
    PutU32(out, static_cast<uint32_t>(offBits + imageBytes));
    PutU32(out, 0);
    PutU32(out, offBits);
    PutU32(out, 40);
    PutU32(out, static_cast<uint32_t>(FWidth));
    PutU32(out, static_cast<uint32_t>(FHeight));
    PutU16(out, 1);
    PutU16(out, static_cast<uint16_t>(bits));
    PutU32(out, 0);
    PutU32(out, static_cast<uint32_t>(imageBytes));
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, 0);
    for (size_t i = 0; i < colors; ++i) {
        TPaletteEntry e = i < FPalette.size() ? FPalette[i] : TPaletteEntry{};
        out.push_back(e.Blue);
        out.push_back(e.Green);
        out.push_back(e.Red);
        out.push_back(0);
    }
    // BMP rows go bottom-up.
    for (int y = FHeight - 1; y >= 0; --y) {
        const uint8_t* row = ScanLine(y);
        out.insert(out.end(), row, row + fileStride);
    }
    stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

void TBitmap::PasteFromClipboard(TClipboardFormat format, const std::vector<uint8_t>& data, const TPalette*) {
    if (format != CF_BITMAP) throw EInvalidGraphic("Unsupported clipboard format");
    LoadFromBmpBytes(data.data(), data.size());
}

void TBitmap::CopyToClipboard(TClipboardFormat& format, std::vector<uint8_t>& data, TPalette& palette) {
    TMemoryStream ms;
    SaveToStream(ms);
    format = CF_BITMAP;
    data = std::move(ms.Data());
    palette = Palettized() ? FPalette : TPalette{};
}

// =====================================================================  stretch copies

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

// Maps destination columns [d0, d1) of a stretch from srcLen source units starting
// at srcStart into destLen destination units starting at destStart; keeps only
// those whose source lies in [0, srcLimit). Returns the trimmed range and fills map.
struct AxisMap {
    int First = 0;  // first destination coordinate
    std::vector<int> Src;
};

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
                         const AxisMap& rows, const uint32_t* lut, const uint32_t* keyedLut,
                         const uint32_t* keepMask) {
    if (keyed)
        identity ? BlitIndexedTo32<Bits, true, true>(dest, source, cols, rows, keyedLut, keepMask)
                 : BlitIndexedTo32<Bits, true, false>(dest, source, cols, rows, keyedLut, keepMask);
    else
        identity ? BlitIndexedTo32<Bits, false, true>(dest, source, cols, rows, lut, keepMask)
                 : BlitIndexedTo32<Bits, false, false>(dest, source, cols, rows, lut, keepMask);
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

}  // namespace

void StretchBltBitmap(TBitmap& dest, const TRect& destRect, const TBitmap& source, const TRect& sourceRect,
                      TCopyMode mode, TColor keyColor) {
    if (dest.IsEmpty()) return;
    const int dw = destRect.Width(), dh = destRect.Height();
    if (dw <= 0 || dh <= 0) return;
    const int destBits = dest.BitsPerPixel();

    // Modes that ignore the source work on the destination rectangle alone.
    if (keyColor == clNone &&
        (mode == TCopyMode::cmDstInvert || mode == TCopyMode::cmBlackness || mode == TCopyMode::cmWhiteness)) {
        const int x0 = std::max(destRect.Left, 0), x1 = std::min(destRect.Right, dest.Width());
        const int y0 = std::max(destRect.Top, 0), y1 = std::min(destRect.Bottom, dest.Height());
        const uint32_t mask = destBits >= 24 ? 0xFFFFFFu : ((1u << destBits) - 1);
        uint32_t black = destBits >= 24 ? 0 : static_cast<uint32_t>(std::max(0, NearestPaletteIndex(dest.Palette(), clBlack)));
        uint32_t white = destBits >= 24 ? 0xFFFFFFu : static_cast<uint32_t>(std::max(0, NearestPaletteIndex(dest.Palette(), clWhite)));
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
    if (keyed && keyColor == clDefault) keyColor = source.PixelColor(0, source.Height() - 1);
    const TColor keyRGB = ColorToPlainRGB(keyColor);
    const int srcBits = source.BitsPerPixel();

    // Per-index tables for palettized sources: colour and key flag of each index.
    uint32_t lut[256];
    uint32_t keyedLut[256];  // lut with 0 for keyed indexes
    uint32_t keepMask[256];  // all ones for keyed indexes
    bool keyedIdx[256];
    if (srcBits <= 8) {
        const TPalette& pal = source.Palette();
        for (unsigned i = 0; i < 256; ++i) {
            const TColor c = i < pal.size() ? pal[i].ToColor() : clBlack;
            lut[i] = ColorToPixel(c);
            keyedIdx[i] = keyed && c == keyRGB;
            keyedLut[i] = keyedIdx[i] ? 0 : lut[i];
            keepMask[i] = keyedIdx[i] ? 0xFFFFFFFFu : 0;
        }
    }
    // Unscaled columns: source column = destination column + a constant.
    const bool identity = sw == dw;

    if (destBits == 32 && (keyed || mode == TCopyMode::cmSrcCopy)) {
        switch (srcBits) {
            case 8:
                DispatchIndexedTo32<8>(keyed, identity, dest, source, cols, rows, lut, keyedLut, keepMask);
                return;
            case 4:
                DispatchIndexedTo32<4>(keyed, identity, dest, source, cols, rows, lut, keyedLut, keepMask);
                return;
            case 1:
                DispatchIndexedTo32<1>(keyed, identity, dest, source, cols, rows, lut, keyedLut, keepMask);
                return;
            case 32:
                keyed ? Blit32To32<true>(dest, source, cols, rows, ColorToPixel(keyRGB) & 0xFFFFFFu)
                      : Blit32To32<false>(dest, source, cols, rows, 0);
                return;
            default: break;
        }
    }

    // General path: one pixel at a time through colours.
    const bool destPalettized = destBits <= 8;
    const uint32_t indexMask = destPalettized ? ((1u << destBits) - 1) : 0;
    // Source index -> destination index, when both are palettized.
    uint32_t indexMap[256];
    if (destPalettized && srcBits <= 8) {
        const bool samePalette = source.Palette() == dest.Palette() && srcBits <= destBits;
        for (unsigned i = 0; i < 256; ++i)
            indexMap[i] = samePalette ? i
                                      : static_cast<uint32_t>(std::max(
                                            0, NearestPaletteIndex(dest.Palette(), PixelToColor(lut[i]))));
    }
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
                if (keyedIdx[idx]) continue;
                value = destPalettized ? indexMap[idx] : lut[idx];
            } else {
                const TColor c = RowColor(s, sx, srcBits, source.Palette());
                if (keyed && c == keyRGB) continue;
                if (destPalettized) {
                    auto it = nearest.find(c);
                    if (it == nearest.end())
                        it = nearest.emplace(c, static_cast<uint32_t>(std::max(0, NearestPaletteIndex(dest.Palette(), c))))
                                 .first;
                    value = it->second;
                } else {
                    value = ColorToPixel(c);
                }
            }
            const TCopyMode m = keyed ? TCopyMode::cmSrcCopy : mode;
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

}  // namespace vex
