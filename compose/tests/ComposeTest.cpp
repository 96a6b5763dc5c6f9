// Frame composition: small hand-made animations whose composed frames are
// written out by hand, the rebuild rules, and the Wuffs reference frames.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "compose/FrameComposer.h"
#include "compose/tests/GifBuilder.h"
#include "gif/GifImage.h"
#include "platform/Stream.h"

using namespace vex;

namespace {

// Palette of every hand-made fixture; the letters name the colours in the
// expected pictures.
const std::vector<uint32_t> kPalette = {
    0xFF00FF,  // 0 M magenta (used as the transparent index)
    0xFF0000,  // 1 R red
    0x00FF00,  // 2 G green
    0x0000FF,  // 3 B blue
    0xFFFF00,  // 4 Y yellow
    0x000000,  // 5 K black
    0xFFFFFF,  // 6 W white
    0x00FFFF,  // 7 C cyan
};

// Maps a letter of the expected pictures to its palette colour; at() throws std::out_of_range for
// a letter outside the map.
TColor Letter(char c) {
    static const std::map<char, TColor> colors = {
        {'M', RGBColor(255, 0, 255)},   {'R', RGBColor(255, 0, 0)},   {'G', RGBColor(0, 255, 0)},
        {'B', RGBColor(0, 0, 255)},     {'Y', RGBColor(255, 255, 0)}, {'K', RGBColor(0, 0, 0)},
        {'W', RGBColor(255, 255, 255)}, {'C', RGBColor(0, 255, 255)},
    };
    return colors.at(c);
}

// The image lives on the heap, so the composer can keep its raw pointer for as long as the
// returned unique_ptr lives.
std::unique_ptr<TGIFImage> Load(const std::vector<uint8_t>& bytes) {
    auto image = std::make_unique<TGIFImage>();
    TMemoryStream s(bytes);
    image->LoadGifStream(s);
    return image;
}

// The bitmap as rows of letters ('?' for a colour outside the palette).
std::vector<std::string> Picture(const TBitmap& b) {
    std::vector<std::string> rows;
    for (int y = 0; y < b.Height(); ++y) {
        std::string row;
        for (int x = 0; x < b.Width(); ++x) {
            TColor c = b.PixelColor(x, y);
            // A pixel keeps '?' when it matches no palette colour. Transparent pixels hold the key
            // colour itself, so with a magenta key they read as M, not '.'.
            char found = '?';
            for (char l : std::string("MRGBYKWC"))
                if (Letter(l) == c) found = l;
            row += found;
        }
        rows.push_back(row);
    }
    return rows;
}

// One hand-made animation: each frame is checked twice, once played in order and once composed on
// its own.
struct Fixture {
    const char* name;
    testgif::Gif gif;
    std::vector<std::vector<std::string>> expected;  // composed frame i, played in order
    // The keyColor that ComposeFrame must report for every frame played in order.
    TColor key;                                      // key colour of the composition
};

// Screens are 4 x 3; frames give their origin and rows of palette indices.
std::vector<Fixture> Fixtures() {
    // Worked cases: in the disposal 2 fixture the screen background is yellow, but the image has
    // no transparency, so the green square is cleared to the window colour, which the expected
    // picture shows as W. In the last fixture, frame 1 covers the whole screen at the origin with
    // disposal 2. Frame 2 therefore starts from the yellow background, not from red and green, and
    // only its blue dot at (0, 0) differs.
    return {
        {"Disposal0And1KeepTheFrame",
         {4,
          3,
          kPalette,
          0,
          {
              {0, 0, {"1111", "1111", "1111"}, 10, 1, -1},  // full red, keep
              {1, 1, {"22", "22"}, 10, 1, -1},              // green square, keep
              {0, 0, {"3"}, 10, 0, -1},                     // blue dot, unspecified
          }},
         {{"RRRR", "RRRR", "RRRR"}, {"RRRR", "RGGR", "RGGR"}, {"BRRR", "RGGR", "RGGR"}},
         clNone},
        {"Disposal2RestoresTheWindowColourOfAnOpaqueImage",
         {4,
          3,
          kPalette,
          4,
          {
              {0, 0, {"1111", "1111", "1111"}, 10, 1, -1},
              {1, 1, {"22", "22"}, 10, 2, -1},  // green square, then background
              {0, 0, {"3"}, 10, 1, -1},
          }},
         {{"RRRR", "RRRR", "RRRR"}, {"RRRR", "RGGR", "RGGR"}, {"BRRR", "RWWR", "RWWR"}},
         clNone},
        {"Disposal3RestoresThePreviousPicture",
         {4,
          3,
          kPalette,
          0,
          {
              {0, 0, {"1111", "1111", "1111"}, 10, 1, -1},
              {1, 1, {"22", "22"}, 10, 3, -1},  // green square, then what was before it
              {3, 2, {"3"}, 10, 1, -1},
          }},
         {{"RRRR", "RRRR", "RRRR"}, {"RRRR", "RGGR", "RGGR"}, {"RRRR", "RRRR", "RRRB"}},
         clNone},
        {"TransparentPixelsKeepTheKeyColour",
         {4,
          3,
          kPalette,
          0,
          {
              {0, 0, {"0110", "1001", "0110"}, 10, 1, 0},  // red ring, index 0 transparent
              {0, 0, {"2"}, 10, 2, 0},                     // green dot, then background (key)
              {3, 2, {"3"}, 10, 1, 0},
          }},
         {{"MRRM", "RMMR", "MRRM"}, {"GRRM", "RMMR", "MRRM"}, {"MRRM", "RMMR", "MRRB"}},
         RGBColor(255, 0, 255)},
        {"FullScreenDisposal2FrameStartsARebuildAndIsNotDrawn",
         {4,
          3,
          kPalette,
          4,  // screen background yellow
          {
              {0, 0, {"1111", "1111", "1111"}, 10, 1, -1},
              {0, 0, {"0220", "2002", "0220"}, 10, 2, 0},  // full screen, transparent, to background
              {0, 0, {"3"}, 10, 1, -1},
          }},
         {{"RRRR", "RRRR", "RRRR"}, {"RGGR", "GRRG", "RGGR"}, {"BYYY", "YYYY", "YYYY"}},
         clNone},
    };
}

// Google Test uses this to name a fixture in messages instead of printing its bytes.
void PrintTo(const Fixture& f, std::ostream* os) {
    *os << f.name;
}

class ComposedFrames : public ::testing::TestWithParam<Fixture> {};

}  // namespace

