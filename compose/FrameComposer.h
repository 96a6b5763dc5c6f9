// TFrameComposer: builds the picture of one frame of an animated TGIFImage on the
// logical screen, as a player shows it: earlier frames replayed with their
// disposal, the background filled with the key (transparent) colour, the screen
// background or the window colour. It keeps the last composed frame and builds
// the next frame on it when playing forward. Plain C++, no window needed; the
// animator control composes through it, and so does the gifcompose tool.
//
// Memory follows what is shown, not what the file's header claims:
//  - only a view of the logical screen is composed: a window of the screen
//    scaled (nearest neighbour, rows and columns dropped or repeated, as a
//    stretch draw does) to a given size; by default the whole screen at its own
//    size. A control composes only the part of it that is visible.
//  - decoded frame bitmaps beyond a budget are given back after drawing (the
//    least recently drawn first) and decoded again when they are needed; frames
//    outside the view are not decoded at all.
//  - a frame that is to be restored to the previous picture (disposal 3) has
//    the pixels beneath it saved, so playing on never rebuilds from an earlier
//    frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Color.h"

namespace vex {

class TGIFImage;
class TGIFFrame;

class TFrameComposer {
public:
    explicit TFrameComposer(TGIFImage* image) : FImage(image) {}

    // Whether the composed bitmap is marked transparent with its key colour.
    bool Transparent = true;
    // Bytes of decoded frame bitmaps the image may keep between compositions.
    size_t FrameBitmapBudget = size_t(32) << 20;

    // Composes window (in scaled coordinates) of the logical screen scaled to
    // scaledWidth x scaledHeight: composed pixel (x, y) shows logical pixel
    // ((window.Left + x) * LogicalWidth / scaledWidth, same for y). A change of
    // view forgets the composition.
    void SetView(int scaledWidth, int scaledHeight, const TRect& window);

    // The composition bitmap (the view's size) for frame index (capped at the
    // last frame); fills in keyColor, the colour that stands for transparent
    // pixels in the bitmap (clNone: none), a colour that no opaque pixel of the
    // image has. The caller passes keyColor as clNone. The bitmap stays owned by
    // the composer. A frame index outside the frame list raises EListError.
    TBitmap* ComposeFrame(int index, TColor& keyColor);
    // Forgets the cached composition and what it knew of the image.
    void Reset();

    TBitmap* CacheBitmap() const { return FCacheBitmap.get(); }
    int CacheIndex() const { return FCacheIndex; }
    TColor CacheKeyColor() const { return FCacheKeyColor; }
    // How many compositions started from a fresh bitmap (for tests and benchmarks).
    int FreshBuilds() const { return FFreshBuilds; }
    // Bytes of decoded frame bitmaps the image holds, as the composer counts them.
    size_t FrameBitmapBytes() const { return FBitmapBytes; }

private:
    struct TSpan {
        int X0 = 0, X1 = 0, Y0 = 0, Y1 = 0;  // composed columns and rows, end exclusive
        bool Empty() const { return X0 >= X1 || Y0 >= Y1; }
    };
    void DropComposition();
    // The scaled screen's size: the view's, or the logical screen's for the whole view.
    int ScaledWidth() const;
    int ScaledHeight() const;
    // The part of the scaled screen that is composed, clipped to it.
    TRect ViewWindow() const;
    // The phases of a composition: a fresh one maps the view, fills the
    // background and replays the frames before the one asked for from the
    // rebuild start; one built on the previous frame first disposes of it. Both
    // then save what the frame will cover (disposal 3) and draw it.
    void MapView(const TRect& window);
    void FillBackground(TCanvas& canvas, TColor& keyColor);
    int RebuildStart(int index) const;
    void Replay(int start, int index);
    void DisposeOfPrevious();
    void SaveBeneath(TGIFFrame& frame);
    // The composed columns and rows that show the logical rectangle.
    TSpan SpanOf(int left, int top, int width, int height) const;
    TSpan FrameSpan(TGIFFrame& frame) const;
    void Fill(const TSpan& span, uint32_t pixel);
    void DrawFrame(int index);
    // The key colour for a composition whose untouched pixels are transparent.
    TColor KeyColor(TColor preferred);
    void CountBitmaps();
    void KeepBudget();

    TGIFImage* FImage;
    std::unique_ptr<TBitmap> FCacheBitmap;
    int FCacheIndex = -1;
    TColor FCacheKeyColor = clNone;
    int FFreshBuilds = 0;

    // The view: 0 scaled size means the whole screen at its own size.
    int FScaledWidth = 0, FScaledHeight = 0;
    TRect FWindow;
    // Logical column and row of each composed column and row.
    std::vector<int> FColumns, FRows;
    uint32_t FFill = 0;  // the background pixel of the composition

    // Pixels beneath the last drawn frame when it is to be restored (disposal 3).
    std::vector<uint32_t> FSaved;
    TSpan FSavedSpan;
    bool FSavedValid = false;

    // Key colour chosen for a preferred colour, per image.
    bool FKeyKnown = false;
    TColor FKeyPreferred = clNone, FKeyChosen = clNone;

    // Decoded frame bitmaps: bytes held and when each frame was last drawn.
    bool FBitmapsCounted = false;
    size_t FBitmapBytes = 0;
    std::vector<uint64_t> FLastUse;
    uint64_t FUseClock = 0;
};

}  // namespace vex
