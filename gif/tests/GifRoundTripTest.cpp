// Round trips over the shared corpus: every file that loads is saved and loaded
// again with the same frames, geometry, indices and code streams; and files whose
// frames were turned into bitmaps (so that everything is re-encoded) decode with
// giflib to the indices this codec read. Skips when the corpus is absent.
#include <gtest/gtest.h>

#include <filesystem>

#include "gif/GifImage.h"
#include "gif/GifWriter.h"
#include "gif/tests/GiflibOracle.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

using namespace vex;

namespace {

const std::string kCorpus = std::string(VEXAMO_SHARED_DIR) + "/corpus/gif/";

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> files;
    if (!std::filesystem::exists(kCorpus)) return files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(kCorpus))
        if (e.is_regular_file() && e.path().extension() == ".gif")
            files.push_back(std::filesystem::relative(e.path(), kCorpus).string());
    std::sort(files.begin(), files.end());
    return files;
}

// The code stream up to and including its terminator; a stream that was cut
// short in the source ends with the terminator the writer adds.
std::vector<uint8_t> Framed(const std::vector<uint8_t>& cs) {
    size_t pos = 1;
    while (pos < cs.size() && cs[pos] != 0 && cs[pos] + pos + 1 <= cs.size()) pos += cs[pos] + 1u;
    if (pos < cs.size() && cs[pos] == 0) return {cs.begin(), cs.begin() + long(pos + 1)};
    std::vector<uint8_t> out(cs.begin(), cs.begin() + long(std::min(pos, cs.size())));
    out.push_back(0);
    return out;
}

// Indices of a frame's bitmap as its raw rows (top to bottom, with the format's
// bit packing); empty when it has none.
std::vector<uint8_t> Indices(TGIFFrame& f, std::string& error) {
    std::vector<uint8_t> out;
    try {
        TBitmap* b = f.FrameBitmap();
        out.push_back(uint8_t(b->PixelFormat()));
        for (int y = 0; y < b->Height(); ++y) out.insert(out.end(), b->ScanLine(y), b->ScanLine(y) + b->Stride());
    } catch (const std::exception& e) {
        error = e.what();
    }
    return out;
}

// Indices as giflib delivers them: one byte per pixel.
std::vector<uint8_t> PixelIndices(TGIFFrame& f) {
    std::vector<uint8_t> out;
    TBitmap* b = f.FrameBitmap();
    for (int y = 0; y < b->Height(); ++y)
        for (int x = 0; x < b->Width(); ++x) out.push_back(uint8_t(b->PixelIndex(x, y)));
    return out;
}

// Loads a file; false when it has no frames or the codec refused it with its
// own errors. Any other error is a fault of the codec and fails the test.
bool LoadFile(const std::string& path, TGIFImage& img) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    try {
        TMemoryStream ms(std::move(bytes));
        img.LoadGifStream(ms);
        return img.FrameCount() > 0;
    } catch (const EInvalidGraphicOperation&) {
        return false;
    } catch (const EReadError&) {
        return false;
    } catch (const std::exception& e) {
        ADD_FAILURE() << path << ": load raised a foreign error: " << e.what();
        return false;
    }
}

// Files the writer refuses to write, because our own reader would refuse what
// it wrote, with the writer's message and why.
struct TRefusedSave {
    const char* File;
    const char* Message;
    const char* Why;
};
const TRefusedSave kRefusedSaves[] = {
    {"pillow/decompression_bomb_extents.gif", "GIF logical screen too large to write",
     "a frame at (65535, 65535): the screen recalculated from the frames is 65535 x 65535, beyond the "
     "reader's screen limit"},
};

const char* RefusedSave(const std::string& name) {
    for (const TRefusedSave& r : kRefusedSaves)
        if (name == r.File) return r.Message;
    return nullptr;
}

}  // namespace