// Each fixture is composed twice: played forward on one composer, and jumped to after Reset.
TEST_P(ComposedFrames, PlayedInOrderAndComposedFreshGiveTheExpectedFrames) {
    const Fixture& f = GetParam();
    auto image = Load(testgif::Build(f.gif));
    ASSERT_EQ(image->FrameCount(), static_cast<int>(f.expected.size()));
    TFrameComposer composer(image.get());
    for (size_t i = 0; i < f.expected.size(); ++i) {
        // The key is set to clNone before every call, because ComposeFrame expects clNone and only
        // fills it in.
        TColor key = clNone;
        TBitmap* b = composer.ComposeFrame(static_cast<int>(i), key);
        EXPECT_EQ(Picture(*b), f.expected[i]) << "played, frame " << i;
        EXPECT_EQ(key, f.key) << "frame " << i;
    }
    // Every frame composed on its own (a jump) gives the same picture.
    for (size_t i = f.expected.size(); i-- > 0;) {
        // Reset drops the cached composition, so each frame is built fresh rather than on the
        // later frame composed just before.
        composer.Reset();
        TColor key = clNone;
        TBitmap* b = composer.ComposeFrame(static_cast<int>(i), key);
        EXPECT_EQ(Picture(*b), f.expected[i]) << "fresh, frame " << i;
    }
}

