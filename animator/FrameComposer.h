// TFrameComposer: builds the picture of one frame of an animated TGIFImage on the
// logical screen, as a player shows it: earlier frames replayed with their
// disposal, the background filled with the key (transparent) colour, the screen
// background or the window colour. It keeps the last composed frame and builds
// the next frame on it when playing forward. Plain C++, no window needed; the
// animator control composes through it, and so does the gifcompose tool.
#pragma once

#include <memory>

#include "platform/Bitmap.h"
#include "platform/Color.h"

namespace vex {

class TGIFImage;

class TFrameComposer {
public:
    explicit TFrameComposer(TGIFImage* image) : FImage(image) {}

    // Whether the composed bitmap is marked transparent with its key colour.
    bool Transparent = true;

    // The composition bitmap for frame index (capped at the last frame); fills in
    // keyColor, the colour that stands for transparent pixels in the bitmap
    // (clNone: none). The caller passes keyColor as clNone. The bitmap stays owned
    // by the composer. A frame index outside the frame list raises EListError.
    TBitmap* ComposeFrame(int index, TColor& keyColor);
    // Forgets the cached composition.
    void Reset();

    TBitmap* CacheBitmap() const { return FCacheBitmap.get(); }
    int CacheIndex() const { return FCacheIndex; }
    TColor CacheKeyColor() const { return FCacheKeyColor; }
    // How many compositions started from a fresh bitmap (for tests and benchmarks).
    int FreshBuilds() const { return FFreshBuilds; }

private:
    TGIFImage* FImage;
    std::unique_ptr<TBitmap> FCacheBitmap;
    int FCacheIndex = -1;
    TColor FCacheKeyColor = clNone;
    int FFreshBuilds = 0;
};

}  // namespace vex
