// Canvases: fills, nearest-neighbour stretch copies and copy modes, locking; the
// graphic base and the picture registry.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Graphics.h"
#include "platform/Stream.h"
#include "testing/Files.h"
#include "testing/TempDir.h"

using namespace vex;

namespace {

// Whether thread tid of this process is asleep in the kernel (state S), as a
// thread blocked on a mutex is.
bool ThreadSleeps(pid_t tid) {
    // Reads the kernel's status line for the thread. The state letter comes after the closing
    // parenthesis of the command name and one space, so it sits at close + 2. Searching from the
    // right copes with a command name that itself contains ')'. An empty or short read gives false
    // rather than indexing past the end.
    const std::string stat = vex::test::ReadFile("/proc/self/task/" + std::to_string(tid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// A row of distinct colours: pixel x of row y is RGB(x, y, 7).
std::unique_ptr<TBitmap> Ramp(int w, int h, TPixelFormat f = pf32bit) {
    // The ramp is always drawn at 32 bits first, so SetPixel stores exact RGB values. Other
    // formats are reached by conversion afterwards, which is why the format argument is not passed
    // to the constructor.
    auto bp = std::make_unique<TBitmap>(w, h, pf32bit);
    TBitmap& b = *bp;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.Canvas().SetPixel(x, y, RGBColor(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7));
    if (f != pf32bit) {
        // The palette holds the colour of every pixel, so converting maps each pixel to an exact
        // entry. For example, a 4x1 ramp gets the entries (0,0,7), (1,0,7), (2,0,7) and (3,0,7).
        // The ramps used here have at most four pixels, so they also fit a 4-bit palette.
        TPalette pal;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pal.push_back({static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7});
        b.SetPalette(pal);
        b.SetPixelFormat(f);
    }
    return bp;
}

// Red channel (= source column) of each pixel of a row.
std::string Columns(const TBitmap& b, int y) {
    std::string s;
    for (int x = 0; x < b.Width(); ++x) {
        // Black is shown as '.', and any other pixel as the digit of its red channel. This reads
        // correctly only while red stays below ten, as it does in the small ramps of these tests.
        TColor c = b.PixelColor(x, y);
        s += c == clBlack ? '.' : static_cast<char>('0' + GetRValue(c));
    }
    return s;
}

}  // namespace

// FillRect clips to the bitmap and treats right and bottom as exclusive. Rect(-5, 1, 2, 10) on a
// 4x3 bitmap therefore paints columns 0 and 1 of rows 1 and 2, leaving column 2 and row 0 black.
TEST(RasterCanvas, FillRectClipsAndResolvesColours) {
    TBitmap b(4, 3);
    b.Canvas().Brush.Color = clWindow;  // system colour: white
    b.Canvas().FillRect(Rect(-5, 1, 2, 10));
    EXPECT_EQ(b.PixelColor(0, 1), clWhite);
    EXPECT_EQ(b.PixelColor(1, 2), clWhite);
    EXPECT_EQ(b.PixelColor(2, 1), clBlack);
    EXPECT_EQ(b.PixelColor(0, 0), clBlack);
    // PaletteRGB marks the colour as palette-relative. On a 32-bit canvas the fill must still
    // produce plain fuchsia.
    b.Canvas().Brush.Color = PaletteRGB(clFuchsia);  // palette-relative flag is ignored
    b.Canvas().FillRect(Rect(3, 0, 4, 1));
    EXPECT_EQ(b.PixelColor(3, 0), clFuchsia);
    // With bsClear the fill paints nothing, so the earlier black at (0,0) survives a full-size
    // rectangle.
    b.Canvas().Brush.Style = TBrushStyle::bsClear;
    b.Canvas().FillRect(Rect(0, 0, 4, 3));
    EXPECT_EQ(b.PixelColor(0, 0), clBlack);
    // Palettized: the nearest palette entry.
    TBitmap p(3, 1, pf8bit);
    // Red (255,0,0) is closest to entry 1 (250,0,0), so the fill stores index 1 and
    // GetNearestColor reports that entry's colour.
    p.SetPalette({{0, 0, 0}, {250, 0, 0}, {0, 0, 250}});
    p.Canvas().Brush.Color = clRed;
    p.Canvas().FillRect(Rect(0, 0, 3, 1));
    EXPECT_EQ(p.PixelIndex(2, 0), 1);
    EXPECT_EQ(p.Canvas().GetNearestColor(clRed), RGBColor(250, 0, 0));
    // On a true-colour canvas GetNearestColor returns the colour as given, without the
    // palette-relative flag.
    EXPECT_EQ(b.Canvas().GetNearestColor(PaletteRGB(RGBColor(1, 2, 3))), RGBColor(1, 2, 3));
    // clPaletteIndexFlag combined with an index selects palette entry 2 directly, with no colour
    // matching.
    p.Canvas().SetPixel(0, 0, clPaletteIndexFlag | 2);
    EXPECT_EQ(p.PixelColor(0, 0), RGBColor(0, 0, 250));
}

TEST(RasterCanvas, StretchDropsAndRepeatsRowsAndColumns) {
    struct Case {
        const char* name;
        int srcW;
        TRect dest;
        TRect src;
        const char* row;  // expected source columns in destination row 0 ('.' = untouched)
    };
    // The expected rows follow nearest-neighbour sampling: destination column x reads source
    // column src.left + x * srcWidth / destWidth, rounded down. Halving gives 0*4/2=0 and 1*4/2=2,
    // so "02". Three to two gives 0 and 1*3/2=1, so "01". Doubling gives 0,0,1,1. Destination
    // pixels off the canvas are dropped, and destination pixels that would read outside the source
    // stay untouched. An empty or inverted rectangle copies nothing.
    const Case cases[] = {
        {"same size", 4, Rect(0, 0, 4, 1), Rect(0, 0, 4, 1), "0123"},
        {"halve: keep even columns", 4, Rect(0, 0, 2, 1), Rect(0, 0, 4, 1), "02.."},
        {"double: repeat", 2, Rect(0, 0, 4, 1), Rect(0, 0, 2, 1), "0011"},
        {"three to two", 3, Rect(0, 0, 2, 1), Rect(0, 0, 3, 1), "01.."},
        {"dest partly off the left", 4, Rect(-2, 0, 2, 1), Rect(0, 0, 4, 1), "23.."},
        {"dest partly off the right", 4, Rect(2, 0, 6, 1), Rect(0, 0, 4, 1), "..01"},
        {"source partly outside", 2, Rect(0, 0, 4, 1), Rect(-2, 0, 2, 1), "..01"},
        {"source rect inside", 4, Rect(0, 0, 4, 1), Rect(2, 0, 4, 1), "2233"},
        {"empty dest", 4, Rect(0, 0, 0, 1), Rect(0, 0, 4, 1), "...."},
        {"inverted source", 4, Rect(0, 0, 4, 1), Rect(4, 0, 0, 1), "...."},
    };
    // Each case runs with a true-colour source and two palettized ones. The ramp's exact palette
    // keeps the red channel intact through conversion.
    for (TPixelFormat f : {pf32bit, pf8bit, pf4bit}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " format " + std::to_string(f));
            auto src = Ramp(c.srcW, 1, f);
            // The destination starts black, so '.' in the expected row marks a pixel that the copy
            // did not write.
            TBitmap dst(4, 1);
            dst.Canvas().CopyRect(c.dest, src->Canvas(), c.src);
            // Column 0 of the ramp is RGB(0,0,7), which is not black.
            std::string got;
            for (int x = 0; x < 4; ++x) {
                TColor px = dst.PixelColor(x, 0);
                got += px == clBlack ? '.' : static_cast<char>('0' + GetRValue(px));
            }
            EXPECT_EQ(got, c.row);
        }
    }
}

TEST(RasterCanvas, StretchRowsFollowTheSameRule) {
    auto src = Ramp(1, 4, pf8bit);
    TBitmap dst(1, 2);
    // Four source rows shrink to two destination rows by the same rule, so destination rows 0 and
    // 1 read source rows 0 and 2. The ramp's green channel records the row.
    dst.Canvas().CopyRect(Rect(0, 0, 1, 2), src->Canvas(), Rect(0, 0, 1, 4));
    EXPECT_EQ(GetGValue(dst.PixelColor(0, 0)), 0);
    EXPECT_EQ(GetGValue(dst.PixelColor(0, 1)), 2);
}

TEST(RasterCanvas, CopyModesCombineSourceAndDestination) {
    struct Case {
        TCopyMode mode;
        TColor expected;  // destination 0x0F0F0F, source 0x3C3C3C
    };
    // With destination 0x0F and source 0x3C in each channel: AND gives 0x0C, OR gives 0x3F, XOR
    // gives 0x33, NOT source gives 0xC3 and NOT destination gives 0xF0. Blackness and whiteness
    // ignore both.
    const Case cases[] = {
        {TCopyMode::cmSrcCopy, 0x3C3C3C},   {TCopyMode::cmSrcAnd, 0x0C0C0C},     {TCopyMode::cmSrcPaint, 0x3F3F3F},
        {TCopyMode::cmSrcInvert, 0x333333}, {TCopyMode::cmNotSrcCopy, 0xC3C3C3}, {TCopyMode::cmDstInvert, 0xF0F0F0},
        {TCopyMode::cmBlackness, 0x000000}, {TCopyMode::cmWhiteness, 0xFFFFFF},
    };
    // An 8-bit source whose single entry has the same colour must combine exactly like the
    // true-colour one.
    for (TPixelFormat srcFormat : {pf32bit, pf8bit}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(static_cast<int>(c.mode));
            TBitmap src(1, 1, srcFormat);
            if (srcFormat == pf8bit) src.SetPalette({{0x3C, 0x3C, 0x3C}});
            src.Canvas().SetPixel(0, 0, 0x3C3C3C);
            TBitmap dst(1, 1);
            dst.Canvas().SetPixel(0, 0, 0x0F0F0F);
            dst.Canvas().CopyMode = c.mode;
            dst.Canvas().CopyRect(Rect(0, 0, 1, 1), src.Canvas(), Rect(0, 0, 1, 1));
            EXPECT_EQ(dst.PixelColor(0, 0), c.expected);
            // The top byte of a raw 32-bit pixel must be 0xFF after every mode, including the
            // modes that invert all bits.
            EXPECT_EQ(reinterpret_cast<uint32_t*>(dst.ScanLine(0))[0] >> 24, 0xFFu);  // stays opaque
        }
    }
}

