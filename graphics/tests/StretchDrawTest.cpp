// Keyed stretch drawing: defaults of the rectangles, key colour choice (given,
// bottom-left pixel, monochrome white, none), keyed pixels leaving the destination
// alone, and locks and change handlers restored on every path.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "graphics/StretchDraw.h"
#include "platform/Bitmap.h"
#include "platform/Color.h"

using namespace vex;

namespace {

constexpr TColor kBack = RGBColor(10, 20, 30);  // destination background

// One character per destination pixel: 'b' background, 'R', 'G', 'W', 'K' (black),
// 'F' (fuchsia), '?' anything else.
std::string Row(const TBitmap& b, int y) {
    std::string s;
    for (int x = 0; x < b.Width(); ++x) {
        const TColor c = b.PixelColor(x, y);
        s += c == kBack       ? 'b'
             : c == clRed     ? 'R'
             : c == clLime    ? 'G'
             : c == clWhite   ? 'W'
             : c == clBlack   ? 'K'
             : c == clFuchsia ? 'F'
                              : '?';
    }
    return s;
}

void FillBack(TBitmap& b) {
    b.Canvas().Brush.Color = kBack;
    b.Canvas().FillRect(Rect(0, 0, b.Width(), b.Height()));
}

// An 8-bit source with the palette fuchsia, red, lime, and a second fuchsia entry
// (index 3) that must be keyed like index 0.
void MakeSource(TBitmap& src, const std::vector<int>& top, const std::vector<int>& bottom) {
    src.SetPixelFormat(pf8bit);
    src.SetPalette({{255, 0, 255}, {255, 0, 0}, {0, 255, 0}, {255, 0, 255}});
    src.SetSize(static_cast<int>(top.size()), 2);
    for (size_t x = 0; x < top.size(); ++x) {
        src.Canvas().SetPixel(static_cast<int>(x), 0, clPaletteIndexFlag | static_cast<TColor>(top[x]));
        src.Canvas().SetPixel(static_cast<int>(x), 1, clPaletteIndexFlag | static_cast<TColor>(bottom[x]));
    }
}

}  // namespace

TEST(StretchDraw, ToPaletteRgbResolvesAndFlags) {
    EXPECT_EQ(ToPaletteRGB(clWindow), 0x02FFFFFFu);
    EXPECT_EQ(ToPaletteRGB(0x123456), 0x02123456u);
    EXPECT_EQ(ToPaletteRGB(0x02123456), 0x02123456u);
}

