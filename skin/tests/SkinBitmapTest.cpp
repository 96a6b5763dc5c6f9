// Skin reader: picture and picture-piece lookups, and the program's own skin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Stream.h"
#include "skin/SkinReader.h"
#include "skin/SkinWriter.h"

namespace vex {
namespace {

void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, uint16_t(v));
    Put16(b, uint16_t(v >> 16));
}

// An 8-bit BMP file image whose pixel (x, y) holds palette index x; palette
// entry i is red i, green 7, blue 255 - i, so a pixel's red tells its column.
std::vector<uint8_t> ColumnBmp(int width, int height) {
    const int stride = (width + 3) & ~3;
    const uint32_t pixelsAt = 14 + 40 + 256 * 4;
    std::vector<uint8_t> b;
    b.push_back('B'), b.push_back('M');    // file signature
    Put32(b, pixelsAt + stride * height);  // file size
    Put32(b, 0);                           // reserved
    Put32(b, pixelsAt);                    // offset of the pixels
    Put32(b, 40);                          // info header size
    Put32(b, uint32_t(width));             // width
    Put32(b, uint32_t(height));            // height, positive: bottom-up rows
    Put16(b, 1);                           // planes
    Put16(b, 8);                           // bits per pixel
    Put32(b, 0);                           // no compression
    Put32(b, uint32_t(stride * height));   // pixel bytes
    Put32(b, 2835), Put32(b, 2835);        // 72 dpi both ways
    Put32(b, 256), Put32(b, 0);            // colours used, important
    for (int i = 0; i < 256; ++i) {        // colour table: B, G, R, 0
        b.push_back(uint8_t(255 - i)), b.push_back(7), b.push_back(uint8_t(i)), b.push_back(0);
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < stride; ++x) b.push_back(x < width ? uint8_t(x) : 0);
    return b;
}

TColor ColumnColour(int column) {
    return TColor(column | 7 << 8 | (255 - column) << 16);
}

// "Strip": the 100 x 20 column picture; "Broken": a picture that does not decode.
void LoadPictureSkin(TSkinReader& r) {
    TSkinWriter w;
    w.AddPicture("Strip", ColumnBmp(100, 20));
    w.AddPicture("Broken", {'B', 'M', 1, 2, 3});
    r.LoadSkinData(w.Build());
}

TEST(SkinBitmap, PictureLoadsFromItsBytesAtEachLookup) {
    TSkinReader r;
    LoadPictureSkin(r);
    TBitmap bmp;
    ASSERT_TRUE(r.GetSkinBitmap("strip", bmp));
    EXPECT_EQ(bmp.Width(), 100);
    EXPECT_EQ(bmp.Height(), 20);
    EXPECT_EQ(bmp.PixelColor(0, 0), ColumnColour(0));
    EXPECT_EQ(bmp.PixelColor(99, 19), ColumnColour(99));
    // Again into a fresh bitmap: the picture's bytes are read from the start.
    TBitmap again;
    ASSERT_TRUE(r.GetSkinBitmap("STRIP", again));
    EXPECT_EQ(again.Width(), 100);

    TBitmap untouched(3, 2);
    EXPECT_FALSE(r.GetSkinBitmap("Missing", untouched));
    EXPECT_EQ(untouched.Width(), 3);
    // A picture that does not decode answers false instead of raising.
    EXPECT_FALSE(r.GetSkinBitmap("Broken", untouched));
    EXPECT_EQ(untouched.Width(), 3);
}

TEST(SkinBitmap, PieceCutsEqualColumns) {
    TSkinReader r;
    LoadPictureSkin(r);
    TBitmap piece;
    ASSERT_TRUE(r.GetSkinBitmapPiece("Strip", piece, 4, 2));
    ASSERT_EQ(piece.Width(), 25);
    ASSERT_EQ(piece.Height(), 20);
    for (int y : {0, 19})
        for (int x = 0; x < 25; ++x) ASSERT_EQ(piece.PixelColor(x, y), ColumnColour(25 + x)) << x << "," << y;

    // Width 100 in 3 pieces: 33 wide, the last piece ends at column 98.
    ASSERT_TRUE(r.GetSkinBitmapPiece("Strip", piece, 3, 3));
    EXPECT_EQ(piece.Width(), 33);
    EXPECT_EQ(piece.PixelColor(32, 0), ColumnColour(98));
    // One piece is the whole picture.
    ASSERT_TRUE(r.GetSkinBitmapPiece("Strip", piece, 1, 1));
    EXPECT_EQ(piece.Width(), 100);
}

TEST(SkinBitmap, PieceOfAMissingOrBadRequest) {
    TSkinReader r;
    LoadPictureSkin(r);
    TBitmap empty;
    EXPECT_FALSE(r.GetSkinBitmapPiece("Nothing", empty, 4, 2));
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_EQ(empty.Height(), 0);
    // A missing picture leaves even a drawn bitmap empty.
    TBitmap drawn(5, 5);
    EXPECT_FALSE(r.GetSkinBitmapPiece("Nothing", drawn, 4, 2));
    EXPECT_TRUE(drawn.IsEmpty());

    // Counts below 1 and indexes outside 1..count answer false and draw nothing.
    struct Bad {
        int count, index;
    };
    for (Bad b : {Bad{0, 1}, Bad{-1, 1}, Bad{4, 0}, Bad{4, 5}, Bad{4, -1}}) {
        TBitmap kept(7, 3);
        EXPECT_FALSE(r.GetSkinBitmapPiece("Strip", kept, b.count, b.index)) << b.count << "/" << b.index;
        EXPECT_EQ(kept.Width(), 7);
    }
}

TEST(SkinBitmap, NothingFoundWhenNotLoaded) {
    TSkinReader r;
    LoadPictureSkin(r);
    r.LoadSkinFile("/nonexistent/skin.skn");
    EXPECT_EQ(r.PictureCount(), 2);  // kept from the earlier load
    TBitmap bmp(4, 4);
    EXPECT_FALSE(r.GetSkinBitmap("Strip", bmp));
    EXPECT_FALSE(r.GetSkinBitmapPiece("Strip", bmp, 4, 2));
    EXPECT_EQ(bmp.Width(), 4);  // nothing drawn
}

// The skin staged next to the program loads completely and every picture decodes.
TEST(SkinBitmap, ProgramSkinLoads) {
    TSkinReader r(std::string(VEXAMO_SOURCE_DIR) + "/data/Skins/MacOS.skn");
    ASSERT_TRUE(r.Loaded());
    EXPECT_EQ(r.LoadStop(), TSkinLoadStop::slComplete);
    EXPECT_EQ(r.GetSkinInteger("TitleHeight"), 22);
    EXPECT_EQ(r.GetSkinByte("ButtonPieces"), 4);
    ASSERT_GT(r.PictureCount(), 0);
    for (int i = 0; i < r.PictureCount(); ++i) {
        TBitmap bmp;
        EXPECT_TRUE(r.GetSkinBitmap(r.PictureName(i), bmp)) << r.PictureName(i);
    }
    TBitmap title;
    ASSERT_TRUE(r.GetSkinBitmapPiece("TitleBar", title, r.GetSkinByte("TitleBarPieces"), 1));
    EXPECT_EQ(title.Width(), 64);
    EXPECT_EQ(title.Height(), r.GetSkinInteger("TitleHeight"));
}

}  // namespace
}  // namespace vex
