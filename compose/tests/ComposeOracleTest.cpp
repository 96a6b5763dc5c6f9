// Composition checked against a reference: the giflib composer of
// compose/tests/reference, which follows the browser model. Every GIF of the shared corpus that giflib decodes is
// composed both ways, frame by frame, played in order and each frame built on
// its own (a jump), and so are small hand-made files for the faults this
// reference once found. Where the preview differs from a browser on purpose,
// the difference is a row of the one table below and nowhere else (the delay
// and looping rows are checked where the control plays, in
// animator/tests/PlaybackOracleTest.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "compose/FrameComposer.h"
#include "compose/tests/GifBuilder.h"
#include "compose/tests/reference/GiflibComposer.h"
#include "gif/GifImage.h"
#include "platform/Stream.h"

using namespace vex;
using vex::test::TGiflibComposer;

namespace {

// ---------------------------------------------------------------- the reference

constexpr uint32_t kClear = vex::test::kRefClear;
constexpr uint32_t kUndefined = vex::test::kRefUndefined;

struct TRefAnimation {
    int Width = 0, Height = 0;
    std::vector<std::vector<uint32_t>> Frames;  // 0xFFRRGGBB, kClear or kUndefined per pixel
};

// Composes the whole animation the way a browser does; false when giflib does
// not decode the file.
bool ReferenceCompose(const std::vector<uint8_t>& file, TRefAnimation& out) {
    TGiflibComposer reference(file);
    if (!reference.Ok()) return false;
    out.Width = reference.Width();
    out.Height = reference.Height();
    for (int i = 0; i < reference.FrameCount(); ++i) out.Frames.push_back(reference.Next());
    return true;
}

std::vector<std::string> CorpusFiles() {
    return vex::test::CorpusGifFiles(std::string(VEXAMO_SHARED_DIR) + "/corpus/gif");
}

// ---------------------------------------------------------------- deliberate differences

// The one table of what the preview does differently from a browser on purpose.
enum TDifference { dBackgroundFill, dIndexPastTable, dNoColourTable, dDelayClamp, dLooping, dCount };
struct TDifferenceRow {
    const char* Name;
    const char* Browser;
    const char* Preview;
};
const TDifferenceRow kDifferences[dCount] = {
    {"background fill", "pixels no frame covers, and what disposal 2 clears, are transparent",
     "transparent too when the image's current frame is transparent (key colour); otherwise the screen "
     "background of an image with transparency, else the window colour"},
    {"index past the table", "browsers disagree on a pixel index beyond the colour table",
     "the decoder masks such an index into the table (not compared), except the transparent index, which "
     "stays transparent"},
    {"no colour table", "a frame without any colour table has pixels of no defined colour",
     "a first frame without one makes the file unreadable (the reader needs its bitmap); a later one draws "
     "nothing"},
    {"delay clamp", "a delay of 10 ms or less plays at about 100 ms", "every delay is clamped to 50 ms .. 10 s"},
    {"looping", "plays the looping extension's count of times", "loops while Loop is on (the default)"},
};

struct TTally {
    int Uses[dCount] = {};
};

// Composed frame against the reference frame; returns the number of pixels
// that differ beyond the table, counting the rows that were used.
int CompareFrame(const TBitmap& ours, TColor key, TColor fill, const std::vector<uint32_t>& ref, int w, int h,
                 TTally& tally, std::string& first) {
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t r = ref[static_cast<size_t>(y) * w + x];
            const TColor c = ours.PixelColor(x, y);
            const bool clear = key != clNone && c == key;
            bool ok;
            if (r == kUndefined) {
                ok = true;
                ++tally.Uses[dIndexPastTable];
            } else if (r == kClear) {
                ok = clear;
                if (!ok && key == clNone && c == fill) {
                    ok = true;
                    ++tally.Uses[dBackgroundFill];
                }
            } else {
                ok = !clear && c == RGBColor((r >> 16) & 0xFF, (r >> 8) & 0xFF, r & 0xFF);
            }
            if (!ok && wrong++ == 0) {
                char msg[128];
                std::snprintf(msg, sizeof msg, "(%d, %d): ours %02X%02X%02X%s, reference %08X", x, y, GetRValue(c),
                              GetGValue(c), GetBValue(c), clear ? " (transparent)" : "", r);
                first = msg;
            }
        }
    return wrong;
}

