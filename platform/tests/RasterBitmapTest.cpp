// Bitmaps: BMP input (including hostile input) and output, pixel layout, pixel
// formats, colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/Bitmap.h"
#include "platform/Color.h"
#include "platform/Exceptions.h"
#include "platform/PixelArena.h"
#include "platform/Stream.h"

using namespace vex;

namespace {

void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Fields of a BMP file image with a 40-byte information header; the builder
// writes exactly these values, valid or not.
struct BmpSpec {
    int32_t Width = 2;
    int32_t Height = 2;
    uint16_t Bits = 8;
    uint32_t Compression = 0;
    uint32_t ClrUsed = 0;
    uint32_t HeaderSize = 40;
    int64_t OffBits = -1;     // -1: right after the colour table
    int Colors = -1;          // colour table entries written; -1: 2^Bits (0 above 8 bits)
    int64_t PixelBytes = -1;  // -1: stride * |height|
};

std::vector<uint8_t> BuildBmp(const BmpSpec& s) {
    const int colors = s.Colors >= 0 ? s.Colors : (s.Bits <= 8 ? 1 << s.Bits : 0);
    const uint32_t stride = ((static_cast<uint32_t>(s.Width > 0 ? s.Width : 0) * s.Bits + 31) / 32) * 4;
    const int64_t absH = s.Height < 0 ? -static_cast<int64_t>(s.Height) : s.Height;
    const int64_t pixelBytes = s.PixelBytes >= 0 ? s.PixelBytes : stride * absH;
    const uint32_t off =
        s.OffBits >= 0 ? static_cast<uint32_t>(s.OffBits) : static_cast<uint32_t>(14 + s.HeaderSize + colors * 4);
    std::vector<uint8_t> v;
    v.push_back('B');  // type "BM"
    v.push_back('M');
    Put32(v, static_cast<uint32_t>(off + pixelBytes));  // file size
    Put32(v, 0);                                        // reserved
    Put32(v, off);                                      // pixel offset
    Put32(v, s.HeaderSize);                             // header size
    Put32(v, static_cast<uint32_t>(s.Width));           // width
    Put32(v, static_cast<uint32_t>(s.Height));          // height (negative: top-down)
    Put16(v, 1);                                        // planes
    Put16(v, s.Bits);                                   // bits per pixel
    Put32(v, s.Compression);                            // compression
    Put32(v, static_cast<uint32_t>(pixelBytes));        // image size
    Put32(v, 0);                                        // horizontal resolution
    Put32(v, 0);                                        // vertical resolution
    Put32(v, s.ClrUsed);                                // colours used
    Put32(v, 0);                                        // colours important
    v.resize(14 + s.HeaderSize, 0);
    for (int i = 0; i < colors; ++i) {  // colour i = (r=i, g=2i, b=3i)
        v.push_back(static_cast<uint8_t>(3 * i));
        v.push_back(static_cast<uint8_t>(2 * i));
        v.push_back(static_cast<uint8_t>(i));
        v.push_back(0);
    }
    if (off <= 1 << 20) v.resize(off, 0);  // absurd offsets are written, not padded to
    for (int64_t i = 0; i < pixelBytes; ++i) v.push_back(static_cast<uint8_t>(i * 7 + 1));
    return v;
}

}  // namespace

