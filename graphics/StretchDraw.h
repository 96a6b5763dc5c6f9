// Keyed stretch drawing: draws a bitmap stretched into a destination rectangle with
// one colour of the bitmap treated as transparent (the key colour). Key-coloured
// source pixels leave the destination unchanged, all others are copied; stretching
// drops or repeats rows and columns (nearest neighbour), it never blends.
// Free routines without state between calls.
#pragma once

#include "platform/Bitmap.h"
#include "platform/Color.h"
#include "platform/Graphics.h"

namespace vex {

// Draws bitmap's source rectangle (sx, sy, sw, sh) stretched into the destination
// rectangle (dx, dy, dw, dh) of canvas.
//  - dw < 1 becomes the bitmap's width, dh < 1 its height; sw < 1 or sh < 1 makes
//    the source the whole bitmap from (0, 0).
//  - keyColor clNone: plain stretch copy with the canvas's CopyMode.
//  - otherwise keyed on the colour ResolveKeyColor gives: clDefault takes the
//    bitmap's bottom-left pixel colour, other colours are resolved to RGB (system
//    colours looked up, the palette-relative flag dropped). A monochrome (1-bit)
//    bitmap is keyed on the given colour like any other, matched against its own
//    two palette entries (not forced to white: a two-colour GIF frame's
//    transparent entry need not be white).
// The bitmap's canvas is locked and the bitmap's OnChange detached for the whole
// call; both are restored on every path, errors included.
void StretchDrawKeyed(TCanvas& canvas, TBitmap& bitmap, TColor keyColor, int dx, int dy, int dw, int dh, int sx, int sy,
                      int sw, int sh);

// StretchDrawKeyed with the source taken from sourceRect (left, top, right - left,
// bottom - top).
void StretchDrawKeyedRect(TCanvas& canvas, int dx, int dy, int dw, int dh, const TRect& sourceRect, TBitmap& bitmap,
                          TColor keyColor);

// Copies the source rectangle of source's bitmap stretched into the destination
// rectangle of dest; source pixels whose colour equals keyColor (resolved to RGB
// through its palette-relative form; clDefault is not a colour here, it keys
// black) leave the destination unchanged, and keyColor clNone copies every pixel.
// palette is the palette the source's colours are to be realised in; on this
// true-colour raster realising a palette changes nothing, so it only documents
// intent (source colours come from the source bitmap itself).
void StretchBlitKeyed(TCanvas& dest, int dx, int dy, int dw, int dh, TCanvas& source, int sx, int sy, int sw, int sh,
                      const TPalette* palette, TColor keyColor);

// The colour resolved to RGB (system colours looked up) with the palette-relative
// flag 0x02000000 set.
TColor ToPaletteRGB(TColor color);

}  // namespace vex
