// Frame bitmaps: decodes a frame's LZW data straight into the pixel storage of
// the frame's palettized bitmap (1, 4 or 8 bits per pixel, bottom-up rows), or
// into the pixel area of an in-memory BMP file image. Frames stay palettized.
#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VEXAMO_PACK1_AVX2 1
#endif

#include "gif/GifCodec.h"
#include "gif/GifImage.h"
#include "gif/LzwDecoder.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/PixelArena.h"

namespace vex {

static_assert(std::endian::native == std::endian::little, "colour table entries are stored as 32-bit words");

namespace {

// Bits per pixel of the bitmap for a colour table of colorBits bits.
int BitmapBits(int colorBits) {
    if (colorBits == 1) return 1;
    if (colorBits >= 2 && colorBits <= 4) return 4;
    if (colorBits >= 5 && colorBits <= 8) return 8;
    throw EInvalidGraphicOperation("Wrong number of colors; must be a power of 2");
}

inline void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// The first count (0..7) bytes at p as a little-endian word, the rest 0. Reads
// 8 bytes: the source buffers of the packers have 8 bytes to spare past their
// last row.
inline uint64_t LoadPart(const uint8_t* p, size_t count) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return count == 0 ? 0 : v & (~0ull >> (64 - 8 * count));
}

// Two indices to a byte, first in the high half; mask keeps each index in its
// half. src may be read up to 7 bytes past n. dst is a bitmap row of n indices
// or more: the last run of fewer than eight indices is stored as four bytes,
// those past the indices 0, which the row's padding to 4 bytes has room for.
void Pack4(uint8_t* dst, const uint8_t* src, size_t n, unsigned mask) {
    size_t x = 0;
    if (mask > 15) {
        for (; x + 1 < n; x += 2) dst[x >> 1] = static_cast<uint8_t>(((src[x] & mask) << 4) | (src[x + 1] & mask));
        if (x < n) dst[x >> 1] = static_cast<uint8_t>((src[x] & mask) << 4);
        return;
    }
#if defined(__SSE2__)
    {
        // Sixteen at a time: in each 16-bit lane (first index low),
        // (v << 4) | (v >> 8) holds the pair's byte in the low half, and the
        // lanes are narrowed to bytes.
        const __m128i byteMask = _mm_set1_epi8(static_cast<char>(mask));
        const __m128i low = _mm_set1_epi16(0x00FF);
        const auto pairs = [&](const uint8_t* p) {
            const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), byteMask);
            return _mm_and_si128(_mm_or_si128(_mm_slli_epi16(a, 4), _mm_srli_epi16(a, 8)), low);
        };
        for (; x + 32 <= n; x += 32)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (x >> 1)),
                             _mm_packus_epi16(pairs(src + x), pairs(src + x + 16)));
        if (x + 16 <= n) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (x >> 1)),
                             _mm_packus_epi16(pairs(src + x), _mm_setzero_si128()));
            x += 16;
        }
    }
#endif
    // Eight at a time: with every index below 16, (v << 4) | (v >> 8) holds
    // each pair's byte at the pair's even offset; the even bytes are then
    // gathered into four.
    const uint64_t byteMask = 0x0101010101010101ull * mask;
    const auto pack8 = [&](uint64_t v) {
        v &= byteMask;
        uint64_t t = ((v << 4) | (v >> 8)) & 0x00FF00FF00FF00FFull;
        t = (t | (t >> 8)) & 0x0000FFFF0000FFFFull;
        t = (t | (t >> 16)) & 0x00000000FFFFFFFFull;
        return static_cast<uint32_t>(t);
    };
    for (; x + 8 <= n; x += 8) {
        uint64_t v;
        std::memcpy(&v, src + x, 8);
        const uint32_t w = pack8(v);
        std::memcpy(dst + (x >> 1), &w, 4);
    }
    if (x < n) {
        const uint32_t w = pack8(LoadPart(src + x, n - x));
        std::memcpy(dst + (x >> 1), &w, 4);
    }
}

