// Colour reduction: histogram palette order, mask coarsening, nearest-colour
// mapping, grey tail, grayscale levels, pass-through and refused requests.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/ColorReduction.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Services.h"

using namespace vex;

namespace {

// A 32-bit bitmap one row high whose pixels are the given colours, left to right.
std::unique_ptr<TBitmap> RowBitmap(const std::vector<TColor>& colors) {
    auto bmp = std::make_unique<TBitmap>(static_cast<int>(colors.size()), 1, pf32bit);
    for (size_t x = 0; x < colors.size(); ++x) bmp->Canvas().SetPixel(static_cast<int>(x), 0, colors[x]);
    return bmp;
}

struct TReduced {
    TBitmap Bitmap;
    std::vector<uint8_t> Bytes;
};

std::unique_ptr<TReduced> Reduce(const TBitmap& bmp, TPixelFormat format, uint8_t method) {
    auto stream = ReduceBitmapToStream(bmp, format, method);
    EXPECT_EQ(stream->Position(), 0);
    auto r = std::make_unique<TReduced>();
    r->Bytes = stream->Data();
    r->Bitmap.LoadFromStream(*stream);
    return r;
}

TColor PaletteColor(const TBitmap& bmp, int i) {
    return bmp.Palette().at(static_cast<size_t>(i)).ToColor();
}

// Records message boxes for the lifetime of the object.
struct TMessageRecorder {
    std::vector<std::string> Texts;
    TMessageBoxHook Previous;
    TMessageRecorder() {
        Previous = SetMessageBoxHook([this](TMsgKind, const std::string& t) { Texts.push_back(t); });
    }
    ~TMessageRecorder() { SetMessageBoxHook(Previous); }
};

}  // namespace

TEST(ColorReduction, HistogramOf300ColoursKeepsThe256MostFrequent) {
    // Colour i (red i mod 256, green i / 256 * 100, blue 7) appears 301 - i times,
    // so the palette order is the order of i and colours 256..299 are left out.
    std::vector<TColor> pixels;
    auto colour = [](int i) { return RGBColor(uint8_t(i % 256), uint8_t(i / 256 * 100), 7); };
    for (int i = 0; i < 300; ++i)
        for (int n = 0; n < 301 - i; ++n) pixels.push_back(colour(i));
    auto bmp = RowBitmap(pixels);
    auto r = Reduce(*bmp, pf8bit, rmHistogram);
    ASSERT_EQ(r->Bitmap.PixelFormat(), pf8bit);
    EXPECT_EQ(LastHistogramStats().CountingPasses, 1);
    EXPECT_EQ(LastHistogramStats().DistinctColors, 300);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(PaletteColor(r->Bitmap, i), colour(i)) << i;
    // Left-out colour 256 + k = (k, 100, 7): every palette entry has green 0, so
    // the nearest is the one with the same red, index k.
    size_t x = 0;
    for (int i = 0; i < 300; ++i) {
        int expected = i < 256 ? i : i - 256;
        ASSERT_EQ(r->Bitmap.PixelIndex(static_cast<int>(x), 0), expected) << "colour " << i;
        x += static_cast<size_t>(301 - i);
    }
}

