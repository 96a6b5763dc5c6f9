#include "animator/FrameComposer.h"

#include <algorithm>

#include "gif/GifImage.h"

namespace vex {

namespace {
TRect FrameRect(TGIFFrame& f) { return Bounds(f.ImageLeft, f.ImageTop, f.FrameWidth(), f.FrameHeight()); }
}  // namespace

void TFrameComposer::Reset() {
    FCacheIndex = -1;
    FCacheBitmap.reset();
    FCacheKeyColor = clNone;
}

TBitmap* TFrameComposer::ComposeFrame(int index, TColor& keyColor) {
    TGIFImage& image = *FImage;
    index = std::min(index, image.FrameCount() - 1);
    TGIFFrame* frame = image.FrameAt(index);  // raises for an index outside the list

    // Build on the previous composition when playing forward, unless the previous
    // frame is to be restored to what was before it.
    const bool incremental = FCacheBitmap && FCacheIndex >= 0 && FCacheIndex == index - 1 &&
                             image.FrameAt(FCacheIndex)->Disposal != 3;
    std::unique_ptr<TBitmap> fresh;
    TBitmap* bitmap;
    if (incremental) {
        bitmap = FCacheBitmap.get();
        keyColor = FCacheKeyColor;
    } else {
        Reset();
        fresh = std::make_unique<TBitmap>();
        bitmap = fresh.get();
        ++FFreshBuilds;
    }

    TCanvas& canvas = bitmap->Canvas();
    TCanvasLock lock(canvas);
    try {
        if (!incremental) {
            const int lw = image.LogicalWidth(), lh = image.LogicalHeight();
            bitmap->SetSize(lw, lh);
            // The background: the key colour of the image's current frame, so that
            // untouched pixels come out transparent; else the screen background of
            // a transparent image; else the window colour.
            const int active = image.ActiveIndex;
            TGIFFrame* activeFrame =
                active >= 0 && active < image.FrameCount() ? image.FrameAt(active) : nullptr;
            if (activeFrame && activeFrame->TransparentColor != clNone) {
                keyColor = canvas.GetNearestColor(ColorToRGB(activeFrame->TransparentColor));
                canvas.Brush.Color = PaletteRGB(keyColor);
            } else if (image.ScreenBackground != clNone && image.HasTransparency()) {
                canvas.Brush.Color = PaletteRGB(image.ScreenBackground);
            } else {
                canvas.Brush.Color = PaletteRGB(clWindow);
            }
            canvas.Brush.Style = TBrushStyle::bsSolid;
            canvas.FillRect(Rect(0, 0, lw, lh));

            // Start at the latest full-screen frame that covers everything before
            // it: an opaque one, or one that is disposed to background anyway.
            int start = std::max(0, index);
            while (start > 0) {
                TGIFFrame* f = image.FrameAt(start);
                if (f->FrameWidth() == lw && f->FrameHeight() == lh &&
                    (f->TransparentColor == clNone || (f->Disposal == 2 && start < index)))
                    break;
                --start;
            }
            for (int j = start; j < index; ++j) {
                TGIFFrame* f = image.FrameAt(j);
                switch (f->Disposal) {
                    case 0:
                    case 1: f->DrawFrame(canvas, FrameRect(*f), true); break;
                    case 2:
                        if (j > start) canvas.FillRect(FrameRect(*f));
                        break;
                    default: break;  // restore to previous (or undefined): leaves nothing
                }
            }
        } else {
            TGIFFrame* previous = image.FrameAt(FCacheIndex);
            // The brush still holds the background colour of the fresh build.
            if (previous->Disposal == 2) canvas.FillRect(FrameRect(*previous));
        }

        frame->DrawFrame(canvas, FrameRect(*frame), true);

        if (!incremental && keyColor != clNone && Transparent) {
            bitmap->SetTransparentColor(PaletteRGB(keyColor));
            bitmap->SetTransparent(true);
        }
    } catch (...) {
        // A fresh bitmap is dropped; a reused one stays, but its content is no
        // longer known to be frame index - 1, so the next request rebuilds.
        FCacheIndex = -1;
        throw;
    }

    if (fresh) FCacheBitmap = std::move(fresh);
    FCacheIndex = index;
    FCacheKeyColor = keyColor;
    return bitmap;
}

}  // namespace vex