// The colour untouched pixels get when the composition has no key colour.
TColor FillColour(TGIFImage& image) {
    return image.ScreenBackground != clNone && image.HasTransparency() ? ColorToRGB(image.ScreenBackground)
                                                                       : ColorToRGB(clWindow);
}

struct TFileResult {
    int Frames = 0;
    int Agree = 0;     // played in order and built on its own, both agree
    std::string Note;  // first disagreement
};

TFileResult CompareFile(const std::vector<uint8_t>& bytes, const TRefAnimation& ref, TTally& tally) {
    TFileResult result;
    result.Frames = static_cast<int>(ref.Frames.size());
    TGIFImage image;
    try {
        TMemoryStream s(bytes);
        image.LoadGifStream(s);
    } catch (const std::exception& e) {
        result.Note = std::string("not loaded: ") + e.what();
        if (result.Note.find("Wrong number of colors") != std::string::npos) {
            ++tally.Uses[dNoColourTable];
            result.Agree = result.Frames;
        }
        return result;
    }
    if (image.FrameCount() != result.Frames) {
        result.Note =
            "frames: ours " + std::to_string(image.FrameCount()) + ", reference " + std::to_string(result.Frames);
        return result;
    }
    if (image.LogicalWidth() != ref.Width || image.LogicalHeight() != ref.Height) {
        result.Note = "screen differs";
        return result;
    }
    const TColor fill = FillColour(image);
    TFrameComposer played(&image);
    for (int i = 0; i < result.Frames; ++i) {
        bool agree = true;
        for (int pass = 0; pass < 2 && agree; ++pass) {
            TFrameComposer fresh(&image);
            TFrameComposer& composer = pass == 0 ? played : fresh;
            TColor key = clNone;
            try {
                const TBitmap* b = composer.ComposeFrame(i, key);
                std::string first;
                if (CompareFrame(*b, key, fill, ref.Frames[static_cast<size_t>(i)], ref.Width, ref.Height, tally,
                                 first) > 0) {
                    agree = false;
                    if (result.Note.empty())
                        result.Note = "frame " + std::to_string(i) + (pass ? " on its own" : " played") + " " + first;
                }
            } catch (const std::exception& e) {
                agree = false;
                if (result.Note.empty()) result.Note = "frame " + std::to_string(i) + ": " + e.what();
            }
        }
        if (agree) ++result.Agree;
    }
    return result;
}

}  // namespace

TEST(ComposeOracle, EveryCorpusFileGiflibDecodesComposesAsABrowserShowsIt) {
    const std::vector<std::string> files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "shared corpus absent";
    const std::string root = std::string(VEXAMO_SHARED_DIR) + "/corpus/gif/";
    TTally tally;
    int compared = 0, frames = 0, agree = 0;
    for (const std::string& name : files) {
        const std::vector<uint8_t> bytes = ReadFileBytes(root + name);
        TRefAnimation ref;
        if (!ReferenceCompose(bytes, ref)) continue;
        ++compared;
        const TFileResult r = CompareFile(bytes, ref, tally);
        frames += r.Frames;
        agree += r.Agree;
        EXPECT_EQ(r.Agree, r.Frames) << name << ": " << r.Note;
    }
    std::printf("[ oracle   ] %d files giflib decodes, %d of %d frames agree; table rows used:", compared, agree,
                frames);
    for (int d = 0; d < dCount; ++d) std::printf(" %s %d;", kDifferences[d].Name, tally.Uses[d]);
    std::printf("\n");
    EXPECT_GT(compared, 0);
}

