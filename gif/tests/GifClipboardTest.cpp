// Clipboard copy and paste through an in-memory clipboard: the "GIF Image"
// format with the length-prefixed file, the standard bitmap for frame 0.
#include <gtest/gtest.h>

#include "gif/GifImage.h"
#include "gif/LzwEncoder.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"

using namespace vex;

namespace {

// A clipboard of its own for each test, restored afterwards.
class GifClipboard : public ::testing::Test {
protected:
    void SetUp() override { FPrevious = SetClipboard(&FClip); }
    void TearDown() override { SetClipboard(FPrevious); }
    TMemoryClipboard FClip;
    TClipboard* FPrevious = nullptr;
};

// Two 3x1 frames over a 2-colour global table (black, white); the second
// frame has a delay of 70 ms.
std::vector<uint8_t> TwoFrameFile() {
    // clang-format off
    std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a', 3, 0, 1, 0,
                              0x80, 0, 0,           // 2-entry global table, bg 0, aspect 0
                              0, 0, 0, 255, 255, 255};
    // clang-format on
    auto image = [&](std::vector<uint8_t> px) {
        f.insert(f.end(), {0x2C, 0, 0, 0, 0, 3, 0, 1, 0, 0});
        auto d = LzwEncode(px.data(), px.size(), 2);
        f.insert(f.end(), d.begin(), d.end());
    };
    image({0, 1, 0});
    f.insert(f.end(), {0x21, 0xF9, 4, 0, 7, 0, 0, 0});  // delay 7 hundredths
    image({1, 1, 0});
    f.push_back(0x3B);
    return f;
}

std::unique_ptr<TGIFImage> LoadBytes(const std::vector<uint8_t>& bytes) {
    auto img = std::make_unique<TGIFImage>();
    TMemoryStream ms(bytes);
    img->LoadGifStream(ms);
    return img;
}

}  // namespace

TEST_F(GifClipboard, CopyPutsBitmapAndGifDataAndPasteGetsEveryFrameBack) {
    auto img = LoadBytes(TwoFrameFile());
    TClipboardFormat format = 0;
    std::vector<uint8_t> data;
    TPalette palette;
    img->CopyToClipboard(format, data, palette);
    EXPECT_EQ(format, CF_BITMAP);
    ASSERT_TRUE(FClip.HasFormat(GifClipboardFormat()));

    // The GIF data is the length-prefixed file.
    std::vector<uint8_t> gif = FClip.GetData(GifClipboardFormat());
    TMemoryStream expected;
    img->WriteLengthPrefixed(expected);
    EXPECT_EQ(gif, expected.Data());

    // The caller puts the bitmap on the clipboard too; paste takes the frames
    // from the GIF data and frame 0's bitmap from the clipboard bitmap.
    FClip.SetData(format, data);
    TGIFImage pasted;
    pasted.PasteFromClipboard(CF_BITMAP, data, &palette);
    ASSERT_EQ(pasted.FrameCount(), 2);
    EXPECT_EQ(pasted.ActiveIndex, 0);
    EXPECT_EQ(pasted.FrameAt(1)->DelayMs, 70);
    ASSERT_NE(pasted.FrameAt(0)->CachedBitmap, nullptr);
    EXPECT_EQ(pasted.FrameAt(0)->CachedBitmap->PixelColor(1, 0), clWhite);
    EXPECT_EQ(pasted.FrameAt(1)->CachedBitmap, nullptr);  // decoded on demand
    EXPECT_EQ(pasted.FrameAt(1)->FrameBitmap()->PixelColor(0, 0), clWhite);
}

TEST_F(GifClipboard, GifDataHandedInDirectlyIsPasted) {
    auto img = LoadBytes(TwoFrameFile());
    TMemoryStream ms;
    img->WriteLengthPrefixed(ms);
    TGIFImage pasted;
    pasted.PasteFromClipboard(GifClipboardFormat(), ms.Data(), nullptr);
    EXPECT_EQ(pasted.FrameCount(), 2);
}

TEST_F(GifClipboard, FramesWithoutCodeGiveOnlyTheBitmap) {
    TBitmap bmp(2, 2, pf8bit);
    TGIFImage img;
    img.AppendFrame(&bmp);
    TClipboardFormat format = 0;
    std::vector<uint8_t> data;
    TPalette palette;
    img.CopyToClipboard(format, data, palette);
    EXPECT_EQ(format, CF_BITMAP);
    EXPECT_FALSE(data.empty());
    EXPECT_FALSE(FClip.HasFormat(GifClipboardFormat()));

    // An image without frames copies nothing.
    TGIFImage empty;
    format = 0;
    empty.CopyToClipboard(format, data, palette);
    EXPECT_EQ(format, 0u);
}

TEST_F(GifClipboard, PasteWithoutGifDataTakesTheBitmap) {
    TBitmap bmp(4, 3, pf32bit);
    bmp.Canvas().SetPixel(2, 1, clRed);
    TClipboardFormat format = 0;
    std::vector<uint8_t> data;
    TPalette palette;
    bmp.CopyToClipboard(format, data, palette);
    TGIFImage pasted;
    pasted.PasteFromClipboard(format, data, &palette);
    ASSERT_EQ(pasted.FrameCount(), 1);
    EXPECT_EQ(pasted.FrameAt(0)->FrameBitmap()->PixelColor(2, 1), clRed);
}

TEST_F(GifClipboard, DamagedGifDataRaises) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"shorter than the prefix", {1, 0}},
        {"count beyond the data", {100, 0, 0, 0, 'G', 'I', 'F'}},
        {"negative count", {0xFF, 0xFF, 0xFF, 0xFF, 'G'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FClip.Clear();
        FClip.SetData(GifClipboardFormat(), c.data);
        TGIFImage pasted;
        EXPECT_THROW(pasted.PasteFromClipboard(CF_BITMAP, {}, nullptr), EReadError);
        EXPECT_EQ(pasted.FrameCount(), 0);
    }
}
