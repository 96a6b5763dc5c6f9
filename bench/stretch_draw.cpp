// Stretch drawing of an 8-bit palettized frame onto a 32-bit composition bitmap,
// the preview's drawing path: ours (StretchDrawKeyed) against pixman's
// nearest-neighbour composite on the same pixels, and against a naive per-pixel
// loop. Plain: pixman SRC from the 8-bit image; keyed: see TPixmanSource. Each case
// first checks that the three
// produce the same destination pixels. Prints megapixels (destination) per second
// (CPU time) of the fastest repetition and the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graphics/StretchDraw.h"
#include "platform/Bitmap.h"

#ifdef VEXAMO_HAVE_PIXMAN
#include <pixman.h>
#endif

using namespace vex;

#include "bench/BenchCommon.h"

namespace {

constexpr TColor kKey = RGBColor(255, 0, 255);
constexpr TColor kBack = RGBColor(10, 20, 30);

struct TCase {
    std::string Name;
    int SrcW, SrcH, DstW, DstH;
    bool Keyed;
};

// A frame like a GIF emoticon: 64 colours in runs, about a third key colour
// (index 0, plus index 7 holding the same colour).
std::unique_ptr<TBitmap> MakeFrame(int w, int h) {
    auto b = std::make_unique<TBitmap>(w, h, pf8bit);
    TPalette pal(256);
    for (int i = 0; i < 256; ++i)
        pal[i] = {static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i * 91), static_cast<uint8_t>(i * 53 + 1)};
    pal[0] = TPaletteEntry::FromColor(kKey);
    pal[7] = pal[0];
    b->SetPalette(pal);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b->ScanLine(y);
        int x = 0;
        while (x < w) {
            seed = seed * 1103515245u + 12345u;
            int run = 1 + static_cast<int>((seed >> 16) % 12);
            uint8_t v = static_cast<uint8_t>((seed >> 8) % 3 == 0 ? ((seed >> 20) & 1 ? 0 : 7) : (seed >> 24) % 64);
            for (int i = 0; i < run && x < w; ++i) row[x++] = v;
        }
    }
    return b;
}

void Clear(TBitmap& dst) {
    dst.Canvas().Brush.Color = kBack;
    dst.Canvas().FillRect(Rect(0, 0, dst.Width(), dst.Height()));
}

void DrawOurs(TBitmap& dst, TBitmap& src, const TCase& c) {
    StretchDrawKeyed(dst.Canvas(), src, c.Keyed ? kKey : clNone, 0, 0, c.DstW, c.DstH, 0, 0, c.SrcW, c.SrcH);
}

// The straightforward loop: per pixel a division for the source position, the
// palette lookup and the key comparison by colour.
void DrawNaive(TBitmap& dst, const TBitmap& src, const TCase& c) {
    const TPalette& pal = src.Palette();
    for (int y = 0; y < c.DstH; ++y) {
        const uint8_t* s = src.ScanLine(y * c.SrcH / c.DstH);
        uint32_t* d = reinterpret_cast<uint32_t*>(dst.ScanLine(y));
        for (int x = 0; x < c.DstW; ++x) {
            const TColor color = pal[s[x * c.SrcW / c.DstW]].ToColor();
            if (c.Keyed && color == kKey) continue;
            d[x] = ColorToPixel(color);
        }
    }
}

#ifdef VEXAMO_HAVE_PIXMAN
// pixman takes the plain case from the same 8-bit pixels (c8 with the palette). It
// ignores palette alpha, so for the keyed case it gets the frame converted once, up
// front and outside the timing, to a8r8g8b8 with alpha 0 on key-coloured pixels, and
// composites OVER: a generous peer, since ours keys the 8-bit pixels on every call.
struct TPixmanSource {
    pixman_indexed_t Indexed{};
    std::vector<uint32_t> Argb;
    pixman_image_t* Image = nullptr;
    TPixmanSource(const TBitmap& src, const TCase& c) {
        const TPalette& pal = src.Palette();
        for (int i = 0; i < 256; ++i) {
            const TPaletteEntry e = i < static_cast<int>(pal.size()) ? pal[i] : TPaletteEntry{};
            const uint32_t alpha = (c.Keyed && e.ToColor() == kKey) ? 0 : 0xFF;
            Indexed.rgba[i] = (alpha << 24) | (uint32_t{e.Red} << 16) | (uint32_t{e.Green} << 8) | e.Blue;
        }
        if (c.Keyed) {
            Argb.resize(size_t(src.Width()) * src.Height());
            for (int y = 0; y < src.Height(); ++y)
                for (int x = 0; x < src.Width(); ++x) {
                    const uint32_t v = Indexed.rgba[src.ScanLine(y)[x]];
                    // premultiplied: fully transparent pixels are all zero
                    Argb[size_t(y) * src.Width() + x] = (v >> 24) ? v : 0;
                }
            Image = pixman_image_create_bits(PIXMAN_a8r8g8b8, src.Width(), src.Height(), Argb.data(), src.Width() * 4);
        } else {
            // Our 8-bit rows are stored bottom-up: hand pixman the top row and a negative stride.
            Image = pixman_image_create_bits(PIXMAN_c8, src.Width(), src.Height(),
                                             reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(src.ScanLine(0))),
                                             -src.Stride());
            pixman_image_set_indexed(Image, &Indexed);
        }
        pixman_transform_t t;
        pixman_transform_init_scale(&t, pixman_double_to_fixed(double(c.SrcW) / c.DstW),
                                    pixman_double_to_fixed(double(c.SrcH) / c.DstH));
        pixman_image_set_transform(Image, &t);
        pixman_image_set_filter(Image, PIXMAN_FILTER_NEAREST, nullptr, 0);
    }
    ~TPixmanSource() { pixman_image_unref(Image); }
};