TEST(StretchDraw, KeyColourCasesOnAHalfKeyedSource) {
    // Source 4 x 2: left half key (fuchsia, indexes 0 and 3), right half red/lime.
    //   top:    F F R G
    //   bottom: F F G R      (bottom-left is fuchsia)
    struct Case {
        const char* name;
        TColor key;
        const char* top;
        const char* bottom;
    };
    const Case cases[] = {
        {"given key colour", clFuchsia, "bbRG", "bbGR"},
        {"palette-relative key", PaletteRGB(clFuchsia), "bbRG", "bbGR"},
        {"default: bottom-left pixel", clDefault, "bbRG", "bbGR"},
        {"key red instead", clRed, "FFbG", "FFGb"},
        {"key absent from the source", clWhite, "FFRG", "FFGR"},
        {"no key: plain copy", clNone, "FFRG", "FFGR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap src;
        MakeSource(src, {0, 3, 1, 2}, {3, 0, 2, 1});
        TBitmap dst(4, 2);
        FillBack(dst);
        StretchDrawKeyed(dst.Canvas(), src, c.key, 0, 0, 4, 2, 0, 0, 4, 2);
        EXPECT_EQ(Row(dst, 0), c.top);
        EXPECT_EQ(Row(dst, 1), c.bottom);
    }
}

TEST(StretchDraw, DefaultRectanglesAndStretching) {
    TBitmap src;
    MakeSource(src, {1, 0, 2, 0}, {2, 2, 1, 1});
    struct Case {
        const char* name;
        int dx, dy, dw, dh, sx, sy, sw, sh;
        const char* top;
        const char* bottom;
    };
    const Case cases[] = {
        {"zero destination size: own size", 1, 0, 0, 0, 0, 0, 4, 2, "bRbGb...", "bGGRR..."},
        {"zero source width: whole bitmap", 0, 0, 4, 2, 2, 1, 0, 5, "RbGb....", "GGRR...."},
        {"halved: even columns kept", 0, 0, 2, 1, 0, 0, 4, 2, "RG......", "bbbbbbbb"},
        {"doubled: columns repeated", 0, 0, 8, 2, 0, 0, 4, 2, "RRbbGGbb", "GGGGRRRR"},
        {"part of the source", 0, 0, 4, 2, 2, 0, 2, 2, "GGbb....", "RRRR...."},
        {"clipped by the destination", -2, 0, 4, 2, 0, 0, 4, 2, "Gb......", "RR......"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap dst(8, 2);
        FillBack(dst);
        StretchDrawKeyed(dst.Canvas(), src, clFuchsia, c.dx, c.dy, c.dw, c.dh, c.sx, c.sy, c.sw, c.sh);
        std::string top = Row(dst, 0), bottom = Row(dst, 1);
        // Untouched background is shown as '.' beyond the drawn width for readability.
        for (size_t i = 0; i < 8; ++i) {
            if (c.top[i] == '.')
                EXPECT_EQ(top[i], 'b') << i;
            else
                EXPECT_EQ(top[i], c.top[i]) << i;
            if (c.bottom[i] == '.')
                EXPECT_EQ(bottom[i], 'b') << i;
            else
                EXPECT_EQ(bottom[i], c.bottom[i]) << i;
        }
    }
}

TEST(StretchDraw, RectVariantTakesTheSourceFromTheRectangle) {
    TBitmap src;
    MakeSource(src, {1, 0, 2, 0}, {2, 2, 1, 1});
    TBitmap a(4, 2), b(4, 2);
    FillBack(a);
    FillBack(b);
    StretchDrawKeyedRect(a.Canvas(), 0, 0, 4, 2, Rect(1, 0, 3, 2), src, clFuchsia);
    StretchDrawKeyed(b.Canvas(), src, clFuchsia, 0, 0, 4, 2, 1, 0, 2, 2);
    EXPECT_EQ(Row(a, 0), Row(b, 0));
    EXPECT_EQ(Row(a, 1), Row(b, 1));
    EXPECT_EQ(Row(a, 0), "bbGG");
}

TEST(StretchDraw, OneBitBitmapIsKeyedOnItsOwnColours) {
    // 1-bit source: index 0 black, index 1 white; pixels K W W K. The key is the
    // given colour, so a two-colour frame keeps whichever colour is transparent.
    TBitmap mono(4, 1, pf1bit);
    mono.Canvas().SetPixel(1, 0, clWhite);
    mono.Canvas().SetPixel(2, 0, clWhite);
    struct Case {
        TColor key;
        const char* row;
    };
    const Case cases[] = {
        {clWhite, "KbbK"},    // white pixels transparent
        {clBlack, "bWWb"},    // black pixels transparent
        {clDefault, "bWWb"},  // bottom-left pixel is black
        {clRed, "KWWK"},      // no pixel matches: opaque copy
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        TBitmap dst(4, 1);
        FillBack(dst);
        StretchDrawKeyed(dst.Canvas(), mono, c.key, 0, 0, 4, 1, 0, 0, 4, 1);
        EXPECT_EQ(Row(dst, 0), c.row);
    }
    TBitmap wide(8, 1);
    FillBack(wide);
    StretchDrawKeyed(wide.Canvas(), mono, clWhite, 0, 0, 8, 1, 0, 0, 4, 1);
    EXPECT_EQ(Row(wide, 0), "KKbbbbKK");
}

TEST(StretchDraw, NoKeyEqualsPlainStretchCopyWithTheCopyMode) {
    TBitmap src;
    MakeSource(src, {1, 0, 2, 3}, {2, 2, 1, 0});
    for (TCopyMode mode : {TCopyMode::cmSrcCopy, TCopyMode::cmSrcPaint}) {
        TBitmap keyed(7, 3), plain(7, 3);
        FillBack(keyed);
        FillBack(plain);
        keyed.Canvas().CopyMode = mode;
        plain.Canvas().CopyMode = mode;
        StretchDrawKeyed(keyed.Canvas(), src, clNone, 1, 0, 5, 3, 0, 0, 4, 2);
        plain.Canvas().CopyRect(Rect(1, 0, 6, 3), src.Canvas(), Rect(0, 0, 4, 2));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x) ASSERT_EQ(keyed.PixelColor(x, y), plain.PixelColor(x, y)) << x << "," << y;
    }
}

TEST(StretchDraw, SourceFormatsAndTrueColourDestinationOnly) {
    // The same picture in 4, 8 and 32 bits draws the same keyed result.
    for (TPixelFormat f : {pf4bit, pf8bit, pf32bit}) {
        SCOPED_TRACE(static_cast<int>(f));
        TBitmap src;
        MakeSource(src, {1, 0, 2, 3}, {0, 2, 1, 0});
        src.SetPixelFormat(f);
        TBitmap dst(4, 2);
        FillBack(dst);
        StretchDrawKeyed(dst.Canvas(), src, clFuchsia, 0, 0, 4, 2, 0, 0, 4, 2);
        EXPECT_EQ(Row(dst, 0), "RbGb");
        EXPECT_EQ(Row(dst, 1), "bGRb");
    }
    // A palettized destination takes the nearest of its own colours.
    TBitmap src;
    MakeSource(src, {1, 0}, {0, 2});
    TBitmap dst(2, 2, pf8bit);
    dst.SetPalette({{0, 0, 0}, {250, 0, 0}, {0, 250, 0}});
    StretchDrawKeyed(dst.Canvas(), src, clFuchsia, 0, 0, 2, 2, 0, 0, 2, 2);
    EXPECT_EQ(dst.PixelIndex(0, 0), 1);
    EXPECT_EQ(dst.PixelIndex(1, 0), 0);
    EXPECT_EQ(dst.PixelIndex(1, 1), 2);
}

TEST(StretchDraw, LockHeldAndChangeHandlerDetachedDuringTheDraw) {
    TBitmap src;
    MakeSource(src, {1, 0}, {0, 2});
    int srcChanges = 0;
    src.OnChange = [&](TObject*) { ++srcChanges; };
    TBitmap dst(2, 2);
    int lockSeen = -1;
    bool otherThreadGotLock = true;
    bool handlerDetached = false;
    // The destination announces its change inside the draw: look at the source then.
    dst.Canvas().OnChange = [&](TObject*) {
        lockSeen = src.Canvas().LockCount();
        handlerDetached = !src.OnChange;
        std::thread t([&] {
            otherThreadGotLock = src.Canvas().TryLock();
            if (otherThreadGotLock) src.Canvas().Unlock();
        });
        t.join();
    };
    for (TColor key : {clFuchsia, clNone}) {
        SCOPED_TRACE(key);
        lockSeen = -1;
        StretchDrawKeyed(dst.Canvas(), src, key, 0, 0, 2, 2, 0, 0, 2, 2);
        EXPECT_EQ(lockSeen, 1);
        EXPECT_TRUE(handlerDetached);
        EXPECT_FALSE(otherThreadGotLock);
        EXPECT_EQ(src.Canvas().LockCount(), 0);
        ASSERT_TRUE(static_cast<bool>(src.OnChange));
    }
    EXPECT_EQ(srcChanges, 0);
    src.Changed();
    EXPECT_EQ(srcChanges, 1);  // the restored handler is the original one
}

TEST(StretchDraw, LockAndHandlerRestoredWhenTheDrawFails) {
    TBitmap src;
    MakeSource(src, {1, 0}, {0, 2});
    int srcChanges = 0;
    src.OnChange = [&](TObject*) { ++srcChanges; };
    TBitmap dst(2, 2);
    dst.OnChange = [](TObject*) { throw std::runtime_error("handler failed"); };
    for (TColor key : {clFuchsia, clNone, clDefault}) {
        SCOPED_TRACE(key);
        EXPECT_THROW(StretchDrawKeyed(dst.Canvas(), src, key, 0, 0, 2, 2, 0, 0, 2, 2), std::runtime_error);
        EXPECT_EQ(src.Canvas().LockCount(), 0);
        ASSERT_TRUE(static_cast<bool>(src.OnChange));
        std::thread t([&] {
            bool got = src.Canvas().TryLock();
            EXPECT_TRUE(got);
            if (got) src.Canvas().Unlock();
        });
        t.join();
    }
    src.Changed();
    EXPECT_EQ(srcChanges, 1);
}

TEST(StretchDraw, DrawingABitmapOntoItself) {
    // Keyed self-draw shifted right by one; top row R G F R. Reading the original
    // pixels throughout gives R R G R (an in-place copy would give R R R R).
    TBitmap src;
    MakeSource(src, {1, 2, 0, 1}, {0, 0, 0, 0});
    StretchDrawKeyed(src.Canvas(), src, clFuchsia, 1, 0, 4, 2, 0, 0, 4, 2);
    EXPECT_EQ(src.PixelColor(0, 0), clRed);
    EXPECT_EQ(src.PixelColor(1, 0), clRed);
    EXPECT_EQ(src.PixelColor(2, 0), clLime);
    EXPECT_EQ(src.PixelColor(3, 0), clRed);  // its source pixel is the key: unchanged
}

TEST(StretchDraw, BlitKeyedDirectly) {
    TBitmap src;
    MakeSource(src, {1, 0}, {3, 2});
    TBitmap dst(2, 2);
    FillBack(dst);
    StretchBlitKeyed(dst.Canvas(), 0, 0, 2, 2, src.Canvas(), 0, 0, 2, 2, src.ActivePalette(), clFuchsia);
    EXPECT_EQ(Row(dst, 0), "Rb");
    EXPECT_EQ(Row(dst, 1), "bG");
}
