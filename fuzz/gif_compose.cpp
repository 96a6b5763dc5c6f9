// Fuzz target: loads a GIF and composes its frames as the preview control plays
// them (in order, a wrap to frame 0, a jump to the last frame, then a scaled
// part of the screen with every bitmap given back), so that hostile
// frame positions, sizes, disposals and transparency never crash or overrun.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "compose/FrameComposer.h"
#include "gif/GifImage.h"
#include "platform/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        vex::TGIFImage image;
        vex::TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
        image.LoadGifStream(s);
        if (image.IsEmpty() || image.LogicalWidth() < 1 || image.LogicalHeight() < 1) return 0;
        // Large screens are legal but only slow the search down.
        if (static_cast<int64_t>(image.LogicalWidth()) * image.LogicalHeight() > 4 * 1024 * 1024) return 0;
        vex::TFrameComposer composer(&image);
        const int n = image.FrameCount();
        for (int i = 0; i < n && i < 64; ++i) {
            vex::TColor key = vex::clNone;
            try {
                composer.ComposeFrame(i, key);
            } catch (const std::exception&) {
                // a frame that cannot be decoded: the next request starts afresh
            }
        }
        vex::TColor key = vex::clNone;
        composer.ComposeFrame(0, key);
        composer.ComposeFrame(n - 1, key);
        // A scaled part of the screen, as a stretched or partly visible control
        // composes it, with no frame bitmap kept between frames.
        composer.FrameBitmapBudget = 0;
        composer.SetView(image.LogicalWidth() / 3 + 1, image.LogicalHeight() * 2 + 1,
                         vex::Rect(1, 1, image.LogicalWidth() / 3, image.LogicalHeight()));
        for (int i = 0; i < n && i < 16; ++i) {
            try {
                composer.ComposeFrame(i, key);
            } catch (const std::exception&) {}
        }
    } catch (const std::exception&) {}
    return 0;
}
