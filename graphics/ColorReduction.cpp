#include "graphics/ColorReduction.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Services.h"

namespace vex {

uint8_t DefaultReduction = rmHistogram;

namespace {

thread_local THistogramStats tStats;

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;

void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

size_t RowStride(int width, int bits) {
    return ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
}

// File header and 40-byte information header at the start of out.
void WriteHeaders(uint8_t* out, int width, int height, int bits, size_t colors, size_t imageBytes) {
    const size_t offset = kHeadersSize + colors * 4;
    out[0] = 'B';
    out[1] = 'M';
    PutU32(out + 2, static_cast<uint32_t>(offset + imageBytes));
    PutU32(out + 6, 0);
    PutU32(out + 10, static_cast<uint32_t>(offset));
    uint8_t* ih = out + kFileHeaderSize;
    std::memset(ih, 0, kInfoHeaderSize);
    PutU32(ih + 0, kInfoHeaderSize);
    PutU32(ih + 4, static_cast<uint32_t>(width));
    PutU32(ih + 8, static_cast<uint32_t>(height));
    PutU16(ih + 12, 1);  // planes
    PutU16(ih + 14, static_cast<uint16_t>(bits));
    PutU32(ih + 20, static_cast<uint32_t>(imageBytes));
}

[[noreturn]] void NotImplemented() {
    SetBusyCursor(false);
    ShowMessageBox(TMsgKind::Information, "Function not yet implemented");
    Abort();
}

// The bitmap's pixels as 24-bit BMP rows (blue, green, red), bottom-up, each row
// padded to 4 bytes, written at dst.
void Fill24(const TBitmap& bmp, uint8_t* dst, size_t stride) {
    const int w = bmp.Width(), h = bmp.Height();
    for (int y = 0; y < h; ++y) {
        uint8_t* row = dst + static_cast<size_t>(h - 1 - y) * stride;
        const uint8_t* src = bmp.ScanLine(y);
        switch (bmp.PixelFormat()) {
        case pf24bit: std::memcpy(row, src, static_cast<size_t>(w) * 3); break;
        case pf32bit:
            for (int x = 0; x < w; ++x) {
                uint32_t px;
                std::memcpy(&px, src + 4 * x, 4);
                row[3 * x + 0] = static_cast<uint8_t>(px);
                row[3 * x + 1] = static_cast<uint8_t>(px >> 8);
                row[3 * x + 2] = static_cast<uint8_t>(px >> 16);
            }
            break;
        default:
            for (int x = 0; x < w; ++x) {
                TColor c = bmp.PixelColor(x, y);
                row[3 * x + 0] = GetBValue(c);
                row[3 * x + 1] = GetGValue(c);
                row[3 * x + 2] = GetRValue(c);
            }
            break;
        }
        std::memset(row + static_cast<size_t>(w) * 3, 0, stride - static_cast<size_t>(w) * 3);
    }
}

// Colour histogram of masked colours: at most 2049 entries found through a
// 5191-slot open-addressing table.
class THistogram {
public:
    static constexpr size_t kMaxColors = 2049;
    static constexpr uint32_t kSlots = 5191;
    static constexpr uint16_t kEmpty = 0xFFFF;

    struct TEntry {
        uint8_t R, G, B;
        uint8_t Index;  // palette index the colour maps to
        uint32_t Count;
    };

    THistogram() : FSlots(kSlots, kEmpty) { FEntries.reserve(kMaxColors); }

    void Reset() {
        std::fill(FSlots.begin(), FSlots.end(), kEmpty);
        FEntries.clear();
    }

    // Entry number of the masked colour; adds it when new. -1 when a new colour
    // would exceed kMaxColors.
    int FindOrAdd(uint8_t r, uint8_t g, uint8_t b) {
        uint32_t h = ((uint32_t(r) + g) * (uint32_t(b) + g) * (uint32_t(r) + b)) % kSlots;
        for (;;) {
            uint16_t s = FSlots[h];
            if (s == kEmpty) break;
            const TEntry& e = FEntries[s];
            if (e.R == r && e.G == g && e.B == b) return s;
            h = h + 1 == kSlots ? 0 : h + 1;
        }
        if (FEntries.size() >= kMaxColors) return -1;
        FSlots[h] = static_cast<uint16_t>(FEntries.size());
        FEntries.push_back(TEntry{r, g, b, 0, 0});
        return static_cast<int>(FEntries.size() - 1);
    }