#if defined(VEXAMO_PACK1_AVX2)
// Pack1's thirty-two at a time where the processor has AVX2 (chosen at run
// time): the bytes of every eight are reversed by one shuffle and bit 0 of each
// moved to bit 7, so that the byte mask puts the first pixel of every eight in
// the top bit. Returns the indices packed (n rounded down to 32).
__attribute__((target("avx2"))) size_t Pack1Avx2(uint8_t* dst, const uint8_t* src, size_t n) {
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                                             1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    size_t x = 0;
    for (; x + 32 <= n; x += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
        v = _mm256_slli_epi16(_mm256_shuffle_epi8(v, reverse), 7);
        const auto w = static_cast<uint32_t>(_mm256_movemask_epi8(v));
        std::memcpy(dst + (x >> 3), &w, 4);
    }
    return x;
}

bool HasAvx2() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
}
#endif

// Eight indices to a byte, first in the top bit; only bit 0 of each index counts
// (a 1-bit frame's indices are masked to one bit anyway). src may be read up to
// 7 bytes past n; the byte holding the last indices is written whole.
void Pack1(uint8_t* dst, const uint8_t* src, size_t n) {
    size_t x = 0;
#if defined(VEXAMO_PACK1_AVX2)
    if (n >= 32 && HasAvx2()) x = Pack1Avx2(dst, src, n);
#endif
    // Eight 0/1 bytes to one byte, first pixel in the top bit: the multiplier
    // moves byte i's bit to bit 63 - i without carries between the terms.
    const auto pack8 = [](const uint8_t* p) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return static_cast<uint32_t>(((v & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
    };
    // Thirty-two at a time into one 4-byte store, then eight at a time.
    for (; x + 32 <= n; x += 32) {
        const uint32_t w =
            pack8(src + x) | (pack8(src + x + 8) << 8) | (pack8(src + x + 16) << 16) | (pack8(src + x + 24) << 24);
        std::memcpy(dst + (x >> 3), &w, 4);
    }
    for (; x + 8 <= n; x += 8) dst[x >> 3] = static_cast<uint8_t>(pack8(src + x));
    if (x < n) {
        const uint64_t v = LoadPart(src + x, n - x);
        dst[x >> 3] = static_cast<uint8_t>(((v & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
    }
}

struct TRowPlan {
    int Start;
    int Step;
};
constexpr TRowPlan kInterlacePasses[4] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
constexpr TRowPlan kPlainPass[1] = {{0, 1}};

// The BMP colour table of colors entries for a GIF colour table: blue, green,
// red, 0 per entry, grey 128 (reserved byte 128 too) past the GIF table's
// colours.
void WriteBmpColorTable(uint8_t* table, size_t colors, const TGIFColorList& list) {
    const int count = std::clamp<int>(list.Count, 0, static_cast<int>(colors));
    std::memset(table, 0x80, 4 * colors);
    for (int i = 0; i < count; ++i) {
        const uint8_t* rgb = list.Entries[i];
        table[4 * i + 0] = rgb[2];
        table[4 * i + 1] = rgb[1];
        table[4 * i + 2] = rgb[0];
        table[4 * i + 3] = 0;
    }
}

// True when the last sub-block of data claims more bytes than there are (the
// reader never stores such a block, but a code stream may come from elsewhere).
bool SubBlocksCutShort(const uint8_t* data, size_t size) {
    size_t pos = 0;
    while (pos < size) {
        const size_t len = data[pos++];
        if (len == 0) return false;
        if (len > size - pos) return true;
        pos += len;
    }
    return false;
}

// One decoder per thread, reused by every frame (its tables are set up once),
// with the buffer that rows of packed frames are decoded into before packing;
// a decode that starts while another is running on the thread, for example from
// a progress handler, gets a decoder of its own.
struct TDecodeTools {
    TLzwDecoder Decoder;
    std::vector<uint8_t> Rows;
};
thread_local std::unique_ptr<TDecodeTools> tSpareTools;

class TDecoderLease {
public:
    TDecoderLease() : FTools(std::move(tSpareTools)) {
        if (!FTools) FTools = std::make_unique<TDecodeTools>();
    }
    ~TDecoderLease() {
        if (!tSpareTools) tSpareTools = std::move(FTools);
    }
    TDecoderLease(const TDecoderLease&) = delete;
    TDecoderLease& operator=(const TDecoderLease&) = delete;
    TLzwDecoder& operator*() { return FTools->Decoder; }
    // Room for at least bytes indices, and 8 bytes past them that a decode may
    // touch and the packers read.
    uint8_t* Rows(size_t bytes) {
        if (FTools->Rows.size() < bytes + 8) FTools->Rows.resize(bytes + 8);
        return FTools->Rows.data();
    }

private:
    std::unique_ptr<TDecodeTools> FTools;
};

// Rows of a packed frame are decoded this many indices at a time (at least one
// row): enough that a decode call covers many short rows, few enough to stay in
// the cache until they are packed.
constexpr size_t kPackedChunk = 32 * 1024;

bool DecodeRows(const TMemoryStream& codeStream, int width, int height, int bitsPerPixel, bool interlaced,
                int colorBits, bool acceptCorrupt, uint8_t* pixels, TGraphic* progress, bool report, bool zeroed) {
    const std::vector<uint8_t>& cs = codeStream.Data();
    if (cs.empty()) throw EReadError("Stream read error");
    if (width <= 0 || height <= 0) zeroed = true;  // no storage to fill
    const size_t stride = (static_cast<size_t>(width) * static_cast<size_t>(bitsPerPixel) + 31) / 32 * 4;
    const TRowPlan* plan = interlaced ? kInterlacePasses : kPlainPass;
    const int passes = interlaced ? 4 : 1;
    // Row by row with a progress listener, packed rows are built on zeroed bytes.
    if (!zeroed && bitsPerPixel != 8 && report) {
        std::memset(pixels, 0, stride * static_cast<size_t>(height));
        zeroed = true;
    }
    // An area that was not zeroed gets 0 in every byte the decode does not
    // write: the row padding of 8-bit rows now (packed rows get theirs as they
    // are packed), and from the index the decode stopped at (done indices into
    // pass) on once it has ended; packed rows not reached are cleared whole (the
    // one the decode stopped in is cleared before it is packed).
    const auto clearFrom = [&](int pass, size_t done) {
        for (int q = pass; q < passes; ++q) {
            size_t rowStart = 0;
            for (int y = plan[q].Start; y < height; y += plan[q].Step, rowStart += static_cast<size_t>(width)) {
                const size_t from = q == pass && done > rowStart ? done - rowStart : 0;
                uint8_t* row = pixels + static_cast<size_t>(height - 1 - y) * stride;
                if (bitsPerPixel != 8) {
                    if (from == 0) std::memset(row, 0, stride);
                } else if (from < static_cast<size_t>(width)) {
                    std::memset(row + from, 0, static_cast<size_t>(width) - from);
                }
            }
        }
    };
    // The padding (1 to 3 bytes) of 8-bit rows lies in the row's last 4 bytes:
    // the padding bytes of those 4 are cleared, the pixels kept. A decode in one
    // go does it afterwards, while the rows are still in the cache (before it,
    // every row's last line would be fetched from memory on its own); a decode
    // row by row, which writes no padding, before it.
    const bool padRows = !zeroed && bitsPerPixel == 8 && stride > static_cast<size_t>(width);
    const auto clearPadding = [&]() {
        const unsigned pad = static_cast<unsigned>(stride - static_cast<size_t>(width));
        const uint32_t keep = 0xFFFFFFFFu >> (8 * pad);  // the low bytes are the pixels
        for (uint8_t *rowEnd = pixels + stride - 4, *end = rowEnd + static_cast<size_t>(height) * stride;
             rowEnd != end; rowEnd += stride) {
            uint32_t v;
            std::memcpy(&v, rowEnd, 4);
            v &= keep;
            std::memcpy(rowEnd, &v, 4);
        }
    };
    if (padRows && report) clearPadding();
    int codeSize = cs[0];
    if (codeSize < 2 || codeSize > 9) {
        // The GIF minimum code size is 2..8 (9 still gives valid 12-bit codes);
        // anything else is not a decodable stream: nothing is decoded.
        if (!acceptCorrupt) throw EInvalidGraphicOperation("GIF code size not in range 2 to 9");
        if (!zeroed) clearFrom(0, 0);
        if (padRows && !report) clearPadding();
        return true;
    }
    if (width <= 0 || height <= 0) return false;

    bool corrupt = false;
    // The sub-blocks are decoded where they lie, in the frame's code stream.
    const uint8_t* blocks = cs.data() + 1;
    const size_t blockBytes = cs.size() - 1;
    const bool truncated = SubBlocksCutShort(blocks, blockBytes);
    TDecoderLease lease;
    TLzwDecoder& decoder = *lease;
    decoder.StartSubBlocks(codeSize, blocks, blockBytes);

    const unsigned mask = colorBits >= 1 && colorBits <= 8 ? (1u << colorBits) - 1 : 0xFFu;
    // Literal codes can exceed the table only when the code size is wider than it.
    const bool needMask = ((1u << codeSize) - 1) > mask;
    const size_t total = std::max<size_t>(blockBytes, 1);

    bool stopped = false;
    if (bitsPerPixel == 8 && !report) {
        // Without a progress listener the rows of a pass are decoded in one go.
        for (int p = 0; p < passes && !stopped; ++p) {
            if (plan[p].Start >= height) continue;
            const size_t rows = static_cast<size_t>((height - 1 - plan[p].Start) / plan[p].Step) + 1;
            uint8_t* first = pixels + static_cast<size_t>(height - 1 - plan[p].Start) * stride;
            const ptrdiff_t step = -static_cast<ptrdiff_t>(stride) * plan[p].Step;
            // The pass's first row is the last of its rows in memory: past it lie
            // its padding and the rows above it (of later passes), which the
            // decoder may write over for a while.
            const size_t after = static_cast<size_t>(plan[p].Start + 1) * stride - static_cast<size_t>(width);
            const size_t n = decoder.ReadRows(first, step, static_cast<size_t>(width), rows, after);
            if (needMask) {
                uint8_t* row = first;
                for (size_t left = n; left > 0; row += step) {
                    const size_t k = std::min(left, static_cast<size_t>(width));
                    for (size_t i = 0; i < k; ++i) row[i] = static_cast<uint8_t>(row[i] & mask);
                    left -= k;
                    if (left == 0) break;
                }
            }
            if (n < rows * static_cast<size_t>(width)) {
                stopped = true;
                if (!zeroed) clearFrom(p, n);
            }
        }
        if (padRows) clearPadding();
    }
    if (bitsPerPixel != 8 && !report) {
        // Packed rows: a run of rows of the pass is decoded in one go into the
        // lease's buffer, then each row is packed into its place.
        const size_t w = static_cast<size_t>(width);
        const size_t chunkRows = std::max<size_t>(kPackedChunk / w, 1);
        uint8_t* buffer = lease.Rows(std::min(chunkRows, static_cast<size_t>(height)) * w);
        for (int p = 0; p < passes && !stopped; ++p) {
            if (plan[p].Start >= height) continue;
            const size_t rows = static_cast<size_t>((height - 1 - plan[p].Start) / plan[p].Step) + 1;
            for (size_t r0 = 0; r0 < rows && !stopped; r0 += chunkRows) {
                const size_t k = std::min(chunkRows, rows - r0);
                const size_t n = decoder.Read(buffer, k * w);
                const uint8_t* src = buffer;
                int y = plan[p].Start + static_cast<int>(r0) * plan[p].Step;
                // Packing masks the indices on the way. Its last byte may be
                // written in part, and the padding not at all: a whole row's
                // last 4 bytes (which hold both) are zeroed first, the row the
                // decode stopped in is zeroed whole.
                for (size_t left = n; left > 0; left -= std::min(left, w), src += w, y += plan[p].Step) {
                    uint8_t* target = pixels + static_cast<size_t>(height - 1 - y) * stride;
                    const size_t count = std::min(left, w);
                    if (count == w) {
                        const uint32_t zero = 0;
                        std::memcpy(target + stride - 4, &zero, 4);
                    } else {
                        std::memset(target, 0, stride);
                    }
                    if (bitsPerPixel == 4)
                        Pack4(target, src, count, mask);
                    else if (bitsPerPixel == 1)
                        Pack1(target, src, count);
                }
                if (n < k * w) {
                    stopped = true;
                    if (!zeroed) clearFrom(p, r0 * w + n);
                }
            }
        }
    }
    // With a progress listener, row by row (reporting after each).
    uint8_t* const rowBuffer = report && bitsPerPixel != 8 ? lease.Rows(static_cast<size_t>(width)) : nullptr;
    for (int p = 0; p < passes && !stopped && report; ++p) {
        for (int y = plan[p].Start; y < height; y += plan[p].Step) {
            uint8_t* target = pixels + static_cast<size_t>(height - 1 - y) * stride;
            uint8_t* dst = bitsPerPixel == 8 ? target : rowBuffer;
            size_t n = decoder.Read(dst, static_cast<size_t>(width));
            // Packing masks the indices of 4- and 1-bit rows on the way.
            if (bitsPerPixel == 8 && needMask)
                for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(dst[i] & mask);
            if (bitsPerPixel == 4)
                Pack4(target, dst, n, mask);
            else if (bitsPerPixel == 1)
                Pack1(target, dst, n);
            if (report)
                progress->Progress(TProgressStage::psRunning,
                                   static_cast<uint8_t>(std::min<size_t>(decoder.Consumed() * 100 / total, 100)), "");
            if (n < static_cast<size_t>(width)) {
                stopped = true;
                if (!zeroed)
                    clearFrom(p,
                              static_cast<size_t>((y - plan[p].Start) / plan[p].Step) * static_cast<size_t>(width) + n);
                break;
            }
        }
    }
    // An end code before the last pixel just leaves the rest at index 0; running
    // out of data or meeting a code past the table is damage.
    if (stopped && decoder.Status() != TLzwStatus::EndCode) corrupt = true;
    if (decoder.Status() == TLzwStatus::BadCode) corrupt = true;
    if (truncated) corrupt = true;
    if (corrupt && !acceptCorrupt) throw EInvalidGraphicOperation("GIF encoded data is corrupt");
    return corrupt;
}

}  // namespace

bool DecodeFrame(const TMemoryStream& codeStream, int width, int height, int bitsPerPixel, bool interlaced,
                 int colorBits, bool acceptCorrupt, uint8_t* pixels, TGraphic* progress, bool zeroed) {
    // Progress costs nothing unless someone listens.
    const bool report = progress && progress->OnProgress;
    if (report) progress->Progress(TProgressStage::psStarting, 0, "");
    try {
        bool corrupt = DecodeRows(codeStream, width, height, bitsPerPixel, interlaced, colorBits, acceptCorrupt, pixels,
                                  progress, report, zeroed);
        if (report) progress->Progress(TProgressStage::psEnding, 100, "");
        return corrupt;
    } catch (const std::exception& e) {
        if (report) progress->Progress(TProgressStage::psEnding, 0, e.what());
        throw;
    }
}

namespace {

// How a frame's bitmap is laid out. A transparent index beyond the colour table
// must survive decoding, which masks indices into the table: such a frame is
// built at 8 bits and its transparent pixels keep their index (the entry past
// the table).
struct TFrameLayout {
    int TransparentIndex;
    bool KeepIndex;
    int Bits;
    int Width;
    int Height;
    size_t Stride;
    size_t PixelBytes;
};

TFrameLayout LayoutOf(const TGIFFrame& frame) {
    const TGIFItem& item = *frame.SharedItem;
    TFrameLayout l;
    l.TransparentIndex = frame.TransparentIndex();
    l.KeepIndex = item.ColorBits >= 1 && item.ColorBits <= 8 && l.TransparentIndex >= (1 << item.ColorBits);
    l.Bits = l.KeepIndex ? 8 : BitmapBits(item.ColorBits);
    l.Width = std::max(item.ImageWidth, 0);
    l.Height = std::max(item.ImageHeight, 0);
    l.Stride = (static_cast<size_t>(l.Width) * static_cast<size_t>(l.Bits) + 31) / 32 * 4;
    l.PixelBytes = l.Stride * static_cast<size_t>(l.Height);
    return l;
}

// Decodes the frame's code stream into pixels (bottom-up rows of the layout's
// stride, all 0 beforehand unless zeroed is false, which 8-bit frames allow:
// the decode then writes every byte).
void DecodeFramePixels(TGIFFrame& frame, const TFrameLayout& l, uint8_t* pixels, bool zeroed = true) {
    const TGIFItem& item = *frame.SharedItem;
    if (!item.CodeStream || l.Width <= 0 || l.Height <= 0) {
        if (!zeroed) std::memset(pixels, 0, l.PixelBytes);
        return;
    }
    bool corrupt = DecodeFrame(*item.CodeStream, l.Width, l.Height, l.Bits, frame.IsInterlaced,
                               l.KeepIndex ? 8 : item.ColorBits, AcceptCorruptData, pixels, frame.OwnerImage, zeroed);
    if (corrupt) frame.IsCorrupt = true;
    if (l.KeepIndex) {
        const auto mask = static_cast<uint8_t>((1u << item.ColorBits) - 1);
        for (uint8_t *q = pixels, *end = q + l.PixelBytes; q != end; ++q)
            if (*q != l.TransparentIndex) *q &= mask;
    }
}

// The bitmap palette of 2^bits entries for a GIF colour table: the table's
// colours, then grey 128. Palette entries are red, green, blue bytes like the
// GIF table's, so the colours are copied in one go.
TPalette FramePalette(int bits, const TGIFColorList& list) {
    static_assert(sizeof(TPaletteEntry) == 3, "palette entries are red, green, blue bytes like a GIF table");
    const size_t colors = size_t{1} << bits;
    const size_t count = static_cast<size_t>(std::clamp<int>(list.Count, 0, static_cast<int>(colors)));
    TPalette palette(colors);
    std::memcpy(static_cast<void*>(palette.data()), list.Entries, 3 * count);
    // Entries past the table are mid grey.
    std::fill(palette.begin() + static_cast<ptrdiff_t>(count), palette.end(), TPaletteEntry{128, 128, 128});
    return palette;
}

}  // namespace

void BuildBitmapStream(TGIFFrame& frame, TMemoryStream& stream) {
    const TGIFItem& item = *frame.SharedItem;
    const TFrameLayout l = LayoutOf(frame);
    const size_t colors = size_t{1} << l.Bits;
    const size_t offset = 54 + 4 * colors;

    std::vector<uint8_t>& v = stream.Data();
    v.assign(offset + l.PixelBytes, 0);
    uint8_t* p = v.data();
    // File header.
    p[0] = 'B';
    p[1] = 'M';
    Put32(p + 2, static_cast<uint32_t>(offset + l.PixelBytes));
    Put32(p + 10, static_cast<uint32_t>(offset));
    // Information header.
    Put32(p + 14, 40);
    Put32(p + 18, static_cast<uint32_t>(l.Width));
    Put32(p + 22, static_cast<uint32_t>(l.Height));
    Put16(p + 26, 1);
    Put16(p + 28, static_cast<uint32_t>(l.Bits));
    Put32(p + 30, 0);
    Put32(p + 34, static_cast<uint32_t>(l.PixelBytes));
    // Colour table: grey 128 (reserved byte 128 too) past the frame's colours.
    WriteBmpColorTable(p + 54, colors, item.FrameColors);
    DecodeFramePixels(frame, l, p + offset);
    stream.SetPosition(0);
}

void TGIFImage::PlanPixelArena() {
    size_t bytes = 0;
    for (const auto& frame : FFrames) {
        if (!frame->CodeStream()) continue;
        const int bits = frame->ColorBits();
        if (bits < 1 || bits > 8) continue;  // refused when decoded
        bytes += (LayoutOf(*frame).PixelBytes + 63) & ~size_t{63};
    }
    FPixelArena = TPixelArena::Create(bytes);
}

TBitmap* TGIFFrame::FrameBitmap() {
    if (CachedBitmap && !CachedBitmap->IsEmpty()) return CachedBitmap.get();
    CachedBitmap = std::make_unique<TBitmap>();
    if (!CodeStream()) return CachedBitmap.get();
    BitmapBits(SharedItem->ColorBits);  // raises before anything is built
    if (SharedItem->ImageWidth <= 0 || SharedItem->ImageHeight <= 0) return CachedBitmap.get();
    // The pixels are decoded straight into the bitmap's storage.
    const TFrameLayout l = LayoutOf(*this);
    if (static_cast<int64_t>(l.Width) * l.Height > kMaxBitmapPixels) throw EInvalidGraphic("Bitmap image is too large");
    const TPixelFormat format = l.Bits == 1 ? pf1bit : l.Bits == 4 ? pf4bit : pf8bit;
    // The decoder writes every byte of the rows (padding and undecoded pixels
    // with 0), so the storage is not zero-filled first.
    const bool zeroFill = false;
    try {
        uint8_t* pixels =
            CachedBitmap->SetupPalettized(l.Width, l.Height, format, FramePalette(l.Bits, SharedItem->FrameColors),
                                          zeroFill, OwnerImage ? OwnerImage->PixelArena() : nullptr);
        DecodeFramePixels(*this, l, pixels, zeroFill);
    } catch (...) {
        // A frame that fails to decode leaves no half-built bitmap behind: the
        // next call tries again.
        CachedBitmap = std::make_unique<TBitmap>();
        throw;
    }
    CachedBitmap->Changed();
    return CachedBitmap.get();
}

}  // namespace vex