TEST(RasterColor, SystemColoursResolveThroughTheTable) {
    EXPECT_EQ(ColorToRGB(clWindow), clWhite);
    EXPECT_EQ(ColorToRGB(clWindowText), clBlack);
    EXPECT_EQ(ColorToRGB(clBtnFace), SysColor(15));
    EXPECT_EQ(ColorToRGB(0x800000FF), clBlack);  // past the table
    EXPECT_EQ(ColorToRGB(clFuchsia), clFuchsia);
    EXPECT_EQ(ColorToRGB(clNone), clNone);  // special values are not colours to resolve
    EXPECT_EQ(ColorToRGB(clDefault), clDefault);
    EXPECT_EQ(ColorToPlainRGB(0x02123456), 0x123456u);
    EXPECT_EQ(PaletteRGB(clWindow), 0x02FFFFFFu);
    EXPECT_EQ(RGBColor(1, 2, 3), 0x030201u);
    EXPECT_EQ(GetRValue(0x030201), 1);
    EXPECT_EQ(GetGValue(0x030201), 2);
    EXPECT_EQ(GetBValue(0x030201), 3);
    EXPECT_EQ(ColorToPixel(RGBColor(1, 2, 3)), 0xFF010203u);
    EXPECT_EQ(PixelToColor(0xFF010203u), RGBColor(1, 2, 3));
}

TEST(RasterBitmap, TrueColourLayoutIsWrappableAsRgb32) {
    TBitmap b(3, 2);
    EXPECT_EQ(b.PixelFormat(), pf32bit);
    EXPECT_EQ(b.Stride(), 12);
    EXPECT_FALSE(b.BottomUp());
    EXPECT_EQ(b.PixelColor(2, 1), clBlack);
    b.Canvas().SetPixel(1, 1, RGBColor(0x11, 0x22, 0x33));
    // Row 1 starts one stride after row 0; bytes B, G, R, A on little-endian.
    EXPECT_EQ(b.ScanLine(1), b.Bits() + 12);
    const uint32_t px = reinterpret_cast<const uint32_t*>(b.ScanLine(1))[1];
    EXPECT_EQ(px, 0xFF112233u);
    uint8_t bytes[4];
    std::memcpy(bytes, &px, 4);
    if (bytes[0] == 0x33) {  // little-endian
        EXPECT_EQ(b.ScanLine(1)[4], 0x33);
        EXPECT_EQ(b.ScanLine(1)[7], 0xFF);
    }
    EXPECT_EQ(b.Canvas().Pixel(1, 1), RGBColor(0x11, 0x22, 0x33));
    EXPECT_EQ(b.Canvas().Pixel(3, 0), clNone);
    EXPECT_EQ(b.ScanLine(2), nullptr);
}

TEST(RasterBitmap, LoadsHandBuiltEightBitBmpBottomUp) {
    // 3 x 2 pixels, 8 bits, two colours used.
    // clang-format off
    const std::vector<uint8_t> bmp = {
        'B', 'M',               // type
        0x46, 0, 0, 0,          // file size 70
        0, 0, 0, 0,             // reserved
        0x3E, 0, 0, 0,          // pixel offset 62 = 14 + 40 + 2 * 4
        40, 0, 0, 0,            // header size
        3, 0, 0, 0,             // width 3
        2, 0, 0, 0,             // height 2 (bottom-up)
        1, 0,                   // planes
        8, 0,                   // bits per pixel
        0, 0, 0, 0,             // no compression
        8, 0, 0, 0,             // image size: stride 4 * 2 rows
        0, 0, 0, 0, 0, 0, 0, 0, // resolution
        2, 0, 0, 0,             // colours used: 2
        0, 0, 0, 0,             // colours important
        0x00, 0x00, 0xFF, 0,    // colour 0: red (B, G, R, reserved)
        0xFF, 0x00, 0x00, 0,    // colour 1: blue
        1, 0, 1, 0xEE,          // bottom row: blue, red, blue, padding
        0, 1, 0, 0xEE,          // top row: red, blue, red, padding
    };
    // clang-format on
    TBitmap b;
    int changes = 0;
    b.OnChange = [&](TObject*) { ++changes; };
    TMemoryStream ms(bmp);
    b.LoadFromStream(ms);
    EXPECT_EQ(ms.Position(), 70);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Height(), 2);
    EXPECT_EQ(b.PixelFormat(), pf8bit);
    EXPECT_TRUE(b.BottomUp());
    EXPECT_EQ(b.Stride(), 4);
    ASSERT_EQ(b.Palette().size(), 2u);
    EXPECT_EQ(b.Palette()[0].ToColor(), clRed);
    ASSERT_NE(b.ActivePalette(), nullptr);
    EXPECT_EQ(b.PixelIndex(0, 0), 0);
    EXPECT_EQ(b.PixelIndex(1, 0), 1);
    EXPECT_EQ(b.PixelIndex(0, 1), 1);
    EXPECT_EQ(b.PixelColor(0, 0), clRed);
    EXPECT_EQ(b.PixelColor(0, 1), clBlue);
    EXPECT_EQ(b.Bits()[0], 1);  // storage starts with the bottom row
    EXPECT_FALSE(b.Monochrome());
}