TEST(RasterCanvas, CopyIntoPalettizedDestination) {
    // Same palette: indexes copied, even between two entries of equal colour.
    TPalette pal = {{0, 0, 0}, {9, 9, 9}, {9, 9, 9}};
    TBitmap src(2, 1, pf8bit);
    src.SetPalette(pal);
    src.Canvas().SetPixel(1, 0, clPaletteIndexFlag | 2);
    TBitmap dst(2, 1, pf8bit);
    dst.SetPalette(pal);
    dst.Canvas().CopyRect(Rect(0, 0, 2, 1), src.Canvas(), Rect(0, 0, 2, 1));
    EXPECT_EQ(dst.PixelIndex(1, 0), 2);
    // Other palette or true-colour source: nearest entry.
    TBitmap tc(1, 1);
    tc.Canvas().SetPixel(0, 0, RGBColor(240, 10, 10));
    TBitmap mono(1, 1, pf1bit);
    // (240,10,10) is nearer to entry 1 (255,0,0) than to entry 0 (black), so the 1-bit pixel
    // becomes index 1.
    mono.SetPalette({{0, 0, 0}, {255, 0, 0}});
    mono.Canvas().CopyRect(Rect(0, 0, 1, 1), tc.Canvas(), Rect(0, 0, 1, 1));
    EXPECT_EQ(mono.PixelIndex(0, 0), 1);
}