// ---------------------------------------------------------------- hand-made cases

namespace {

const std::vector<uint32_t> kColours = {
    0xFF00FF,  // 0 M magenta
    0xFF0000,  // 1 R red
    0x00FF00,  // 2 G green
    0x0000FF,  // 3 B blue
};

// The composed picture in letters: '.' transparent, '?' any other colour.
std::vector<std::string> Letters(const TBitmap& b, TColor key) {
    const std::map<TColor, char> names = {{RGBColor(255, 0, 255), 'M'},
                                          {RGBColor(255, 0, 0), 'R'},
                                          {RGBColor(0, 255, 0), 'G'},
                                          {RGBColor(0, 0, 255), 'B'}};
    std::vector<std::string> rows;
    for (int y = 0; y < b.Height(); ++y) {
        std::string row;
        for (int x = 0; x < b.Width(); ++x) {
            const TColor c = b.PixelColor(x, y);
            auto it = names.find(c);
            row += key != clNone && c == key ? '.' : it != names.end() ? it->second : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

struct THandMade {
    const char* Name;
    testgif::Gif Gif;
    std::vector<std::string> Last;  // the last frame, composed
};

std::vector<THandMade> HandMade() {
    return {
        // A full-screen opaque frame that is restored to the previous picture is
        // no start for a rebuild: what it covered comes back.
        {"RestorePreviousFrameIsNoStartFrame",
         {3,
          2,
          kColours,
          0,
          {{0, 0, {"111", "111"}, 10, 1, -1}, {0, 0, {"222", "222"}, 10, 3, -1}, {1, 1, {"3"}, 10, 1, -1}}},
         {"RRR", "RBR"}},
        // A screen-sized frame placed at x = 1 leaves column 0 as it was.
        {"ScreenSizedFrameOffTheOriginIsNoStartFrame",
         {3,
          2,
          kColours,
          0,
          {{0, 0, {"111", "111"}, 10, 1, -1}, {1, 0, {"222", "222"}, 10, 1, -1}, {1, 1, {"3"}, 10, 1, -1}}},
         {"RGG", "RBG"}},
        // Index 4 is the transparent one and magenta (index 0) is an opaque
        // colour like any other: only the transparent pixels are keyed.
        {"OpaquePixelsOfTheTransparentEntrysColourStay",
         {3,
          2,
          {0xFF00FF, 0xFF0000, 0x00FF00, 0xFF00FF},
          0,
          {{0, 0, {"013", "310"}, 10, 1, 0}, {0, 0, {"3"}, 10, 1, -1}}},
         {"MRM", "MR."}},
        // A transparent index beyond a four-colour table: those pixels are
        // transparent, not drawn in colour 0.
        {"TransparentIndexBeyondTheTable",
         {3, 2, kColours, 0, {{0, 0, {"141", "414"}, 10, 1, 4}, {2, 1, {"2"}, 10, 1, 4}}, 3},
         {"R.R", ".RG"}},
    };
}

}  // namespace

TEST(ComposeOracle, HandMadeCasesComposeAsTheReferenceAndAsWrittenDown) {
    for (const THandMade& c : HandMade()) {
        std::vector<uint8_t> bytes = testgif::Build(c.Gif);
        TRefAnimation ref;
        ASSERT_TRUE(ReferenceCompose(bytes, ref)) << c.Name;
        TTally tally;
        const TFileResult r = CompareFile(bytes, ref, tally);
        EXPECT_EQ(r.Agree, r.Frames) << c.Name << ": " << r.Note;
        TGIFImage image;
        TMemoryStream s(bytes);
        image.LoadGifStream(s);
        const int last = image.FrameCount() - 1;
        TFrameComposer composer(&image);
        TColor key = clNone;
        const TBitmap* b = composer.ComposeFrame(last, key);
        EXPECT_EQ(Letters(*b, key), c.Last) << c.Name << ", built on its own";
    }
}