TEST(RasterBitmap, AdoptsTheBmpBufferWithoutCopyingPixels) {
    BmpSpec s;
    s.Width = 354;
    s.Height = 154;
    std::vector<uint8_t> bmp = BuildBmp(s);
    const uint8_t* pixels = bmp.data() + 1078;
    TBitmap b;
    b.LoadFromBmpBytes(std::move(bmp));
    EXPECT_EQ(b.Stride(), 356);
    EXPECT_EQ(b.Bits(), pixels);
    EXPECT_EQ(b.PixelIndex(0, 153), 1);  // first stored byte: bottom-left
    EXPECT_EQ(b.Palette().size(), 256u);
    // Saving writes the same layout: offset 1078, same pixel bytes.
    TMemoryStream out;
    b.SaveToStream(out);
    ASSERT_EQ(out.Size(), 1078 + 356 * 154);
    EXPECT_EQ(out.Data()[10], 0x36);  // 1078 = 0x436
    EXPECT_EQ(out.Data()[11], 0x04);
    EXPECT_EQ(0, std::memcmp(out.Data().data() + 1078, b.Bits(), 356 * 154));
}

TEST(RasterBitmap, LoadsOtherDepthsAndLayouts) {
    struct Case {
        const char* name;
        BmpSpec spec;
        TPixelFormat format;
    };
    BmpSpec one;
    one.Width = 9;  // 9 bits per row: two bytes + padding
    one.Bits = 1;
    BmpSpec four;
    four.Width = 3;
    four.Bits = 4;
    BmpSpec top;
    top.Height = -2;  // rows stored top-down
    BmpSpec truecolor;
    truecolor.Bits = 24;
    BmpSpec few;
    few.Bits = 8;
    few.ClrUsed = 5;  // short colour table
    BmpSpec zero;
    zero.Width = 0;  // no pixels at all
    // Zero-width rows copied one by one (top-down or true-colour): rows of no
    // bytes into a bitmap without storage.
    BmpSpec zeroTop;
    zeroTop.Width = 0;
    zeroTop.Height = -9;
    BmpSpec zeroTrue;
    zeroTrue.Width = 0;
    zeroTrue.Height = 3;
    zeroTrue.Bits = 24;
    const Case cases[] = {{"1-bit", one, pf1bit},
                          {"4-bit", four, pf4bit},
                          {"top-down", top, pf8bit},
                          {"24-bit", truecolor, pf32bit},
                          {"5 colours", few, pf8bit},
                          {"width 0", zero, pf8bit},
                          {"width 0, top-down", zeroTop, pf8bit},
                          {"width 0, 24-bit", zeroTrue, pf32bit}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bmp = BuildBmp(c.spec);
        TBitmap b;
        b.LoadFromBmpBytes(bmp.data(), bmp.size());
        EXPECT_EQ(b.Width(), c.spec.Width);
        EXPECT_EQ(b.Height(), std::abs(c.spec.Height));
        EXPECT_EQ(b.PixelFormat(), c.format);
    }
    // Pixel values of the interesting layouts.
    {
        std::vector<uint8_t> bmp = BuildBmp(one);  // rows bytes: 0x01,0x08,.. bottom row first
        TBitmap b;
        b.LoadFromBmpBytes(bmp.data(), bmp.size());
        EXPECT_TRUE(b.Monochrome());
        // Bottom row (y = 1) first byte 0x01: pixel 7 set, pixels 0..6 clear.
        EXPECT_EQ(b.PixelIndex(7, 1), 1);
        EXPECT_EQ(b.PixelIndex(6, 1), 0);
        // Second byte 0x08: pixel 8 is its top bit: 0.
        EXPECT_EQ(b.PixelIndex(8, 1), 0);
    }
    {
        std::vector<uint8_t> bmp = BuildBmp(four);  // first byte 0x01: pixel 0 = 0, pixel 1 = 1
        TBitmap b;
        b.LoadFromBmpBytes(bmp.data(), bmp.size());
        EXPECT_EQ(b.PixelIndex(0, 1), 0);
        EXPECT_EQ(b.PixelIndex(1, 1), 1);
        EXPECT_EQ(b.PixelColor(1, 1), RGBColor(1, 2, 3));
    }
    {
        std::vector<uint8_t> bmp = BuildBmp(top);  // first stored row is the top row
        TBitmap b;
        b.LoadFromBmpBytes(bmp.data(), bmp.size());
        EXPECT_EQ(b.PixelIndex(0, 0), 1);
        EXPECT_EQ(b.PixelIndex(0, 1), 1 + 4 * 7);
    }
    {
        std::vector<uint8_t> bmp = BuildBmp(truecolor);  // bottom row bytes 1, 8, 15 = B, G, R
        TBitmap b;
        b.LoadFromBmpBytes(bmp.data(), bmp.size());
        EXPECT_EQ(b.PixelColor(0, 1), RGBColor(15, 8, 1));
    }
}

