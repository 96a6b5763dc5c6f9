// The BMP file codec of TBitmap: reading a BMP file image (from bytes, adopting
// the buffer where its layout is ours, or from a stream) and writing one, and the
// clipboard's CF_BITMAP form, which is a BMP file image too.
#include <algorithm>
#include <cstring>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Pixels.h"
#include "platform/Stream.h"

namespace vex {

using namespace raster;

namespace {

const char* const kInvalidBitmap = "Bitmap image is not valid";

// Little-endian readers over a bounded buffer.
inline uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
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

// Bit fields of a 32-bit image: only the plain B, G, R byte order is accepted.
// The masks follow a 40-byte header (pos moves past them), or sit inside a
// header of 52 bytes or more.
void CheckBitFieldMasks(const uint8_t* data, size_t size, uint32_t headerSize, size_t& pos) {
    const uint8_t* masks = data + 14 + 40;
    if (headerSize == 40) {
        if (size < pos + 12) throw EInvalidGraphic(kInvalidBitmap);
        masks = data + pos;
        pos += 12;
    } else if (headerSize < 52) {
        throw EInvalidGraphic(kInvalidBitmap);
    }
    if (U32(masks) != 0x00FF0000 || U32(masks + 4) != 0x0000FF00 || U32(masks + 8) != 0x000000FF)
        throw EInvalidGraphic(kInvalidBitmap);
}

// The colour table at pos (pos moves past it): 2^bits entries, fewer when the
// information header says so (clrUsed); entries of 3 bytes after the core header.
TPalette ReadColorTable(const uint8_t* data, size_t size, unsigned bits, uint32_t clrUsed, bool core, size_t& pos) {
    const size_t maxColors = size_t{1} << bits;
    size_t colors = clrUsed == 0 ? maxColors : std::min<size_t>(clrUsed, maxColors);
    if (core) colors = maxColors;
    const size_t entryBytes = core ? 3 : 4;
    if (size < pos + colors * entryBytes) throw EInvalidGraphic(kInvalidBitmap);
    TPalette palette(colors);
    for (size_t i = 0; i < colors; ++i) {
        const uint8_t* e = data + pos + i * entryBytes;
        palette[i] = TPaletteEntry{e[2], e[1], e[0]};
    }
    pos += colors * entryBytes;
    return palette;
}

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
    if (compression == 3 && bits == 32)
        CheckBitFieldMasks(data, size, headerSize, pos);
    else if (compression != 0)
        throw EInvalidGraphic(kInvalidBitmap);
    if (bits <= 8) info.Palette = ReadColorTable(data, size, bits, clrUsed, core, pos);
    info.Width = static_cast<int>(width);
    info.Height = static_cast<int>(height);
    info.Bits = static_cast<int>(bits);
    info.Stride = static_cast<size_t>(StrideFor(width, info.Bits));
    info.ImageBytes = info.Stride * static_cast<size_t>(height);
    info.PixelOffset = offBits == 0 ? pos : offBits;
    if (info.PixelOffset < 14 + static_cast<size_t>(headerSize)) throw EInvalidGraphic(kInvalidBitmap);
    info.TotalBytes = info.PixelOffset + info.ImageBytes;
    return info;
}

TPixelFormat FormatOfBits(int bits) {
    return bits == 1 ? pf1bit : bits == 4 ? pf4bit : bits == 8 ? pf8bit : pf32bit;
}

// Copies the file's pixel rows into result (allocated at the file's size and
// format): palettized rows as they are, 24- and 32-bit pixels as 32-bit pixels.
void CopyFileRows(const BmpInfo& info, const uint8_t* bmp, TBitmap& result) {
    for (int y = 0; y < info.Height; ++y) {
        const int fileRow = info.TopDown ? y : info.Height - 1 - y;
        const uint8_t* src = bmp + info.PixelOffset + static_cast<size_t>(fileRow) * info.Stride;
        uint8_t* dst = result.ScanLine(y);
        if (info.Bits <= 8) {
            // A zero-width bitmap has rows of no bytes and no storage at all.
            if (info.Stride != 0) std::memcpy(dst, src, info.Stride);
        } else {
            const int bytes = info.Bits / 8;  // 3 or 4, the fourth byte is not used
            uint32_t* d = reinterpret_cast<uint32_t*>(dst);
            for (int x = 0; x < info.Width; ++x) {
                const uint8_t* p = src + bytes * x;
                d[x] = 0xFF000000u | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
            }
        }
    }
}

// File header and 40-byte information header of an uncompressed image, then a
// full colour table for palettized depths (entries past palette are black).
void AppendBmpHeaders(std::vector<uint8_t>& out, int width, int height, int bits, const TPalette& palette,
                      size_t imageBytes) {
    const size_t colors = bits <= 8 ? (size_t{1} << bits) : 0;
    const uint32_t offBits = static_cast<uint32_t>(54 + colors * 4);
    out.push_back('B');
    out.push_back('M');
    PutU32(out, static_cast<uint32_t>(offBits + imageBytes));
    PutU32(out, 0);
    PutU32(out, offBits);
    PutU32(out, 40);
    PutU32(out, static_cast<uint32_t>(width));
    PutU32(out, static_cast<uint32_t>(height));
    PutU16(out, 1);
    PutU16(out, static_cast<uint16_t>(bits));
    PutU32(out, 0);
    PutU32(out, static_cast<uint32_t>(imageBytes));
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, 0);
    for (size_t i = 0; i < colors; ++i) {
        TPaletteEntry e = i < palette.size() ? palette[i] : TPaletteEntry{};
        out.push_back(e.Blue);
        out.push_back(e.Green);
        out.push_back(e.Red);
        out.push_back(0);
    }
}

}  // namespace

void TBitmap::LoadFromBmpBytes(const uint8_t* data, size_t size) {
    LoadFromBmpBytes(std::vector<uint8_t>(data, data + size));
}

void TBitmap::LoadFromBmpBytes(std::vector<uint8_t>&& bmp) {
    BmpInfo info = ParseBmpHeaders(bmp.data(), bmp.size());
    if (info.TotalBytes > bmp.size()) throw EInvalidGraphic(kInvalidBitmap);
    if (info.Bits <= 8 && !info.TopDown) {
        // Bottom-up palettized rows are our own layout: keep them where they are.
        SetPixels(std::move(bmp), info.PixelOffset);
        FFormat = FormatOfBits(info.Bits);
        FWidth = info.Width;
        FHeight = info.Height;
        FStride = static_cast<int>(info.Stride);
    } else {
        TBitmap result;
        result.FFormat = FormatOfBits(info.Bits);
        result.Allocate(info.Width, info.Height, result.FFormat);
        CopyFileRows(info, bmp.data(), result);
        SetPixels(std::move(result.FData));
        FFormat = result.FFormat;
        FWidth = result.FWidth;
        FHeight = result.FHeight;
        FStride = result.FStride;
    }
    FPalette = std::move(info.Palette);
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
    const size_t imageBytes = static_cast<size_t>(FStride) * static_cast<size_t>(FHeight);
    std::vector<uint8_t> out;
    out.reserve(54 + 256 * 4 + imageBytes);
    AppendBmpHeaders(out, FWidth, FHeight, bits, FPalette, imageBytes);
    // BMP rows go bottom-up.
    for (int y = FHeight - 1; y >= 0; --y) {
        const uint8_t* row = ScanLine(y);
        out.insert(out.end(), row, row + FStride);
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

}  // namespace vex
