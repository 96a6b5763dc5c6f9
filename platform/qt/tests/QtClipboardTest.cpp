// The Qt clipboard behind TClipboard: named formats as custom MIME types, the
// standard bitmap as the clipboard image, formats added side by side.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/Bitmap.h"
#include "platform/qt/QtClipboard.h"

using namespace vex;

TEST(QtClipboard, NamedFormatTravelsAsCustomMimeType) {
    TQtClipboard clip;
    // Clearing first means a format left over from an earlier test cannot make the first HasFormat
    // check pass.
    clip.Clear();
    const TClipboardFormat gif = RegisterClipboardFormat("GIF Image");
    EXPECT_EQ(MimeTypeForFormat(gif), "application/x-qt-windows-mime;value=\"GIF Image\"");
    EXPECT_FALSE(clip.HasFormat(gif));
    // Arbitrary bytes, a zero and 0xFF among them, must come back unchanged.
    std::vector<uint8_t> bytes = {4, 0, 0, 0, 'G', 'I', 'F', 0, 0xFF};
    clip.SetData(gif, bytes);
    EXPECT_TRUE(clip.HasFormat(gif));
    EXPECT_EQ(clip.GetData(gif), bytes);
    // Reads Qt's clipboard directly rather than through TQtClipboard, to check the exact MIME
    // name.
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat(
        QStringLiteral("application/x-qt-windows-mime;value=\"GIF Image\"")));
    EXPECT_EQ(MimeTypeForFormat(0x1234), "application/x-vexamo-format-4660");
}

TEST(QtClipboard, BitmapIsTheClipboardImageAndFormatsAddUp) {
    TQtClipboard clip;
    clip.Clear();
    const TClipboardFormat gif = RegisterClipboardFormat("GIF Image");
    // Set before the bitmap, so the later check shows that SetData keeps formats already present.
    clip.SetData(gif, {1, 2, 3});

    TBitmap bmp(5, 3, pf32bit);
    bmp.Canvas().SetPixel(4, 2, clRed);
    bmp.Canvas().SetPixel(0, 0, clBlue);
    TClipboardFormat format = 0;
    std::vector<uint8_t> data;
    TPalette palette;
    bmp.CopyToClipboard(format, data, palette);
    clip.SetData(format, data);

    EXPECT_TRUE(clip.HasFormat(CF_BITMAP));
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasImage());
    EXPECT_EQ(clip.GetData(gif), (std::vector<uint8_t>{1, 2, 3}));  // still there

    TBitmap back;
    // GetData re-encodes the image as BMP; pixels in opposite corners show that orientation and
    // colour survive the round trip.
    back.PasteFromClipboard(CF_BITMAP, clip.GetData(CF_BITMAP), nullptr);
    ASSERT_EQ(back.Width(), 5);
    ASSERT_EQ(back.Height(), 3);
    EXPECT_EQ(back.PixelColor(4, 2), clRed);
    EXPECT_EQ(back.PixelColor(0, 0), clBlue);

    clip.Clear();
    EXPECT_FALSE(clip.HasFormat(gif));
    EXPECT_FALSE(clip.HasFormat(CF_BITMAP));
    EXPECT_TRUE(clip.GetData(CF_BITMAP).empty());
}

TEST(QtClipboard, InstallMakesItTheProcessClipboard) {
    // Keeps the current clipboard and restores it afterwards, so later tests see the same
    // clipboard they had.
    TClipboard* previous = SetClipboard(nullptr);
    TClipboard* installed = InstallQtClipboard();
    EXPECT_EQ(&Clipboard(), installed);
    SetClipboard(previous);
}