void DrawPixman(TBitmap& dst, TPixmanSource& src, const TCase& c) {
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, dst.Width(), dst.Height(),
                                                 reinterpret_cast<uint32_t*>(dst.Bits()), dst.Stride());
    pixman_image_composite32(c.Keyed ? PIXMAN_OP_OVER : PIXMAN_OP_SRC, src.Image, nullptr, d, 0, 0, 0, 0, 0, 0, c.DstW,
                             c.DstH);
    pixman_image_unref(d);
}
#endif

struct TResult {
    double Seconds = 0;
    double Pixels = 0;
};
std::map<std::string, TResult> gResults;

size_t CountDifferences(const TBitmap& a, const TBitmap& b) {
    size_t n = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) n += (a.PixelColor(x, y) != b.PixelColor(x, y));
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<TCase> cases = {
        {"354x154 1:1 keyed", 354, 154, 354, 154, true}, {"354x154 1:1 plain", 354, 154, 354, 154, false},
        {"354x154 x2 keyed", 354, 154, 708, 308, true},  {"354x154 x2 plain", 354, 154, 708, 308, false},
        {"640x480 1:2 keyed", 640, 480, 320, 240, true}, {"640x480 1:1 keyed", 640, 480, 640, 480, true},
    };
    std::vector<std::string> names;
    for (const TCase& c : cases) {
        auto src = MakeFrame(c.SrcW, c.SrcH);
        TBitmap ours(c.DstW, c.DstH), naive(c.DstW, c.DstH);
        Clear(ours);
        Clear(naive);
        DrawOurs(ours, *src, c);
        DrawNaive(naive, *src, c);
        std::printf("%-22s ours vs naive: %zu differing pixels", c.Name.c_str(), CountDifferences(ours, naive));
#ifdef VEXAMO_HAVE_PIXMAN
        TBitmap pix(c.DstW, c.DstH);
        Clear(pix);
        TPixmanSource ps(*src, c);
        DrawPixman(pix, ps, c);
        std::printf(", ours vs pixman: %zu", CountDifferences(ours, pix));
#endif
        std::printf("\n");
        names.push_back(c.Name);
    }
    std::vector<std::unique_ptr<TBitmap>> keep;
    for (const TCase& c : cases) {
        const double pixels = double(c.DstW) * c.DstH;
        gResults["ours/" + c.Name].Pixels = gResults["naive/" + c.Name].Pixels = gResults["pixman/" + c.Name].Pixels =
            pixels;
        benchmark::RegisterBenchmark(("ours/" + c.Name).c_str(), [c](benchmark::State& st) {
            auto src = MakeFrame(c.SrcW, c.SrcH);
            TBitmap dst(c.DstW, c.DstH);
            Clear(dst);
            for (auto _ : st) {
                DrawOurs(dst, *src, c);
                benchmark::ClobberMemory();
            }
        });
        benchmark::RegisterBenchmark(("naive/" + c.Name).c_str(), [c](benchmark::State& st) {
            auto src = MakeFrame(c.SrcW, c.SrcH);
            TBitmap dst(c.DstW, c.DstH);
            Clear(dst);
            for (auto _ : st) {
                DrawNaive(dst, *src, c);
                benchmark::ClobberMemory();
            }
        });
#ifdef VEXAMO_HAVE_PIXMAN
        benchmark::RegisterBenchmark(("pixman/" + c.Name).c_str(), [c](benchmark::State& st) {
            auto src = MakeFrame(c.SrcW, c.SrcH);
            TBitmap dst(c.DstW, c.DstH);
            Clear(dst);
            TPixmanSource ps(*src, c);
            for (auto _ : st) {
                DrawPixman(dst, ps, c);
                benchmark::ClobberMemory();
            }
        });
#endif
    }
    benchmark::Initialize(&argc, argv);
    bench::TBestRunReporter reporter([](const std::string& n) -> double& { return gResults[n].Seconds; },
                                     bench::TBestRunReporter::TClock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-22s %10s %10s %10s %12s %12s\n", "case (best run)", "ours MP/s", "pixman", "naive", "ours/pixman",
                "ours/naive");
    for (const std::string& n : names) {
        const TResult& o = gResults["ours/" + n];
        const TResult& p = gResults["pixman/" + n];
        const TResult& v = gResults["naive/" + n];
        if (o.Seconds <= 0) continue;
        const double mo = o.Pixels / o.Seconds / 1e6;
        const double mp = p.Seconds > 0 ? p.Pixels / p.Seconds / 1e6 : 0;
        const double mv = v.Seconds > 0 ? v.Pixels / v.Seconds / 1e6 : 0;
        std::printf("%-22s %10.0f %10.0f %10.0f %12.2f %12.2f\n", n.c_str(), mo, mp, mv, mp > 0 ? mo / mp : 0,
                    mv > 0 ? mo / mv : 0);
    }
    return 0;
}