// The empty prefix and the name generator make each fixture's name the test's name.
INSTANTIATE_TEST_SUITE_P(, ComposedFrames, ::testing::ValuesIn(Fixtures()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Composition, PlayingForwardReusesTheBitmapAlsoAfterDisposal3) {
    struct Case {
        const char* name;
        int secondDisposal;
        int freshBuildsAfterThreeFrames;
    };
    // A frame restored to the previous picture gives back the pixels saved
    // beneath it, so playing on never rebuilds from an earlier frame.
    for (const Case& c : {Case{"keep", 1, 1}, Case{"background", 2, 1}, Case{"previous", 3, 1}}) {
        testgif::Gif g{4,
                       3,
                       kPalette,
                       0,
                       {{0, 0, {"1111", "1111", "1111"}, 10, 1, -1},
                        {1, 1, {"22", "22"}, 10, c.secondDisposal, -1},
                        {3, 2, {"3"}, 10, 1, -1}}};
        auto image = Load(testgif::Build(g));
        TFrameComposer composer(image.get());
        TColor key = clNone;
        // The first composition starts from a fresh bitmap, so FreshBuilds becomes 1. Frames 1 and
        // 2 each follow the cached frame, so they build on it and keep the same bitmap object.
        composer.ComposeFrame(0, key);
        TBitmap* first = composer.CacheBitmap();
        composer.ComposeFrame(1, key);
        EXPECT_EQ(composer.CacheBitmap(), first) << c.name;
        composer.ComposeFrame(2, key);
        // The count stays 1 for every second-frame disposal, including 3, because the pixels saved
        // beneath frame 1 are restored instead of replaying frame 0.
        EXPECT_EQ(composer.FreshBuilds(), c.freshBuildsAfterThreeFrames) << c.name;
        EXPECT_EQ(composer.CacheIndex(), 2);
        // A wrap to frame 0, a jump and composing the same frame again rebuild.
        composer.ComposeFrame(0, key);
        composer.ComposeFrame(2, key);
        composer.ComposeFrame(2, key);
        EXPECT_EQ(composer.FreshBuilds(), c.freshBuildsAfterThreeFrames + 3) << c.name;
    }
}

// Frame 1 draws green at (0, 0) over frame 0's "01", where index 0 is transparent. So the last
// frame reads "GR", and magenta is the key.
TEST(Composition, IndexPastTheEndIsCappedAndTransparentFlagMarksTheBitmap) {
    testgif::Gif g{2, 1, kPalette, 0, {{0, 0, {"01"}, 10, 1, 0}, {0, 0, {"2"}, 10, 1, 0}}};
    auto image = Load(testgif::Build(g));
    for (bool transparent : {true, false}) {
        TFrameComposer composer(image.get());
        composer.Transparent = transparent;
        TColor key = clNone;
        // Index 7 is past the two frames and is capped to frame 1, which CacheIndex confirms.
        TBitmap* b = composer.ComposeFrame(7, key);
        EXPECT_EQ(composer.CacheIndex(), 1);
        EXPECT_EQ(Picture(*b), std::vector<std::string>{"GR"});
        EXPECT_EQ(key, Letter('M')) << "the key colour is reported either way";
        EXPECT_EQ(b->Transparent(), transparent);
        if (transparent) {
            // Only the low 24 bits of the bitmap's transparent colour are compared with the key.
            EXPECT_EQ(b->TransparentColor() & 0xFFFFFF, Letter('M'));
        }
    }
}

TEST(Composition, WuffsAnimatedRedBlueMatchesTheReferenceFrames) {
    const std::string dir = std::string(VEXAMO_SHARED_DIR) + "/corpus/gif/wuffs/";
    if (!FileExists(dir + "animated-red-blue.gif")) GTEST_SKIP() << "shared corpus absent";
    TGIFImage image;
    image.LoadGifFile(dir + "animated-red-blue.gif");
    ASSERT_EQ(image.FrameCount(), 4);
    TFrameComposer composer(&image);
    for (int i = 0; i < 4; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "animated-red-blue.%06d.nie", i);
        std::vector<uint8_t> nie = ReadFileBytes(dir + name);
        // Header: magic "n\xC3\xAF" "E", 0xFF, "bn4" (BGRA, 4 bytes), width, height.
        ASSERT_GE(nie.size(), 16u);
        // Width and height are read as four-byte values at offsets 8 and 12, in host byte order.
        uint32_t w, h;
        std::memcpy(&w, &nie[8], 4);
        std::memcpy(&h, &nie[12], 4);
        // The file must hold exactly the 16-byte header plus four bytes per pixel.
        ASSERT_EQ(nie.size(), 16u + 4u * w * h);
        TColor key = clNone;
        TBitmap* b = composer.ComposeFrame(i, key);
        ASSERT_EQ(b->Width(), static_cast<int>(w));
        ASSERT_EQ(b->Height(), static_cast<int>(h));
        int wrong = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* p = &nie[16 + 4 * (y * w + x)];
                ASSERT_EQ(p[3], 0xFF) << "the reference frames are opaque";
                // Blue comes first in the pixel bytes, so red is p[2] and blue is p[0].
                const TColor want = RGBColor(p[2], p[1], p[0]);
                if (b->PixelColor(static_cast<int>(x), static_cast<int>(y)) != want) ++wrong;
            }
        EXPECT_EQ(wrong, 0) << "frame " << i;
    }
}

