// gifcompose FILE OUTDIR: writes every frame of an animated GIF as the preview
// control composes it (frames 0, 1, 2 ... in playing order, the control's
// defaults) to OUTDIR/frame-000.png, frame-001.png, ... Pixels of the key
// (transparent) colour are written fully transparent, as the control shows them.
// A way to check composition against another player.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "animator/FrameComposer.h"
#include "gif/GifImage.h"
#include "platform/Stream.h"

using namespace vex;

namespace {

uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    Put32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    Put32(out, Crc32(body.data(), body.size()));
}

// An RGBA PNG; the image data is a zlib stream of stored (uncompressed) blocks.
std::vector<uint8_t> Png(const TBitmap& b, TColor key) {
    const int w = b.Width(), h = b.Height();
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<size_t>(h) * (1 + 4 * static_cast<size_t>(w)));
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);  // filter: none
        for (int x = 0; x < w; ++x) {
            TColor c = b.PixelColor(x, y);
            raw.push_back(GetRValue(c));
            raw.push_back(GetGValue(c));
            raw.push_back(GetBValue(c));
            raw.push_back(key != clNone && c == key ? 0 : 255);
        }
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    for (size_t i = 0; i < raw.size() || i == 0; i += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - i);
        z.push_back(i + n >= raw.size() ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<long>(i), raw.begin() + static_cast<long>(i + n));
        if (n == 0) break;
    }
    uint32_t a = 1, s = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        s = (s + a) % 65521;
    }
    Put32(z, (s << 16) | a);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    Put32(ihdr, static_cast<uint32_t>(w));
    Put32(ihdr, static_cast<uint32_t>(h));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter set, no interlace
    Chunk(png, "IHDR", ihdr);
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
        TFrameComposer composer(&image);
        for (int i = 0; i < image.FrameCount(); ++i) {
            TColor key = clNone;
            TBitmap* b = composer.ComposeFrame(i, key);
            std::vector<uint8_t> png = Png(*b, key);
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