    std::vector<TEntry>& Entries() { return FEntries; }

private:
    std::vector<uint16_t> FSlots;
    std::vector<TEntry> FEntries;
};

// Counts the masked colours of the 24-bit rows; false when there are too many.
bool CountColors(THistogram& hist, const uint8_t* pixels, int w, int h, size_t stride, uint8_t rm, uint8_t gm,
                 uint8_t bm) {
    hist.Reset();
    uint32_t lastKey = 0xFFFFFFFF;
    int last = -1;
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = pixels + static_cast<size_t>(y) * stride;
        for (int x = 0; x < w; ++x, p += 3) {
            const uint8_t b = p[0] & bm, g = p[1] & gm, r = p[2] & rm;
            const uint32_t key = uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
            if (key != lastKey) {
                last = hist.FindOrAdd(r, g, b);
                if (last < 0) return false;
                lastKey = key;
            }
            ++hist.Entries()[static_cast<size_t>(last)].Count;
        }
    }
    return true;
}

// Channel masks of a counting pass.
struct TMasks {
    uint8_t R = 0xFF, G = 0xFF, B = 0xFF;
};

// Counts until the masked colours fit the histogram, dropping one more low bit
// after each pass that overflowed: blue first, then red, then green. Returns the
// masks that made them fit and records the passes in the statistics.
TMasks CountWithCoarsening(THistogram& hist, const uint8_t* pixels, int w, int h, size_t stride24) {
    TMasks m;
    for (;;) {
        ++tStats.CountingPasses;
        if (CountColors(hist, pixels, w, h, stride24, m.R, m.G, m.B)) break;
        if (m.R < m.G)
            m.G = static_cast<uint8_t>(m.G << 1);
        else if (m.R > m.B)
            m.R = static_cast<uint8_t>(m.R << 1);
        else
            m.B = static_cast<uint8_t>(m.B << 1);
    }
    tStats.RedMask = m.R;
    tStats.GreenMask = m.G;
    tStats.BlueMask = m.B;
    tStats.DistinctColors = static_cast<int>(hist.Entries().size());
    return m;
}

using TPalette256 = uint8_t[256][3];  // red, green, blue

// Palette: the most frequent colours first (on equal counts the colour seen
// first), each picked entry mapped to its index and its count cleared; the
// entries past the distinct colours are grey 128.
void PickPalette(std::vector<THistogram::TEntry>& entries, TPalette256& pal) {
    const size_t picked = std::min<size_t>(256, entries.size());
    for (size_t i = 0; i < picked; ++i) {
        size_t best = 0;
        uint32_t bestCount = 0;
        for (size_t k = 0; k < entries.size(); ++k)
            if (entries[k].Count > bestCount) {
                bestCount = entries[k].Count;
                best = k;
            }
        auto& e = entries[best];
        pal[i][0] = e.R;
        pal[i][1] = e.G;
        pal[i][2] = e.B;
        e.Index = static_cast<uint8_t>(i);
        e.Count = 0;
    }
    for (size_t i = picked; i < 256; ++i) pal[i][0] = pal[i][1] = pal[i][2] = 128;
}

// The colours left out (count still above 0) go to their nearest palette colour,
// lower index on ties.
void MapLeftOutColors(std::vector<THistogram::TEntry>& entries, const TPalette256& pal) {
    for (auto& e : entries) {
        if (e.Count == 0) continue;
        uint32_t bestDist = 0x30000;
        int bestIndex = 0;
        for (int i = 0; i < 256; ++i) {
            const int dr = int(e.R) - pal[i][0], dg = int(e.G) - pal[i][1], db = int(e.B) - pal[i][2];
            const uint32_t d = static_cast<uint32_t>(dr * dr + dg * dg + db * db);
            if (d < bestDist) {
                bestDist = d;
                bestIndex = i;
            }
        }
        e.Index = static_cast<uint8_t>(bestIndex);
    }
}

// Each pixel's masked colour becomes its entry's palette index. Each 8-bit row
// is written over the start of its own 24-bit row (the 8-bit row is shorter, so
// nothing unread is overwritten).
void MapPixels(THistogram& hist, uint8_t* pixels, int w, int h, size_t stride24, size_t stride8, TMasks m) {
    auto& entries = hist.Entries();
    uint32_t lastKey = 0xFFFFFFFF;
    uint8_t lastIndex = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = pixels + static_cast<size_t>(y) * stride24;
        uint8_t* dst = pixels + static_cast<size_t>(y) * stride8;
        for (int x = 0; x < w; ++x) {
            const uint8_t b = src[3 * x] & m.B, g = src[3 * x + 1] & m.G, r = src[3 * x + 2] & m.R;
            const uint32_t key = uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
            if (key != lastKey) {
                lastIndex = entries[static_cast<size_t>(hist.FindOrAdd(r, g, b))].Index;
                lastKey = key;
            }
            dst[x] = lastIndex;
        }
        std::memset(dst + w, 0, stride8 - static_cast<size_t>(w));
    }
}

