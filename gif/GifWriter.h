// Helpers around the GIF writer (the writer itself is part of TGIFImage:
// SaveGifStream, WriteLengthPrefixed, EncodeAll, EncodeFrame, SyncExtensions,
// declared in gif/GifImage.h, and EncodePixels in gif/GifCodec.h).
#pragma once

#include "gif/GifImage.h"

namespace vex {

// Turns every frame of image into a frame that exists only as its bitmap: each
// frame is decoded, loses its code stream (the next save reduces and encodes the
// bitmap) and keeps its position, timing, disposal, transparency and
// extensions. The global colour table is dropped, so the first frame saved
// supplies it again. Raises what decoding a frame raises.
void ReplaceFramesByBitmaps(TGIFImage& image);

}  // namespace vex