TEST(RasterCanvas, DrawingABitmapWithItsTransparencyFlag) {
    TBitmap frame(2, 1, pf8bit);
    frame.SetPalette({{255, 0, 255}, {0, 255, 0}});
    frame.Canvas().SetPixel(1, 0, clLime);
    TBitmap dst(2, 1);
    dst.Canvas().Brush.Color = clBlue;
    dst.Canvas().FillRect(Rect(0, 0, 2, 1));
    // Pixel 0 of the frame is left at index 0, which is fuchsia, and without the transparency flag
    // it overwrites the blue.
    dst.Canvas().Draw(0, 0, &frame);  // flag off: plain copy
    EXPECT_EQ(dst.PixelColor(0, 0), clFuchsia);
    // The brush is still blue, so this restores the blue background before the transparent draw.
    dst.Canvas().FillRect(Rect(0, 0, 2, 1));
    frame.SetTransparent(true);  // key: bottom-left pixel (fuchsia)
    dst.Canvas().StretchDraw(Rect(0, 0, 2, 1), &frame);
    EXPECT_EQ(dst.PixelColor(0, 0), clBlue);
    EXPECT_EQ(dst.PixelColor(1, 0), clLime);
    // Drawing a bitmap onto its own canvas reads a snapshot.
    TBitmap self(4, 1);
    for (int x = 0; x < 4; ++x) self.Canvas().SetPixel(x, 0, RGBColor(static_cast<uint8_t>(x + 1), 0, 0));
    // The 4-wide image lands one column to the right, and its last column falls off the canvas.
    // Reading the original "1234" gives "1123".
    self.Canvas().StretchDraw(Rect(1, 0, 5, 1), &self);
    EXPECT_EQ(Columns(self, 0), "1123");
    // Columns 0 to 2 of "1123" ("112") are written to columns 1 to 3, giving "1112".
    self.Canvas().CopyRect(Rect(1, 0, 4, 1), self.Canvas(), Rect(0, 0, 3, 1));
    EXPECT_EQ(Columns(self, 0), "1112");  // an in-place copy would smear to "1111"
}