// Histogram method: fills the 256-entry colour table (blue, green, red, 0) at
// table and converts the 24-bit rows at pixels into 8-bit rows in place.
void ReduceHistogram(uint8_t* table, uint8_t* pixels, int w, int h, size_t stride24, size_t stride8) {
    THistogram hist;
    tStats = THistogramStats{};
    const TMasks masks = CountWithCoarsening(hist, pixels, w, h, stride24);
    TPalette256 pal;
    PickPalette(hist.Entries(), pal);
    MapLeftOutColors(hist.Entries(), pal);
    for (int i = 0; i < 256; ++i) {
        table[4 * i + 0] = pal[i][2];
        table[4 * i + 1] = pal[i][1];
        table[4 * i + 2] = pal[i][0];
        table[4 * i + 3] = 0;
    }
    MapPixels(hist, pixels, w, h, stride24, stride8, masks);
}

void ReduceGrayscale(uint8_t* table, uint8_t* pixels, int w, int h, size_t stride24, size_t stride8) {
    for (int i = 0; i < 256; ++i) {
        table[4 * i + 0] = table[4 * i + 1] = table[4 * i + 2] = static_cast<uint8_t>(i);
        table[4 * i + 3] = 0;
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = pixels + static_cast<size_t>(y) * stride24;
        uint8_t* dst = pixels + static_cast<size_t>(y) * stride8;
        for (int x = 0; x < w; ++x) {
            const uint32_t b = src[3 * x], g = src[3 * x + 1], r = src[3 * x + 2];
            dst[x] = static_cast<uint8_t>((r * 77 + g * 150 + b * 29) >> 8);
        }
        std::memset(dst + w, 0, stride8 - static_cast<size_t>(w));
    }
}

}  // namespace

const THistogramStats& LastHistogramStats() {
    return tStats;
}

std::unique_ptr<TMemoryStream> ReduceBitmapToStream(const TBitmap& bitmap, TPixelFormat targetFormat, uint8_t method) {
    if (!bitmap.HandleAllocated()) throw EInvalidGraphic("Bitmap image is not valid");
    auto out = std::make_unique<TMemoryStream>();

    if (bitmap.PixelFormat() == targetFormat && method != rmGrayScale) {
        const_cast<TBitmap&>(bitmap).SaveToStream(*out);
        out->SetPosition(0);
        return out;
    }
    if (targetFormat != pf1bit && targetFormat != pf4bit && targetFormat != pf8bit && targetFormat != pf24bit)
        NotImplemented();

    if (targetFormat == pf1bit || targetFormat == pf4bit) {
        TBitmap copy;
        copy.CopyFrom(&bitmap);
        copy.SetPixelFormat(targetFormat);
        copy.SaveToStream(*out);
        out->SetPosition(0);
        return out;
    }
    if (targetFormat == pf8bit && method != rmHistogram && method != rmGrayScale) NotImplemented();

    const int w = bitmap.Width(), h = bitmap.Height();
    const size_t stride24 = RowStride(w, 24);
    const size_t stride8 = RowStride(w, 8);
    const size_t colors = targetFormat == pf8bit ? 256 : 0;
    const size_t pixelOffset = kHeadersSize + colors * 4;
    std::vector<uint8_t>& buf = out->Data();
    buf.resize(pixelOffset + stride24 * static_cast<size_t>(h));
    uint8_t* pixels = buf.data() + pixelOffset;
    Fill24(bitmap, pixels, stride24);

    if (targetFormat == pf24bit) {
        WriteHeaders(buf.data(), w, h, 24, 0, stride24 * static_cast<size_t>(h));
    } else {
        uint8_t* table = buf.data() + kHeadersSize;
        if (method == rmGrayScale)
            ReduceGrayscale(table, pixels, w, h, stride24, stride8);
        else
            ReduceHistogram(table, pixels, w, h, stride24, stride8);
        buf.resize(pixelOffset + stride8 * static_cast<size_t>(h));
        WriteHeaders(buf.data(), w, h, 8, 256, stride8 * static_cast<size_t>(h));
    }
    out->SetPosition(0);
    return out;
}

}  // namespace vex