TEST(RasterBitmap, CoreHeaderBmpLoads) {
    // 2 x 1 pixels, 1 bit, 12-byte core header with 3-byte colour entries.
    // clang-format off
    const std::vector<uint8_t> bmp = {
        'B', 'M', 36, 0, 0, 0,   // type, file size 36
        0, 0, 0, 0,              // reserved
        32, 0, 0, 0,             // pixel offset 14 + 12 + 2 * 3
        12, 0, 0, 0,             // core header size
        2, 0, 1, 0,              // width 2, height 1 (16-bit fields)
        1, 0, 1, 0,              // planes 1, bits 1
        0x00, 0xFF, 0x00,        // colour 0: green (B, G, R)
        0xFF, 0xFF, 0xFF,        // colour 1: white
        0x40, 0, 0, 0,           // pixels: 0, 1, padding
    };
    // clang-format on
    TBitmap b;
    b.LoadFromBmpBytes(bmp.data(), bmp.size());
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.PixelColor(0, 0), clLime);
    EXPECT_EQ(b.PixelColor(1, 0), clWhite);
}

TEST(RasterBitmap, HostileBmpInputIsRefusedAndLeavesTheBitmapAlone) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    auto with = [](auto edit) {
        BmpSpec s;
        edit(s);
        return BuildBmp(s);
    };
    std::vector<uint8_t> badMagic = BuildBmp({});
    badMagic[0] = 'X';
    std::vector<uint8_t> truncated = BuildBmp({});
    truncated.pop_back();
    const Case cases[] = {
        {"too short", {'B', 'M', 1, 2}},
        {"bad magic", badMagic},
        {"header size 20", with([](BmpSpec& s) { s.HeaderSize = 20; })},
        {"header size 200", with([](BmpSpec& s) { s.HeaderSize = 200; })},
        {"negative width", with([](BmpSpec& s) { s.Width = -5; })},
        {"width above the limit", with([](BmpSpec& s) {
             s.Width = 70000;
             s.Height = 1;
             s.PixelBytes = 0;
         })},
        {"area above the limit", with([](BmpSpec& s) {
             s.Width = 60000;
             s.Height = 60000;
             s.PixelBytes = 0;
         })},
        {"height INT_MIN", with([](BmpSpec& s) {
             s.Height = INT32_MIN;
             s.PixelBytes = 0;
         })},
        {"2 bits per pixel", with([](BmpSpec& s) { s.Bits = 2; })},
        {"16 bits per pixel", with([](BmpSpec& s) { s.Bits = 16; })},
        {"run-length compression", with([](BmpSpec& s) { s.Compression = 1; })},
        {"bit fields on 8 bits", with([](BmpSpec& s) { s.Compression = 3; })},
        {"bit fields, 44-byte header, file ends there", with([](BmpSpec& s) {
             s.Bits = 32;
             s.Compression = 3;
             s.HeaderSize = 44;
             s.Width = 0;
             s.OffBits = 58;
         })},
        {"bit fields, other channel order", with([](BmpSpec& s) {
             s.Bits = 32;
             s.Compression = 3;
             s.HeaderSize = 56;
         })},
        {"colour table missing", with([](BmpSpec& s) {
             s.Colors = 0;
             s.OffBits = 54;
             s.PixelBytes = 0;
         })},
        {"pixels truncated", truncated},
        {"offset inside the header", with([](BmpSpec& s) { s.OffBits = 20; })},
        {"offset past the end", with([](BmpSpec& s) {
             s.OffBits = 0x7FFFFFF0;
             s.PixelBytes = 0;
         })},
        {"huge pixel claim, tiny file", with([](BmpSpec& s) {
             s.Width = 8000;
             s.Height = 8000;
             s.PixelBytes = 4;
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap b(2, 2, pf8bit);
        b.Canvas().SetPixel(1, 1, clWhite);
        TMemoryStream ms(c.bytes);
        EXPECT_THROW(b.LoadFromStream(ms), EInvalidGraphic);
        EXPECT_THROW(b.LoadFromBmpBytes(c.bytes.data(), c.bytes.size()), EInvalidGraphic);
        EXPECT_EQ(b.Width(), 2);
        EXPECT_EQ(b.PixelFormat(), pf8bit);
        EXPECT_EQ(b.PixelColor(1, 1), clWhite);
        EXPECT_LT(b.StorageBytes(), 4096u);
    }
    // A huge colour count is clamped to the depth, not trusted.
    std::vector<uint8_t> many = with([](BmpSpec& s) { s.ClrUsed = 0xFFFFFFFF; });
    TBitmap b;
    b.LoadFromBmpBytes(many.data(), many.size());
    EXPECT_EQ(b.Palette().size(), 256u);
}

TEST(RasterBitmap, SaveAndLoadRoundTripEveryDepth) {
    for (TPixelFormat f : {pf1bit, pf4bit, pf8bit, pf24bit, pf32bit}) {
        SCOPED_TRACE(static_cast<int>(f));
        TBitmap b(13, 5, f);
        b.SetTransparent(true);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x) b.Canvas().SetPixel(x, y, (x + y) % 2 ? clWhite : clBlack);
        TMemoryStream ms;
        b.SaveToStream(ms);
        ms.SetPosition(0);
        TBitmap c;
        c.LoadFromStream(ms);
        EXPECT_EQ(c.Width(), 13);
        EXPECT_EQ(c.Height(), 5);
        EXPECT_EQ(c.PixelFormat(), f == pf24bit ? pf32bit : f);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x) ASSERT_EQ(c.PixelColor(x, y), b.PixelColor(x, y)) << x << "," << y;
    }
    // An empty bitmap writes nothing and loads from nothing.
    TBitmap empty;
    TMemoryStream ms;
    empty.SaveToStream(ms);
    EXPECT_EQ(ms.Size(), 0);
    TBitmap e(4, 4);
    e.LoadFromStream(ms);
    EXPECT_TRUE(e.Empty());
}

