// Colour reduction: turns any bitmap into a BMP file image of at most 256
// colours, as the GIF writer needs before it can LZW-encode a true-colour frame.
// The histogram method keeps the most frequent colours; the grayscale method
// maps to 256 grey levels.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Bitmap.h"
#include "platform/Stream.h"

namespace vex {

// Reduction methods. Only rmHistogram and rmGrayScale are implemented; for an
// 8-bit target the others show "Function not yet implemented" and abort
// silently (1-, 4- and 24-bit targets do not use the method).
enum TColorReduction : uint8_t {
    rmHistogram = 0,
    rmQuantize = 1,
    rmTrunc784 = 2,  // 7 red x 8 green x 4 blue levels
    rmTrunc666 = 3,  // 6 x 6 x 6 levels
    rmTripel = 4,
    rmGrayScale = 5,
};

// The method the GIF writer uses when a frame does not ask for grayscale.
extern uint8_t DefaultReduction;

// Counting statistics of the last histogram reduction on this thread (for the
// benchmark and tests): passes over the pixels until the colours fitted, and the
// channel masks that made them fit.
struct THistogramStats {
    int CountingPasses = 0;
    uint8_t RedMask = 0xFF, GreenMask = 0xFF, BlueMask = 0xFF;
    int DistinctColors = 0;
};
const THistogramStats& LastHistogramStats();

// Returns a new stream at position 0 holding a BMP file image (file header,
// 40-byte information header, colour table, bottom-up rows padded to 4 bytes)
// of bitmap at targetFormat (pf1bit, pf4bit, pf8bit or pf24bit):
//  - an empty bitmap raises EInvalidGraphic "Bitmap image is not valid";
//  - a bitmap already in targetFormat is saved unchanged unless the method is
//    grayscale;
//  - 1 and 4 bits: plain conversion through the bitmap's own palette;
//  - 8 bits: histogram or grayscale method (other methods, and other targets,
//    show "Function not yet implemented" and end with a silent EAbort);
//  - 24 bits: the pixels as 24-bit BMP.
std::unique_ptr<TMemoryStream> ReduceBitmapToStream(const TBitmap& bitmap, TPixelFormat targetFormat, uint8_t method);

}  // namespace vex
