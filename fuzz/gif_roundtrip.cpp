// libFuzzer target: whatever the GIF reader loads is saved by the writer and
// loaded again, and must come back with the same frame count, geometry, code
// streams and indices; then the frames are turned into bitmaps, re-encoded and
// checked the same way. Exceptions from loading are acceptable answers; a save
// may refuse only frames that cannot be decoded, files the reader would not
// load back (and, from bitmaps, empty frames), and a reload only a screen or frame total beyond the reader's
// limits. Anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "gif/GifImage.h"
#include "gif/GifWriter.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "gif_roundtrip: %s %s\n", what, detail.c_str());
    std::abort();
}

// Raw rows of a frame's bitmap, or the failure's text.
std::string Rows(vex::TGIFFrame& f) {
    try {
        vex::TBitmap* b = f.FrameBitmap();
        std::string out(1, char(b->PixelFormat()));
        for (int y = 0; y < b->Height(); ++y)
            out.append(reinterpret_cast<const char*>(b->ScanLine(y)), size_t(b->Stride()));
        return out;
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// fromBitmaps: frames exist only as bitmaps, and an empty one (a frame of width
// or height 0) has nothing to encode.
bool Save(vex::TGIFImage& image, vex::TMemoryStream& out, bool fromBitmaps = false) {
    try {
        image.SaveGifStream(out);
        return true;
    } catch (const vex::EInvalidGraphicOperation& e) {
        const bool noData = fromBitmaps && std::strcmp(e.what(), "No GIF Data to write") == 0;
        // The writer refuses what the reader would refuse to load back (a
        // screen recalculated from far-out frames, too many pixels).
        const bool unreadable = std::strstr(e.what(), "too large") && std::strstr(e.what(), "to write");
        if (!noData && !unreadable && std::strcmp(e.what(), "Wrong number of colors; must be a power of 2") != 0)
            Fail("save:", e.what());
        if (out.Size() != 0) Fail("failed save wrote to its destination");
        return false;
    }
}

bool Reload(vex::TMemoryStream& out, vex::TGIFImage& back) {
    try {
        out.SetPosition(0);
        back.LoadGifStream(out);
        return true;
    } catch (const std::exception& e) {
        if (std::strstr(e.what(), "too large")) return false;  // reader limits on the recalculated screen
        Fail("reload:", e.what());
    }
}

void Compare(vex::TGIFImage& a, vex::TGIFImage& b, bool sameStreams) {
    if (a.FrameCount() != b.FrameCount()) Fail("frame count");
    for (int i = 0; i < a.FrameCount(); ++i) {
        vex::TGIFFrame& fa = *a.FrameAt(i);
        vex::TGIFFrame& fb = *b.FrameAt(i);
        if (fa.ImageLeft != fb.ImageLeft || fa.ImageTop != fb.ImageTop) Fail("origin");
        // A frame of width or height 0 is written so; the reader gives such a
        // descriptor the logical screen's size, and the screen was recalculated
        // by the save. Nothing else about it can be compared.
        if (fa.SharedItem->ImageWidth == 0 || fa.SharedItem->ImageHeight == 0) continue;
        if (fa.SharedItem->ImageWidth != fb.SharedItem->ImageWidth ||
            fa.SharedItem->ImageHeight != fb.SharedItem->ImageHeight)
            Fail("size");
        if (sameStreams && fa.CodeStream()->Data() != fb.CodeStream()->Data()) Fail("code stream");
        if (Rows(fa) != Rows(fb)) Fail("indices of frame", std::to_string(i));
        fa.CachedBitmap.reset();
        fb.CachedBitmap.reset();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vex::TGIFImage image;
    try {
        vex::TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
        image.ParseGif(static_cast<int64_t>(size), s, true);
    } catch (const std::exception&) {
        return 0;  // only what loads completely is written back
    }
    if (image.FrameCount() == 0) return 0;
    // Large frames are legal (the reader bounds them) but make each run slow: the
    // round trip decodes every frame four times. Keep the fuzzer on small ones.
    int64_t pixels = 0;
    for (int i = 0; i < image.FrameCount(); ++i)
        pixels += int64_t(image.FrameAt(i)->SharedItem->ImageWidth) * image.FrameAt(i)->SharedItem->ImageHeight;
    if (pixels > 4'000'000) return 0;

    // Byte-for-byte copy of the frames (a stream cut short gets its terminator,
    // so compare with what the written file holds).
    vex::TMemoryStream out;
    if (!Save(image, out)) return 0;
    vex::TGIFImage back;
    if (!Reload(out, back)) return 0;
    Compare(image, back, false);
    for (int i = 0; i < image.FrameCount(); ++i)
        if (image.FrameAt(i)->SharedItem->ImageWidth == 0 || image.FrameAt(i)->SharedItem->ImageHeight == 0)
            return 0;  // reloaded with another size (see Compare)
    vex::TMemoryStream again;
    if (!Save(back, again) || again.Data() != out.Data()) Fail("second save differs");

    // Everything re-encoded from bitmaps.
    try {
        vex::ReplaceFramesByBitmaps(back);
    } catch (const std::exception&) {
        return 0;
    }
    vex::TMemoryStream encoded;
    if (!Save(back, encoded, true)) return 0;
    vex::TGIFImage third;
    if (!Reload(encoded, third)) return 0;
    Compare(back, third, true);
    return 0;
}