TEST(RasterBitmap, PixelFormatChanges) {
    // 8 bits -> 32 bits keeps colours.
    TBitmap b(4, 1, pf8bit);
    b.SetPalette({{10, 20, 30}, {200, 100, 50}});
    b.Canvas().SetPixel(1, 0, RGBColor(200, 100, 50));
    EXPECT_EQ(b.PixelIndex(1, 0), 1);
    b.SetPixelFormat(pf32bit);
    EXPECT_EQ(b.PixelColor(0, 0), RGBColor(10, 20, 30));
    EXPECT_EQ(b.PixelColor(1, 0), RGBColor(200, 100, 50));
    EXPECT_EQ(b.ActivePalette(), nullptr);
    // 32 bits -> 8 bits maps to the nearest colour of the kept palette.
    b.Canvas().SetPixel(2, 0, RGBColor(190, 110, 40));
    b.SetPixelFormat(pf8bit);
    EXPECT_EQ(b.PixelIndex(2, 0), 1);
    // 1 bit -> 8 bits keeps indexes.
    TBitmap m(3, 1, pf1bit);
    m.SetPalette({{255, 0, 0}, {0, 0, 255}});
    m.Canvas().SetPixel(2, 0, clBlue);
    m.SetPixelFormat(pf8bit);
    EXPECT_EQ(m.PixelIndex(2, 0), 1);
    EXPECT_EQ(m.PixelColor(0, 0), clRed);
    // Monochrome maps to black and white.
    TBitmap c(2, 1);
    c.Canvas().SetPixel(0, 0, RGBColor(250, 250, 240));
    c.SetMonochrome(true);
    EXPECT_TRUE(c.Monochrome());
    EXPECT_EQ(c.PixelColor(0, 0), clWhite);
    EXPECT_EQ(c.PixelColor(1, 0), clBlack);
    EXPECT_THROW(c.SetPixelFormat(pf16bit), EInvalidGraphicOperation);
    // Narrowing with a table too big for the new depth takes that depth's default table.
    TBitmap wide(2, 1, pf8bit);
    wide.Canvas().SetPixel(1, 0, clWhite);
    wide.SetPixelFormat(pf1bit);
    EXPECT_EQ(wide.Palette().size(), 2u);
    EXPECT_EQ(wide.PixelColor(0, 0), clBlack);
    EXPECT_EQ(wide.PixelColor(1, 0), clWhite);
}

