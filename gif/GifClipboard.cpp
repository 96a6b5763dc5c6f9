// Clipboard copy and paste of GIF images: the "GIF Image" format carries the
// length-prefixed GIF file (every frame, with its timing), the standard bitmap
// carries frame 0 for programs that know no GIF.
#include <cstring>

#include "gif/GifImage.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"

namespace vex {

void TGIFImage::PasteFromClipboard(TClipboardFormat format, const std::vector<uint8_t>& data, const TPalette* palette) {
    const TClipboardFormat gif = GifClipboardFormat();
    TClipboard& clip = Clipboard();
    // GIF data handed in directly counts as much as GIF data on the clipboard.
    std::vector<uint8_t> gifData;
    bool haveGif = false;
    if (format == gif) {
        gifData = data;
        haveGif = true;
    } else if (clip.HasFormat(gif)) {
        gifData = clip.GetData(gif);
        haveGif = true;
    }
    if (haveGif) {
        TMemoryStream ms(std::move(gifData));
        uint8_t c[4] = {};
        ms.ReadBuffer(c, 4);
        const auto count =
            static_cast<int32_t>(uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24);
        ParseGif(count, ms, false);
        if (FrameCount() > 0) {
            ActiveIndex = 0;
            if (clip.HasFormat(CF_BITMAP)) {
                auto bmp = std::make_unique<TBitmap>();
                bmp->PasteFromClipboard(CF_BITMAP, clip.GetData(CF_BITMAP), palette);
                FrameAt(0)->CachedBitmap = std::move(bmp);
            }
        }
        return;
    }
    TBitmap bmp;
    bmp.PasteFromClipboard(format, data, palette);
    CopyFrom(&bmp);
}

void TGIFImage::CopyToClipboard(TClipboardFormat& format, std::vector<uint8_t>& data, TPalette& palette) {
    if (FrameCount() == 0) return;
    FrameAt(0)->FrameBitmap()->CopyToClipboard(format, data, palette);
    for (const auto& f : FrameList())
        if (!f->CodeStream() || f->CodeStream()->Size() == 0) return;
    TMemoryStream ms;
    WriteLengthPrefixed(ms);
    Clipboard().SetData(GifClipboardFormat(), std::move(ms.Data()));
}

}  // namespace vex
