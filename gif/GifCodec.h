// The GIF codec's internal entry points: the reader's, the decoder's and the
// writer's functions that the model (gif/GifImage.h) is built on. Used inside
// gif/, by its tests and by the codec benchmarks; the rest of the program works
// with TGIFImage and TGIFFrame.
#pragma once

#include <cstdint>

#include "gif/GifImage.h"

namespace vex {

// Bits for a power-of-two colour count 2..256 (1..8); any other count raises
// "Wrong number of colors; must be a power of 2".
int BitsForColorCount(int count);

// Reads one image block (descriptor, local table, sub-blocks) from data into
// frame; the frame's ExtensionList is applied (delay, transparency, disposal).
// (GifReader.cpp)
void ReadFrame(TGIFFrame& frame, TStream& data);

// Decodes codeStream (code size byte, sub-blocks) into pixels, a bottom-up
// area of height rows of ((width * bitsPerPixel + 31) / 32) * 4 bytes that the
// caller has zeroed. bitsPerPixel is 1, 4 or 8; colorBits masks the indices.
// With zeroed false the area may hold anything: every byte is written, row
// padding and whatever the data leaves undecoded with 0 (unless the decode
// raises).
// Returns true when damaged data was tolerated (raises instead when
// acceptCorrupt is false). Progress goes to progress when it is given.
// (GifBitmap.cpp)
bool DecodeFrame(const TMemoryStream& codeStream, int width, int height, int bitsPerPixel, bool interlaced,
                 int colorBits, bool acceptCorrupt, uint8_t* pixels, TGraphic* progress, bool zeroed = true);

// Writes the frame's BMP file image (headers, colour table, decoded pixels) into
// stream, emptied first, and leaves it at position 0. (GifBitmap.cpp)
void BuildBitmapStream(TGIFFrame& frame, TMemoryStream& stream);

// LZW-compresses a 1-, 4- or 8-bit bottom-up pixel area described by a BMP
// information header into target (code size byte, sub-blocks, terminator).
// (GifWriter.cpp)
void EncodePixels(TStream& target, const uint8_t* bmpInfoHeader, const uint8_t* pixels, TGraphic* progress);

}  // namespace vex