TEST(RasterBitmap, ResizeKeepsTopLeftContentAndRefusesHugeSizes) {
    for (TPixelFormat f : {pf1bit, pf4bit, pf8bit, pf32bit}) {
        SCOPED_TRACE(static_cast<int>(f));
        TBitmap b(5, 3, f);
        b.Canvas().SetPixel(4, 0, clWhite);
        b.Canvas().SetPixel(0, 2, clWhite);
        b.SetSize(7, 4);
        EXPECT_EQ(b.PixelColor(4, 0), clWhite);
        EXPECT_EQ(b.PixelColor(0, 2), clWhite);
        EXPECT_EQ(b.PixelColor(6, 3), clBlack);
        b.SetWidth(2);
        EXPECT_EQ(b.Width(), 2);
        EXPECT_EQ(b.PixelColor(0, 2), clWhite);
    }
    TBitmap b(1, 1);
    EXPECT_THROW(b.SetSize(65535, 65535), EOutOfResources);
    EXPECT_EQ(b.Width(), 1);
    EXPECT_EQ(b.Height(), 1);
}

TEST(RasterBitmap, TransparentColourDefaultsToTheBottomLeftPixel) {
    TBitmap b(2, 2);
    EXPECT_EQ(b.TransparentColorValue(), clDefault);
    b.Canvas().SetPixel(0, 1, clLime);
    EXPECT_EQ(b.TransparentColor(), clLime);
    b.SetTransparentColor(clRed);
    EXPECT_EQ(b.TransparentColor(), clRed);
    TBitmap empty;
    EXPECT_EQ(empty.TransparentColor(), clNone);
}