TEST(GifRoundTrip, EveryCorpusFileThatLoadsIsWrittenBackWithTheSameFrames) {
    auto files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "shared corpus absent";
    int loaded = 0, saved = 0;
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        TGIFImage first;
        if (!LoadFile(kCorpus + name, first)) continue;
        ++loaded;
        // What was read, before saving can change anything.
        std::vector<std::vector<uint8_t>> streams;
        for (auto& f : first.FrameList()) streams.push_back(f->CodeStream()->Data());

        TMemoryStream out;
        try {
            first.SaveGifStream(out);
        } catch (const EInvalidGraphicOperation& e) {
            // Saving decodes every frame to learn its size; a frame without any
            // colour table cannot be decoded, and the save refuses. So does a
            // file the reader would not load back.
            const char* refused = RefusedSave(name);
            EXPECT_STREQ(e.what(), refused ? refused : "Wrong number of colors; must be a power of 2");
            EXPECT_EQ(out.Size(), 0);
            continue;
        }
        EXPECT_EQ(RefusedSave(name), nullptr) << "written although the reader refuses it";
        ++saved;
        EXPECT_EQ(out.Data()[0], 'G');
        out.SetPosition(0);
        TGIFImage second;
        try {
            second.LoadGifStream(out);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "written file does not load: " << e.what() << " (screen " << first.RawLogicalWidth()
                          << " x " << first.RawLogicalHeight() << ")";
            continue;
        }
        ASSERT_EQ(second.FrameCount(), first.FrameCount());
        EXPECT_EQ(second.RawLogicalWidth(), first.RawLogicalWidth());
        EXPECT_EQ(second.RawLogicalHeight(), first.RawLogicalHeight());
        EXPECT_EQ(second.HasLoopExtension, first.HasLoopExtension && first.FrameCount() > 1);
        for (int i = 0; i < first.FrameCount(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            TGIFFrame& a = *first.FrameAt(i);
            TGIFFrame& b = *second.FrameAt(i);
            EXPECT_EQ(b.ImageLeft, a.ImageLeft);
            EXPECT_EQ(b.ImageTop, a.ImageTop);
            EXPECT_EQ(b.SharedItem->ImageWidth, a.SharedItem->ImageWidth);
            EXPECT_EQ(b.SharedItem->ImageHeight, a.SharedItem->ImageHeight);
            EXPECT_EQ(b.IsInterlaced, a.IsInterlaced);
            EXPECT_EQ(b.DelayMs, a.DelayMs / 10 * 10);  // written in hundredths
            EXPECT_EQ(b.Disposal, a.Disposal);
            EXPECT_EQ(b.TransparentColor, a.TransparentColor);
            EXPECT_EQ(b.CodeStream()->Data(), Framed(streams[size_t(i)]));
            std::string ea, eb;
            std::vector<uint8_t> ia = Indices(a, ea), ib = Indices(b, eb);
            EXPECT_EQ(ea, eb);
            EXPECT_TRUE(ia == ib) << "indices differ";
        }
    }
    EXPECT_GT(saved, 100) << loaded << " files loaded";
}

TEST(GifRoundTrip, FramesReEncodedFromBitmapsDecodeWithGiflibToTheSameIndices) {
    if (!std::filesystem::exists(kCorpus)) GTEST_SKIP() << "shared corpus absent";
    const char* files[] = {
        "wuffs/muybridge.gif",                // 15 frames, global table
        "wuffs/hippopotamus.interlaced.gif",  // interlaced source, written plain
        "wuffs/hibiscus.regular.gif",         // photo-like, 256 colours
        "giflib/pic/fire.gif",                // 33 interlaced frames
        "giflib/pic/welcome2.gif",            // frames with offsets
        "gifsicle/logo.gif",                  // local tables
        "pillow/hopper.gif",
        "pillow/dispose_prev.gif",  // transparency and disposal
        "image-gif/tests/samples/2x2.gif",
        "wuffs/artificial-gif/frame-out-of-bounds.gif",
        "bench/two-colour-4096x4096.gif",  // 1-bit frame, long runs, table restarts
    };
    for (const char* name : files) {
        SCOPED_TRACE(name);
        TGIFImage img;
        ASSERT_TRUE(LoadFile(kCorpus + name, img));
        std::vector<std::vector<uint8_t>> expected;
        for (auto& f : img.FrameList()) expected.push_back(PixelIndices(*f));
        ReplaceFramesByBitmaps(img);
        TMemoryStream out;
        img.SaveGifStream(out);
        vex::testing::TGiflibImage g;
        std::string error;
        ASSERT_TRUE(vex::testing::GiflibDecodeFile(out.Data(), g, error)) << error;
        ASSERT_EQ(g.Frames.size(), expected.size());
        EXPECT_GT(g.GlobalColors, 0);  // the first frame supplied it
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_FALSE(g.Frames[i].Interlaced);
            EXPECT_EQ(g.Frames[i].LocalColors > 0, i > 0);
            EXPECT_TRUE(g.Frames[i].Pixels == expected[i]) << "indices differ";
        }
    }
}
