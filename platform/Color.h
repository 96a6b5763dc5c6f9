// Colour codes of the raster: 32-bit TColor values with red in the low byte, then
// green, then blue. The high byte carries flags: 0x80 marks a system colour
// (resolved through a fixed table, this program has no desktop theme to ask),
// 0x02 marks a palette-relative colour, 0x01 a palette index.
#pragma once

#include <cstdint>

namespace vex {

using TColor = uint32_t;

// ---- special values
constexpr TColor clNone = 0x1FFFFFFF;     // no colour (for example: no transparent colour)
constexpr TColor clDefault = 0x20000000;  // "take the default", e.g. the bottom-left pixel

// ---- plain colours
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;

// ---- system colours (high byte 0x80, low byte = index into the system table)
constexpr TColor clSystemColor = 0x80000000;
constexpr TColor clScrollBar = 0x80000000;
constexpr TColor clBackground = 0x80000001;
constexpr TColor clActiveCaption = 0x80000002;
constexpr TColor clInactiveCaption = 0x80000003;
constexpr TColor clMenu = 0x80000004;
constexpr TColor clWindow = 0x80000005;
constexpr TColor clWindowFrame = 0x80000006;
constexpr TColor clMenuText = 0x80000007;
constexpr TColor clWindowText = 0x80000008;
constexpr TColor clCaptionText = 0x80000009;
constexpr TColor clActiveBorder = 0x8000000A;
constexpr TColor clInactiveBorder = 0x8000000B;
constexpr TColor clAppWorkSpace = 0x8000000C;
constexpr TColor clHighlight = 0x8000000D;
constexpr TColor clHighlightText = 0x8000000E;
constexpr TColor clBtnFace = 0x8000000F;
constexpr TColor clBtnShadow = 0x80000010;
constexpr TColor clGrayText = 0x80000011;
constexpr TColor clBtnText = 0x80000012;
constexpr TColor clInactiveCaptionText = 0x80000013;
constexpr TColor clBtnHighlight = 0x80000014;
constexpr TColor cl3DDkShadow = 0x80000015;
constexpr TColor cl3DLight = 0x80000016;
constexpr TColor clInfoText = 0x80000017;
constexpr TColor clInfoBk = 0x80000018;

// ---- flags
constexpr TColor clPaletteIndexFlag = 0x01000000;     // low 16 bits: index into the selected palette
constexpr TColor clPaletteRelativeFlag = 0x02000000;  // RGB to be matched in the selected palette

// ---- building and splitting RGB values
constexpr TColor RGBColor(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}
constexpr uint8_t GetRValue(TColor c) {
    return static_cast<uint8_t>(c & 0xFF);
}
constexpr uint8_t GetGValue(TColor c) {
    return static_cast<uint8_t>((c >> 8) & 0xFF);
}
constexpr uint8_t GetBValue(TColor c) {
    return static_cast<uint8_t>((c >> 16) & 0xFF);
}
constexpr bool IsSystemColor(TColor c) {
    return (c & 0xFF000000u) == clSystemColor;
}

// The fixed system colour table (a light desktop scheme), indexed by the low byte
// of a system colour. Indexes past the table give black.
inline constexpr TColor kSysColors[] = {
    0xC8D0D4,  // scroll bar
    0x6B3A00,  // desktop background
    0x6A240A,  // active caption
    0x808080,  // inactive caption
    0xFFFFFF,  // menu
    0xFFFFFF,  // window background
    0x000000,  // window frame
    0x000000,  // menu text
    0x000000,  // window text
    0xFFFFFF,  // caption text
    0xC8D0D4,  // active border
    0xC8D0D4,  // inactive border
    0x808080,  // application workspace
    0x6A240A,  // highlight
    0xFFFFFF,  // highlight text
    0xC8D0D4,  // button face
    0x808080,  // button shadow
    0x808080,  // grey text
    0x000000,  // button text
    0xC8D0D4,  // inactive caption text
    0xFFFFFF,  // button highlight
    0x404040,  // 3D dark shadow
    0xC8D0D4,  // 3D light
    0x000000,  // tooltip text
    0xE1FFFF,  // tooltip background
};
constexpr TColor SysColor(unsigned index) {
    return index < sizeof(kSysColors) / sizeof(kSysColors[0]) ? kSysColors[index] : clBlack;
}

// Resolves system colours to RGB; every other value is returned unchanged
// (clNone, clDefault and flagged values included).
constexpr TColor ColorToRGB(TColor c) {
    return IsSystemColor(c) ? SysColor(c & 0xFF) : c;
}

// The colour as a drawing surface interprets it: system colour resolved, the
// flag byte dropped, result 0x00BBGGRR. (Palette-index values need a palette;
// the raster resolves them itself.)
constexpr TColor ColorToPlainRGB(TColor c) {
    return ColorToRGB(c) & 0xFFFFFF;
}

// The palette-relative form of a colour: resolved to RGB, flag 0x02000000 set.
constexpr TColor PaletteRGB(TColor c) {
    return ColorToRGB(c) | clPaletteRelativeFlag;
}

// 32-bit raster pixels are 0xAARRGGBB words in native byte order (bytes B, G, R, A
// in memory on little-endian machines), alpha 0xFF for every pixel the raster
// writes. These convert between that form and TColor.
constexpr uint32_t ColorToPixel(TColor rgb) {
    return 0xFF000000u | ((rgb & 0xFFu) << 16) | (rgb & 0xFF00u) | ((rgb >> 16) & 0xFFu);
}
constexpr TColor PixelToColor(uint32_t px) {
    return ((px >> 16) & 0xFFu) | (px & 0xFF00u) | ((px & 0xFFu) << 16);
}

}  // namespace vex
