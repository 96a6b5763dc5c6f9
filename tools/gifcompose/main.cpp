// gifcompose FILE OUTDIR: writes every frame of an animated GIF as the preview
// control composes it (frames 0, 1, 2 ... in playing order, the control's
// defaults) to OUTDIR/frame-000.png, frame-001.png, ... Pixels of the key
// (transparent) colour are written fully transparent, as the control shows them.
// A way to check composition against another player.
//
// What a header claims does not decide the cost: only the part of the logical
// screen that some frame covers is written (every other pixel is background in
// every frame); each PNG then carries its place on the screen in an oFFs chunk,
// and the line printed for it says which part it is. When that part holds more
// than kMaxPixels pixels it is written scaled down (rows and columns dropped, as
// the control's Stretch does) to at most that many, and the line says so. The
// composer keeps decoded frames within its budget, and the PNGs are deflated.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <zlib.h>

#include "compose/FrameComposer.h"
#include "gif/GifImage.h"
#include "platform/Stream.h"

using namespace vex;

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    Put32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    Put32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// Composed pixels written at most (64 MB of composition).
constexpr int64_t kMaxPixels = 16ll * 1024 * 1024;

// An RGBA PNG, deflated row by row (no second copy of the picture), placed at
// (left, top) on the screen (oFFs, in pixels).
std::vector<uint8_t> Png(const TBitmap& b, TColor key, int left, int top) {
    const int w = b.Width(), h = b.Height();
    z_stream zs{};
    if (deflateInit(&zs, Z_BEST_SPEED) != Z_OK) throw std::runtime_error("cannot compress the picture");
    std::vector<uint8_t> z, row(1 + 4 * static_cast<size_t>(w)), chunk(1 << 16);
    const uint32_t keyPixel = key == clNone ? 0
                                            : 0xFF000000u | (uint32_t(GetRValue(key)) << 16) |
                                                  (uint32_t(GetGValue(key)) << 8) | GetBValue(key);
    for (int y = 0; y <= h; ++y) {
        size_t n = 0;
        if (y < h) {
            // Composed pixels are 0xAARRGGBB; the row starts with filter "none".
            const auto* src = reinterpret_cast<const uint32_t*>(b.ScanLine(y));
            uint8_t* out = row.data();
            *out++ = 0;
            for (int x = 0; x < w; ++x) {
                const uint32_t p = src[x];
                *out++ = static_cast<uint8_t>(p >> 16);
                *out++ = static_cast<uint8_t>(p >> 8);
                *out++ = static_cast<uint8_t>(p);
                *out++ = key != clNone && (p | 0xFF000000u) == keyPixel ? 0 : 255;
            }
            n = row.size();
        }
        zs.next_in = row.data();
        zs.avail_in = static_cast<uInt>(n);
        const int flush = y < h ? Z_NO_FLUSH : Z_FINISH;
        int rc;
        do {
            zs.next_out = chunk.data();
            zs.avail_out = static_cast<uInt>(chunk.size());
            rc = deflate(&zs, flush);
            z.insert(z.end(), chunk.data(), chunk.data() + (chunk.size() - zs.avail_out));
        } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    deflateEnd(&zs);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    Put32(ihdr, static_cast<uint32_t>(w));
    Put32(ihdr, static_cast<uint32_t>(h));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter set, no interlace
    Chunk(png, "IHDR", ihdr);
    if (left != 0 || top != 0) {
        std::vector<uint8_t> offs;
        Put32(offs, static_cast<uint32_t>(left));
        Put32(offs, static_cast<uint32_t>(top));
        offs.push_back(0);  // unit: pixels
        Chunk(png, "oFFs", offs);
    }
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gifcompose FILE OUTDIR\n");
        return 2;
    }
    try {
        TGIFImage image;
        image.LoadGifFile(argv[1]);
        if (image.IsEmpty() || image.LogicalWidth() < 1 || image.LogicalHeight() < 1) {
            std::fprintf(stderr, "gifcompose: %s has no picture\n", argv[1]);
            return 1;
        }
        mkdir(argv[2], 0755);
        // The part of the screen some frame covers (sizes from the descriptors,
        // nothing decoded yet).
        const int lw = image.LogicalWidth(), lh = image.LogicalHeight();
        int x0 = lw, y0 = lh, x1 = 0, y1 = 0;
        for (auto& f : image.FrameList()) {
            const int w = f->CachedBitmap ? f->CachedBitmap->Width() : f->SharedItem->ImageWidth;
            const int h = f->CachedBitmap ? f->CachedBitmap->Height() : f->SharedItem->ImageHeight;
            if (w <= 0 || h <= 0) continue;
            x0 = std::min(x0, std::max(f->ImageLeft, 0));
            y0 = std::min(y0, std::max(f->ImageTop, 0));
            x1 = std::max(x1, static_cast<int>(std::min<int64_t>(int64_t(f->ImageLeft) + w, lw)));
            y1 = std::max(y1, static_cast<int>(std::min<int64_t>(int64_t(f->ImageTop) + h, lh)));
        }
        if (x0 >= x1 || y0 >= y1) x0 = y0 = 0, x1 = y1 = 1;  // nothing covered: one background pixel
        // Scaled so that the part holds at most kMaxPixels pixels.
        int step = 1;
        while (int64_t(x1 - x0 + step - 1) / step * ((y1 - y0 + step - 1) / step) > kMaxPixels) ++step;
        const int sw = (lw + step - 1) / step, sh = (lh + step - 1) / step;
        const TRect window = Rect(x0 / step, y0 / step, std::max((x1 + step - 1) / step, x0 / step + 1),
                                  std::max((y1 + step - 1) / step, y0 / step + 1));
        TFrameComposer composer(&image);
        composer.SetView(sw, sh, window);
        std::printf(
            "screen %d x %d; written: %d x %d at (%d, %d)%s\n", lw, lh, window.Width(), window.Height(), window.Left,
            window.Top,
            step > 1 ? ("  of the screen scaled to " + std::to_string(sw) + " x " + std::to_string(sh)).c_str() : "");
        for (int i = 0; i < image.FrameCount(); ++i) {
            TColor key = clNone;
            TBitmap* b = composer.ComposeFrame(i, key);
            std::vector<uint8_t> png = Png(*b, key, window.Left, window.Top);
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%03d.png", i);
            const std::string path = std::string(argv[2]) + name;
            WriteFileAtomic(path, png.data(), png.size());
            std::printf("%s  delay %u ms  disposal %u%s\n", path.c_str(), image.FrameAt(i)->DelayMs,
                        image.FrameAt(i)->Disposal, key != clNone ? "  transparent" : "");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gifcompose: %s\n", e.what());
        return 1;
    }
    return 0;
}