// With a budget of 0, every decoded frame bitmap is given back after drawing. The second round
// shows that frames decode again and still give the same pictures.
TEST(Composition, FrameBitmapsBeyondTheBudgetAreDecodedAgainWhenNeeded) {
    testgif::Gif g{
        4,
        3,
        kPalette,
        0,
        {{0, 0, {"1111", "1111", "1111"}, 10, 1, -1}, {1, 1, {"22", "22"}, 10, 3, -1}, {3, 2, {"3"}, 10, 1, -1}}};
    auto image = Load(testgif::Build(g));
    // A composer with the default budget supplies the expected pictures for comparison.
    TFrameComposer kept(image.get());
    std::vector<std::vector<std::string>> want;
    for (int i = 0; i < 3; ++i) {
        TColor key = clNone;
        want.push_back(Picture(*kept.ComposeFrame(i, key)));
    }
    TFrameComposer composer(image.get());
    composer.FrameBitmapBudget = 0;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 3; ++i) {
            TColor key = clNone;
            EXPECT_EQ(Picture(*composer.ComposeFrame(i, key)), want[size_t(i)]) << "round " << round;
            // No frame of the image, not only the one just drawn, may keep a cached bitmap after a
            // composition.
            for (auto& f : image->FrameList()) EXPECT_FALSE(f->CachedBitmap) << "frame " << i;
            EXPECT_EQ(composer.FrameBitmapBytes(), 0u);
        }
}

// A view must equal the whole composition stretched to the scaled size and then cut to the window.
// The cases cover a plain cut at 4 x 3, enlarging to 9 x 7 whole and cut, and shrinking to 3 x 2,
// which drops rows and columns.
TEST(Composition, AViewIsTheWholeCompositionStretchedAndCut) {
    testgif::Gif g{4, 3, kPalette, 0, {{0, 0, {"1231", "4561", "7123"}, 10, 1, -1}, {1, 1, {"02", "20"}, 10, 1, 0}}};
    auto image = Load(testgif::Build(g));
    TFrameComposer whole(image.get());
    TColor key = clNone;
    TBitmap* full = whole.ComposeFrame(1, key);
    struct Case {
        int sw, sh;
        TRect window;
    };
    for (const Case& c : {Case{4, 3, Rect(1, 1, 3, 3)}, Case{9, 7, Rect(0, 0, 9, 7)}, Case{9, 7, Rect(2, 3, 8, 6)},
                          Case{3, 2, Rect(0, 0, 3, 2)}}) {
        TBitmap stretched(c.sw, c.sh);
        // Builds the reference: the whole 4 x 3 composition stretched into sw x sh.
        StretchBltBitmap(stretched, Rect(0, 0, c.sw, c.sh), *full, Rect(0, 0, 4, 3));
        TFrameComposer view(image.get());
        view.SetView(c.sw, c.sh, c.window);
        TColor viewKey = clNone;
        TBitmap* b = view.ComposeFrame(1, viewKey);
        // The composed bitmap has the window's size, not the scaled screen's size.
        ASSERT_EQ(b->Width(), c.window.Width());
        ASSERT_EQ(b->Height(), c.window.Height());
        // Composed pixel (x, y) is compared with the stretched reference shifted by the window's
        // left and top.
        for (int y = 0; y < b->Height(); ++y)
            for (int x = 0; x < b->Width(); ++x)
                EXPECT_EQ(b->PixelColor(x, y), stretched.PixelColor(c.window.Left + x, c.window.Top + y))
                    << c.sw << " x " << c.sh << " at " << x << ", " << y;
    }
}