// Every keyed draw resolves its key colour through ResolveKeyColor.
TEST(RasterBitmap, KeyColourResolution) {
    TBitmap b(2, 2, pf8bit);
    b.SetPalette({{0, 0, 0}, {0, 255, 0}});
    b.Canvas().SetPixel(0, 1, clLime);  // bottom-left: palette entry 1
    const TBitmap empty;
    struct Case {
        const TBitmap* bitmap;
        TColor key;
        TColor expected;
        const char* what;
    };
    const Case cases[] = {
        {&b, clNone, clNone, "no key"},
        {&b, clDefault, clLime, "default: the bottom-left pixel"},
        {&empty, clDefault, clNone, "default of an empty bitmap: no key"},
        {&b, clWindow, 0xFFFFFF, "system colour resolved"},
        {&b, PaletteRGB(clFuchsia), clFuchsia, "palette-relative flag dropped"},
        {&b, RGBColor(1, 2, 3), RGBColor(1, 2, 3), "plain colour"},
    };
    for (const Case& c : cases) EXPECT_EQ(ResolveKeyColor(*c.bitmap, c.key), c.expected) << c.what;
}

TEST(RasterBitmap, CopyFromCopiesEverythingAndClears) {
    TBitmap a(3, 2, pf4bit);
    a.SetPalette({{1, 2, 3}, {4, 5, 6}});
    a.Canvas().SetPixel(2, 1, RGBColor(4, 5, 6));
    a.SetTransparent(true);
    a.SetTransparentColor(RGBColor(1, 2, 3));
    TBitmap b;
    int changes = 0;
    b.OnChange = [&](TObject*) { ++changes; };
    b.CopyFrom(&a);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(b.PixelFormat(), pf4bit);
    EXPECT_EQ(b.Palette(), a.Palette());
    EXPECT_EQ(b.PixelIndex(2, 1), 1);
    EXPECT_TRUE(b.Transparent());
    EXPECT_EQ(b.TransparentColor(), RGBColor(1, 2, 3));
    EXPECT_TRUE(b.SameData(&a));
    b.Canvas().SetPixel(0, 0, RGBColor(4, 5, 6));
    EXPECT_FALSE(b.SameData(&a));
    EXPECT_EQ(a.PixelIndex(0, 0), 0);  // the copy is independent
    b.CopyFrom(nullptr);
    EXPECT_TRUE(b.Empty());
    EXPECT_FALSE(b.HandleAllocated());
}

TEST(RasterBitmap, ClipboardExportAndImportUseBmpImages) {
    TBitmap a(2, 2, pf8bit);
    a.Canvas().SetPixel(1, 0, clWhite);
    TClipboardFormat f = 0;
    std::vector<uint8_t> data;
    TPalette pal;
    a.CopyToClipboard(f, data, pal);
    EXPECT_EQ(f, CF_BITMAP);
    EXPECT_EQ(pal, a.Palette());
    TBitmap b;
    b.PasteFromClipboard(f, data, &pal);
    EXPECT_EQ(b.PixelColor(1, 0), clWhite);
    EXPECT_THROW(b.PasteFromClipboard(0xC123, data, nullptr), EInvalidGraphic);
}

