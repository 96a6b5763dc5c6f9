// libFuzzer target: arbitrary bytes through the GIF reader, then every frame's
// bitmap and a draw of each frame onto a small canvas. Any exception the codec
// raises is an acceptable answer; crashes, leaks, hangs and huge allocations are not.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "gif/GifImage.h"
#include "platform/Bitmap.h"
#include "platform/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vex::TGIFImage image;
    try {
        vex::TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
        image.ParseGif(static_cast<int64_t>(size), s, true);
    } catch (const std::exception&) {
        // Frames read before the failure stay and are exercised below.
    }
    vex::TBitmap canvas(16, 16, vex::pf32bit);
    for (int i = 0; i < image.FrameCount(); ++i) {
        vex::TGIFFrame* f = image.FrameAt(i);
        try {
            f->FrameBitmap();
            f->DrawFrame(canvas.Canvas(), vex::Rect(0, 0, 16, 16), true);
        } catch (const std::exception&) {}
        // Keep memory flat across many frames.
        f->CachedBitmap.reset();
    }
    return 0;
}