TEST(RasterCanvas, LockIsPerCanvasAndReentrant) {
    TBitmap a(1, 1), b(1, 1);
    {
        TCanvasLock l1(a.Canvas());
        // A second lock from the same thread nests rather than blocking, and the count shows both
        // levels.
        TCanvasLock l2(a.Canvas());  // re-entrant
        EXPECT_EQ(a.Canvas().LockCount(), 2);
        std::atomic<bool> gotA{true}, gotB{false};
        // From another thread, a's lock is held and TryLock fails, while b's lock is separate and
        // free. Each success is unlocked at once so the counts stay balanced.
        std::thread t([&] {
            gotA = a.Canvas().TryLock();
            if (gotA) a.Canvas().Unlock();
            gotB = b.Canvas().TryLock();
            if (gotB) b.Canvas().Unlock();
        });
        t.join();
        EXPECT_FALSE(gotA);
        EXPECT_TRUE(gotB);
    }
    // Both guards were released at the end of the scope, so the count is back to zero and any
    // thread can lock again.
    EXPECT_EQ(a.Canvas().LockCount(), 0);
    EXPECT_TRUE(a.Canvas().TryLock());
    a.Canvas().Unlock();
}

TEST(RasterCanvas, LockedBitmapDrawHoldsTheSourceLock) {
    // Installing this makes Draw take the source canvas's lock. The test then checks that this
    // happens.
    InstallLockedBitmapDraw();
    EXPECT_TRUE(LockedBitmapDrawInstalled());
    TBitmap src(1, 1), dst(1, 1);
    src.Canvas().SetPixel(0, 0, clWhite);
    std::atomic<pid_t> drawer{0};
    std::atomic<bool> drawn{false};
    std::thread t;
    {
        // While this thread holds the source's lock, another thread's draw of it waits.
        TCanvasLock hold(src.Canvas());
        t = std::thread([&] {
            // The kernel thread id is kept so that ThreadSleeps can read this thread's /proc
            // entry.
            drawer = static_cast<pid_t>(syscall(SYS_gettid));
            dst.Canvas().Draw(0, 0, &src);
            drawn = true;
        });
        // The drawing thread ends up either blocked (on the lock) or done, which
        // a draw that ignores the lock is soon.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The wait ends as soon as the drawer has finished, has been seen sleeping, or the
        // deadline has passed, whichever comes first.
        while (!drawn && !(drawer != 0 && ThreadSleeps(drawer)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE(drawn || ThreadSleeps(drawer)) << "the drawing thread neither blocked nor finished";
        // While the lock is held the draw must not have completed, and the destination keeps its
        // initial black.
        EXPECT_FALSE(drawn.load());
        EXPECT_EQ(dst.PixelColor(0, 0), clBlack);
    }
    // Leaving the scope released the lock, so the blocked draw completes and join returns with the
    // white pixel copied.
    t.join();
    EXPECT_TRUE(drawn.load());
    EXPECT_EQ(dst.PixelColor(0, 0), clWhite);
    // The draw released its own hold on the source when it finished.
    EXPECT_EQ(src.Canvas().LockCount(), 0);
}

TEST(RasterGraphic, ChangeAndProgressFireOnlyWhenAssigned) {
    TBitmap b(2, 2);
    // With no handlers assigned, these calls must simply return.
    b.Changed();  // nothing assigned: nothing happens
    b.Progress(TProgressStage::psRunning, 50, "x");
    int changes = 0;
    std::string progress;
    b.OnChange = [&](TObject* s) {
        EXPECT_EQ(s, &b);
        ++changes;
    };
    b.OnProgress = [&](TObject*, TProgressStage stage, uint8_t pct, const std::string& msg) {
        progress += std::to_string(static_cast<int>(stage)) + ":" + std::to_string(pct) + ":" + msg;
    };
    b.Canvas().SetPixel(0, 0, clWhite);
    b.Canvas().FillRect(Rect(0, 0, 1, 1));
    b.SetSize(3, 3);
    b.SetTransparent(true);
    b.SetTransparent(true);  // unchanged: no notification
    // SetPixel, FillRect, SetSize and the first SetTransparent each fire one change, for four in
    // all. Setting the same transparency again fires none.
    EXPECT_EQ(changes, 4);
    b.Progress(TProgressStage::psEnding, 100, "done");
    // Only the call made after assigning the handler is recorded. The stage psEnding appears as
    // its numeric value, 2.
    EXPECT_EQ(progress, "2:100:done");
    EXPECT_FALSE(b.PaletteModified());
    b.SetPalette({{1, 1, 1}});
    EXPECT_TRUE(b.PaletteModified());
}

TEST(RasterPicture, RegistryByExtensionAndClipboardFormat) {
    // The extension is looked up without a dot and regardless of case.
    auto bmp = TPicture::FindFileFormat("BMP");
    ASSERT_TRUE(bmp.has_value());
    EXPECT_EQ(bmp->ClassName, "TBitmap");
    EXPECT_TRUE(TPicture::SupportsClipboardFormat(CF_BITMAP));

    // Registered clipboard formats are numbered from 0xC000 up. Names match regardless of case,
    // the first spelling is the one kept, and a different name gets a different number.
    const TClipboardFormat gifFormat = RegisterClipboardFormat("GIF Image");
    EXPECT_GE(gifFormat, 0xC000u);
    EXPECT_EQ(RegisterClipboardFormat("gif image"), gifFormat);
    EXPECT_EQ(ClipboardFormatName(gifFormat), "GIF Image");
    EXPECT_NE(RegisterClipboardFormat("Other"), gifFormat);

    TPicture::RegisterFileFormat("gif", "CompuServe GIF Image", "TTestGif", [] { return std::make_unique<TBitmap>(); });
    TPicture::RegisterClipboardFormat(gifFormat, "TTestGif", [] { return std::make_unique<TBitmap>(); });
    // A leading dot and mixed case still find the extension registered as "gif".
    auto gif = TPicture::FindFileFormat(".Gif");
    ASSERT_TRUE(gif.has_value());
    EXPECT_EQ(gif->Description, "CompuServe GIF Image");
    EXPECT_TRUE(TPicture::SupportsClipboardFormat(gifFormat));
    // Unregistering by class name removes both the extension entry and the clipboard entry, while
    // the built-in bitmap format stays.
    TPicture::UnregisterGraphicClass("TTestGif");
    EXPECT_FALSE(TPicture::FindFileFormat("gif").has_value());
    EXPECT_FALSE(TPicture::SupportsClipboardFormat(gifFormat));
    EXPECT_TRUE(TPicture::FindFileFormat("bmp").has_value());
}

TEST(RasterPicture, LoadsByExtension) {
    TPicture pic;
    try {
        // The path does not exist, yet the error is about the extension, so the extension is
        // checked before anything is read.
        pic.LoadFromFile("/nonexistent/picture.xyz");
        FAIL() << "no error";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Unknown picture file extension (.xyz)");
    }
    const vex::test::TTempDir dir("raster");
    const std::string path = dir / "picture.bmp";
    TBitmap b(3, 2, pf8bit);
    b.Canvas().SetPixel(2, 1, clWhite);
    b.SaveToFile(path);
    int changes = 0;
    pic.OnChange = [&](TObject*) { ++changes; };
    // Loading replaces the picture's graphic and fires OnChange exactly once. The graphic is the
    // bitmap class registered for ".bmp".
    pic.LoadFromFile(path);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(pic.Width(), 3);
    auto* loaded = dynamic_cast<TBitmap*>(pic.Graphic());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->PixelColor(2, 1), clWhite);
    std::remove(path.c_str());
    // 0xC7FF has no registered graphic class, so loading from it raises.
    EXPECT_THROW(pic.LoadFromClipboardFormat(0xC7FF, {}, nullptr), EInvalidGraphic);
}

TEST(RasterClipboard, InMemoryClipboardIsReplaceable) {
    TClipboard& c = Clipboard();
    c.Clear();
    EXPECT_FALSE(c.HasFormat(CF_BITMAP));
    c.SetData(CF_BITMAP, {1, 2});
    EXPECT_EQ(c.GetData(CF_BITMAP), (std::vector<uint8_t>{1, 2}));
    TMemoryClipboard mine;
    // SetClipboard returns the clipboard it replaces. The new one starts empty, and putting the
    // old one back shows its data again.
    TClipboard* old = SetClipboard(&mine);
    EXPECT_FALSE(Clipboard().HasFormat(CF_BITMAP));
    SetClipboard(old);
    EXPECT_TRUE(Clipboard().HasFormat(CF_BITMAP));
    // The process-wide clipboard is emptied so that later tests start without data.
    c.Clear();
}