// A bitmap set up for a decoder: size, depth, palette and storage as asked, the
// storage zeroed unless the caller takes over, and every later change of the
// pixels (resizing, conversion, copying, loading) leaves the set-up storage
// behind instead of reading or keeping it.
TEST(RasterBitmap, SetupPalettizedForADecoder) {
    const TPalette palette = {{1, 2, 3}, {4, 5, 6}};
    for (bool zeroFill : {true, false}) {
        TBitmap b;
        uint8_t* pixels = b.SetupPalettized(5, 3, pf8bit, palette, zeroFill);
        EXPECT_EQ(pixels, b.Bits());
        EXPECT_EQ(b.PixelFormat(), pf8bit);
        EXPECT_EQ(b.Stride(), 8);
        EXPECT_EQ(b.Palette(), palette);
        EXPECT_GE(b.StorageBytes(), 24u);
        if (zeroFill) {
            EXPECT_EQ(std::count(pixels, pixels + 24, 0), 24);
        }
        std::memset(pixels, 1, 24);  // bottom row first
        pixels[0] = 0;
        EXPECT_EQ(b.PixelIndex(0, 2), 0);
        EXPECT_EQ(b.PixelIndex(4, 0), 1);
        EXPECT_EQ(b.ScanLine(2), pixels);

        b.SetSize(6, 3);  // keeps the top-left content, new pixels 0
        EXPECT_EQ(b.PixelIndex(0, 2), 0);
        EXPECT_EQ(b.PixelIndex(4, 2), 1);
        EXPECT_EQ(b.PixelIndex(5, 2), 0);
        TBitmap copy;
        copy.CopyFrom(&b);
        EXPECT_EQ(copy.PixelIndex(4, 2), 1);
        b.SetPixelFormat(pf32bit);
        EXPECT_EQ(b.PixelColor(4, 2), RGBColor(4, 5, 6));
        EXPECT_EQ(b.PixelColor(0, 2), RGBColor(1, 2, 3));

        b.SetupPalettized(2, 2, pf4bit, palette, zeroFill);
        BmpSpec s;
        std::vector<uint8_t> bmp = BuildBmp(s);
        const uint8_t* adopted = bmp.data() + 1078;
        b.LoadFromBmpBytes(std::move(bmp));
        EXPECT_EQ(b.Bits(), adopted);
        b.SetupPalettized(2, 2, pf1bit, palette, zeroFill);
        b.CopyFrom(nullptr);
        EXPECT_TRUE(b.IsEmpty());
        EXPECT_EQ(b.StorageBytes(), 0u);
    }
    TBitmap b;
    EXPECT_THROW(b.SetupPalettized(2, 2, pf32bit, palette), EInvalidGraphicOperation);
    EXPECT_THROW(b.SetupPalettized(kMaxBitmapDimension + 1, 1, pf8bit, palette, false), EOutOfResources);
    EXPECT_TRUE(b.IsEmpty());
}

// Bitmaps set up from a pixel arena take its pieces (aligned, one after the
// other) while it has room and their own storage after; a piece stays usable
// after the arena itself is gone, and small arenas are not made at all.
TEST(RasterBitmap, SetupPalettizedFromAnArena) {
    EXPECT_EQ(TPixelArena::Create(TPixelArena::MinBytes - 1), nullptr);
    std::shared_ptr<TPixelArena> arena = TPixelArena::Create(TPixelArena::MinBytes);
    ASSERT_NE(arena, nullptr);
    const uint8_t* begin = nullptr;
    std::vector<std::unique_ptr<TBitmap>> bitmaps;
    // Half the arena less a row each, at 8 bits: two fit, the third does not.
    const int width = 4096, height = static_cast<int>(TPixelArena::MinBytes / 2 / 4096) - 1;
    const size_t bytes = size_t{4096} * static_cast<size_t>(height);
    for (int i = 0; i < 3; ++i) {
        bitmaps.push_back(std::make_unique<TBitmap>());
        uint8_t* pixels = bitmaps.back()->SetupPalettized(width, height, pf8bit, {{1, 2, 3}}, false, arena.get());
        if (i < 2) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(pixels) % 64, 0u);
        }
        std::memset(pixels, i + 1, bytes);
        if (i == 0) begin = pixels;
        if (i == 1) {
            EXPECT_EQ(pixels, begin + bytes);
        }
        if (i == 2) {
            EXPECT_TRUE(pixels < begin || pixels >= begin + arena->Size());
        }
    }
    arena.reset();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bitmaps[i]->PixelIndex(width - 1, height - 1), i + 1);
        EXPECT_EQ(bitmaps[i]->PixelIndex(0, 0), i + 1);
    }
    // Replacing the pixels lets the piece go; the bitmap works on as before.
    bitmaps[0]->SetSize(3, 3);
    EXPECT_EQ(bitmaps[0]->PixelIndex(2, 2), 1);
}