TEST(ColorReduction, TooManyColoursCoarsenBlueThenRedThenGreen) {
    struct Case {
        const char* name;
        int reds, greens, blues;  // the image holds every combination once
        int passes;
        uint8_t redMask, greenMask, blueMask;
    };
    const Case cases[] = {
        // 30 x 1 x 100 = 3000 colours; dropping blue bit 0 leaves 30 x 50 = 1500.
        {"blue first", 30, 1, 100, 2, 0xFF, 0xFF, 0xFE},
        // 60 x 50 x 1 = 3000; blue has nothing to lose, then red halves: 30 x 50.
        {"then red", 60, 50, 1, 3, 0xFE, 0xFF, 0xFE},
        // 4 x 250 x 3 = 3000; blue 0..2 -> 0,2 (2000 colours).
        {"blue halves three", 4, 250, 3, 2, 0xFF, 0xFF, 0xFE},
        // 2 x 255 x 5 = 2550; blue 0..4 -> 0,2,4 (1530 colours).
        {"just above", 2, 255, 5, 2, 0xFF, 0xFF, 0xFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TColor> pixels;
        for (int r = 0; r < c.reds; ++r)
            for (int g = 0; g < c.greens; ++g)
                for (int b = 0; b < c.blues; ++b) pixels.push_back(RGBColor(uint8_t(r), uint8_t(g), uint8_t(b)));
        auto bmp = RowBitmap(pixels);
        auto r = Reduce(*bmp, pf8bit, rmHistogram);
        const THistogramStats& s = LastHistogramStats();
        EXPECT_EQ(s.CountingPasses, c.passes);
        EXPECT_EQ(s.RedMask, c.redMask);
        EXPECT_EQ(s.GreenMask, c.greenMask);
        EXPECT_EQ(s.BlueMask, c.blueMask);
        EXPECT_LE(s.DistinctColors, 2049);
        // Every palette colour is a masked colour.
        for (int i = 0; i < 256; ++i) {
            TColor p = PaletteColor(r->Bitmap, i);
            EXPECT_EQ(GetRValue(p) & ~c.redMask & 0xFF, 0);
            EXPECT_EQ(GetBValue(p) & ~c.blueMask & 0xFF, 0);
        }
    }
}

TEST(ColorReduction, FewColoursLeaveGreyEntriesAndTiesGoToTheFirstSeen) {
    // Ten colours, each twice; the row is one pixel high so "first seen" is left
    // to right.
    std::vector<TColor> colours;
    for (int i = 0; i < 10; ++i) colours.push_back(RGBColor(uint8_t(200 - i * 10), uint8_t(i), 50));
    std::vector<TColor> pixels = colours;
    pixels.insert(pixels.end(), colours.rbegin(), colours.rend());
    auto bmp = RowBitmap(pixels);
    auto r = Reduce(*bmp, pf8bit, rmHistogram);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(PaletteColor(r->Bitmap, i), colours[size_t(i)]) << i;
    for (int i = 10; i < 256; ++i) EXPECT_EQ(PaletteColor(r->Bitmap, i), RGBColor(128, 128, 128)) << i;
    for (int x = 0; x < 20; ++x) EXPECT_EQ(r->Bitmap.PixelIndex(x, 0), x < 10 ? x : 19 - x);
}

TEST(ColorReduction, NearestColourTiesGoToTheLowerIndex) {
    // 256 colours of count 3 fill the palette in order of appearance:
    // (0,0,0), (0,100,0), (2,0,0), (2,100,0), ... A single pixel of (1,0,0) is
    // equally far from index 0 (0,0,0) and index 2 (2,0,0): index 0 wins.
    std::vector<TColor> pixels;
    for (int i = 0; i < 256; ++i)
        for (int n = 0; n < 3; ++n) pixels.push_back(RGBColor(uint8_t(i / 2 * 2), uint8_t(i % 2 * 100), 0));
    pixels.push_back(RGBColor(1, 0, 0));
    auto bmp = RowBitmap(pixels);
    auto r = Reduce(*bmp, pf8bit, rmHistogram);
    EXPECT_EQ(PaletteColor(r->Bitmap, 0), RGBColor(0, 0, 0));
    EXPECT_EQ(PaletteColor(r->Bitmap, 2), RGBColor(2, 0, 0));
    EXPECT_EQ(r->Bitmap.PixelIndex(static_cast<int>(pixels.size()) - 1, 0), 0);
}

TEST(ColorReduction, GrayscaleLevels) {
    struct Case {
        TColor colour;
        int level;
    };
    const Case cases[] = {
        {RGBColor(255, 0, 0), 76},   // 255 * 77 >> 8
        {RGBColor(0, 255, 0), 149},  // 255 * 150 >> 8
        {RGBColor(0, 0, 255), 28},   // 255 * 29 >> 8
        {RGBColor(255, 255, 255), 255}, {RGBColor(0, 0, 0), 0},
    };
    std::vector<TColor> pixels;
    for (const Case& c : cases) pixels.push_back(c.colour);
    auto bmp = RowBitmap(pixels);
    auto r = Reduce(*bmp, pf8bit, rmGrayScale);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(PaletteColor(r->Bitmap, i), RGBColor(uint8_t(i), uint8_t(i), uint8_t(i)));
    for (size_t x = 0; x < std::size(cases); ++x)
        EXPECT_EQ(r->Bitmap.PixelIndex(static_cast<int>(x), 0), cases[x].level) << x;
}

TEST(ColorReduction, EightBitBitmapIsSavedUnchangedUnlessGrayscale) {
    TBitmap bmp(3, 2, pf8bit);
    TPalette pal(256);
    pal[1] = TPaletteEntry{255, 0, 0};
    pal[2] = TPaletteEntry{0, 0, 255};
    bmp.SetPalette(pal);
    bmp.ScanLine(0)[0] = 1;
    bmp.ScanLine(1)[2] = 2;
    TMemoryStream own;
    bmp.SaveToStream(own);
    auto same = Reduce(bmp, pf8bit, rmHistogram);
    EXPECT_EQ(same->Bytes, own.Data());
    auto grey = Reduce(bmp, pf8bit, rmGrayScale);
    EXPECT_EQ(grey->Bitmap.PixelIndex(0, 0), 76);
    EXPECT_EQ(grey->Bitmap.PixelIndex(2, 1), 28);
    EXPECT_EQ(grey->Bitmap.PixelIndex(1, 0), 0);
}

TEST(ColorReduction, OneAndFourBitTargetsConvertThroughThePalette) {
    auto bmp = RowBitmap({clBlack, clWhite, clRed, clWhite});
    auto mono = Reduce(*bmp, pf1bit, rmHistogram);
    EXPECT_EQ(mono->Bitmap.PixelFormat(), pf1bit);
    EXPECT_EQ(mono->Bitmap.PixelColor(1, 0), clWhite);
    auto sixteen = Reduce(*bmp, pf4bit, rmHistogram);
    EXPECT_EQ(sixteen->Bitmap.PixelFormat(), pf4bit);
    EXPECT_EQ(sixteen->Bitmap.PixelColor(2, 0), clRed);
}

TEST(ColorReduction, RefusedRequests) {
    TBitmap empty;
    EXPECT_THROW(ReduceBitmapToStream(empty, pf8bit, rmHistogram), EInvalidGraphic);

    auto bmp = RowBitmap({clRed});
    struct Case {
        TPixelFormat format;
        uint8_t method;
    };
    const Case refused[] = {
        {pf16bit, rmHistogram}, {pf15bit, rmHistogram}, {pf8bit, rmQuantize}, {pf8bit, rmTrunc666}, {pf8bit, rmTripel}};
    for (const Case& c : refused) {
        TMessageRecorder rec;
        EXPECT_THROW(ReduceBitmapToStream(*bmp, c.format, c.method), EAbort);
        EXPECT_EQ(rec.Texts, std::vector<std::string>{"Function not yet implemented"});
    }
    EXPECT_EQ(DefaultReduction, rmHistogram);
}
