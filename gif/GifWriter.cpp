// Write side of the GIF codec: the file writer (frames read from a file are
// copied byte for byte, frames that exist only as a bitmap are reduced and
// LZW-encoded), the upkeep of graphic control extensions, and the clipboard.
// Every file is built completely in memory before a byte reaches the
// destination, so a failure leaves the destination untouched. (Clipboard copy
// and paste are in GifClipboard.cpp.)
#include <algorithm>
#include <array>
#include <cstring>

#include "gif/GifWriter.h"

#include "gif/GifCodec.h"
#include "gif/GifImage.h"
#include "gif/LzwEncoder.h"
#include "graphics/ColorReduction.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"

namespace vex {

namespace {

[[noreturn]] void NoData() {
    throw EInvalidGraphicOperation("No GIF Data to write");
}
[[noreturn]] void EncodingError() {
    throw EInvalidGraphicOperation("GIF image encoding error");
}

// Output buffer of the file being built.
class TOut {
public:
    void Byte(uint8_t b) { FData.push_back(b); }
    void Word(uint32_t v) {
        FData.push_back(static_cast<uint8_t>(v));
        FData.push_back(static_cast<uint8_t>(v >> 8));
    }
    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        FData.insert(FData.end(), b, b + n);
    }
    void Text(const char* s) { Bytes(s, std::strlen(s)); }
    // A colour table of 2^bits entries (entries beyond Count are zero).
    void Table(const TGIFColorList& colors, int bits) { Bytes(colors.Entries, size_t(3) << bits); }
    // One sub-block per line (at most 255 bytes of it, empty lines skipped),
    // then the terminator.
    void SubBlocks(const TStringList* lines) {
        if (lines) {
            for (int i = 0; i < lines->Count(); ++i) {
                const std::string& s = (*lines)[i];
                const size_t n = std::min<size_t>(s.size(), 255);
                if (n == 0) continue;
                Byte(static_cast<uint8_t>(n));
                Bytes(s.data(), n);
            }
        }
        Byte(0);
    }
    std::vector<uint8_t>& Data() { return FData; }

private:
    std::vector<uint8_t> FData;
};

// The smallest number of bits, from 1 upward, whose power of two holds count.
int BitsFor(int count) {
    int bits = 1;
    while (bits < 8 && (1 << bits) < count) ++bits;
    return bits;
}

uint32_t GetU16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t GetU32(const uint8_t* p) {
    return GetU16(p) | GetU16(p + 2) << 16;
}

const char* VersionText(uint8_t version) {
    // An image that never received a version (possible only by hand) is written
    // as 89a rather than without a version.
    return version == 1 ? "87a" : "89a";
}

void WriteExtension(TOut& out, const TExtension& e) {
    out.Byte(0x21);
    switch (e.Kind) {
    case TExtensionKind::GraphicControl:
        out.Byte(0xF9);
        // Block size and terminator are written as the format fixes them, so a
        // block read with a stray size byte still comes out readable.
        out.Byte(4);
        out.Bytes(e.Header + 1, 4);
        out.Byte(0);
        break;
    case TExtensionKind::Comment:
        out.Byte(0xFE);
        out.SubBlocks(e.SubBlocks.get());
        break;
    case TExtensionKind::PlainText:
        out.Byte(0x01);
        out.Byte(12);
        out.Bytes(e.Header + 1, 12);
        out.SubBlocks(e.SubBlocks.get());
        break;
    case TExtensionKind::Application:
        out.Byte(0xFF);
        out.Byte(11);
        out.Bytes(e.Header + 1, 11);
        out.SubBlocks(e.SubBlocks.get());
        break;
    }
}

// A frame's code stream as it was read or encoded. A stream that was cut short
// in the source file (it then lacks its terminator) gets the terminator back, so
// the blocks after it stay readable; complete streams are copied unchanged.
void WriteCodeStream(TOut& out, const std::vector<uint8_t>& cs) {
    size_t pos = 1;  // after the code size byte
    for (;;) {
        if (pos >= cs.size() || cs[pos] + pos + 1 > cs.size()) {
            // Ends without a terminator (or inside a block): keep the whole blocks.
            out.Bytes(cs.data(), std::min(pos, cs.size()));
            out.Byte(0);
            return;
        }
        if (cs[pos] == 0) {
            out.Bytes(cs.data(), pos + 1);
            return;
        }
        pos += cs[pos] + 1u;
    }
}

// The whole GIF file for image (EncodeAll has run).
std::vector<uint8_t> BuildFile(TGIFImage& image) {
    TGIFData& data = *image.SharedData();
    TOut out;
    out.Text("GIF");
    out.Text(VersionText(image.GifVersion));

    image.RecalcLogicalSize();
    out.Word(image.RawLogicalWidth());
    out.Word(image.RawLogicalHeight());
    const TGIFColorList& global = data.GlobalColors;
    int globalBits = 0;
    if (global.Count > 0) {
        const int resolution = BitsForColorCount(global.Count);
        globalBits = data.GlobalColorBits;
        // The size field must describe the table that follows.
        if (globalBits < 1 || globalBits > 8 || (1 << globalBits) != global.Count) globalBits = resolution;
        out.Byte(static_cast<uint8_t>(0x80 + ((resolution - 1) << 4) + (globalBits - 1)));
        int background = image.ScreenBackground == clNone ? -1 : global.IndexOf(image.ScreenBackground);
        out.Byte(static_cast<uint8_t>(background < 0 ? 0 : background));
    } else {
        out.Byte(0);
        out.Byte(0);
    }
    out.Byte(data.PixelAspect);
    if (global.Count > 0) out.Table(global, globalBits);

    if (image.HasLoopExtension && image.FrameCount() > 1) {
        out.Byte(0x21);
        out.Byte(0xFF);
        out.Byte(11);
        out.Text("NETSCAPE2.0");
        out.Byte(3);
        out.Byte(1);
        out.Word(image.LoopCount);
        out.Byte(0);
    }

    for (auto& fp : image.FrameList()) {
        TGIFFrame& frame = *fp;
        TGIFItem& item = *frame.SharedItem;
        if (frame.ExtensionList)
            for (const auto& e : *frame.ExtensionList) WriteExtension(out, *e);
        out.Byte(',');
        out.Word(static_cast<uint32_t>(frame.ImageLeft) & 0xFFFF);
        out.Word(static_cast<uint32_t>(frame.ImageTop) & 0xFFFF);
        out.Word(static_cast<uint32_t>(item.ImageWidth) & 0xFFFF);
        out.Word(static_cast<uint32_t>(item.ImageHeight) & 0xFFFF);
        uint8_t packed = 0;
        if (frame.HasLocalColors) {
            item.ColorBits = static_cast<uint8_t>(BitsFor(item.FrameColors.Count));
            packed = static_cast<uint8_t>(0x80 + item.ColorBits - 1);
        }
        if (frame.IsInterlaced) packed |= 0x40;
        out.Byte(packed);
        // 2^ColorBits entries: equal to Count for every table the codec makes, and
        // a table without entries still yields the two entries its flag promises.
        if (frame.HasLocalColors) out.Table(item.FrameColors, item.ColorBits);
        WriteCodeStream(out, item.CodeStream->Data());
    }

    if (data.ImageComment.Count() > 0) {
        out.Byte(0x21);
        out.Byte(0xFE);
        out.SubBlocks(&data.ImageComment);
    }
    out.Byte(';');
    return std::move(out.Data());
}

// Refuses a file that the reader would not load back, with a fixed text: a
// logical screen or a frame beyond the reader's pixel limit, frames declaring
// more pixels in total than the reader allows for a file of this size (the
// file can be smaller than the one read: extensions the model drops are gone).
// A frame without any colour table never gets this far: sizing it for the
// logical screen fails first.
void CheckReadable(TGIFImage& image, size_t fileSize) {
    if (int64_t(image.RawLogicalWidth()) * image.RawLogicalHeight() > kMaxGifPixels)
        throw EInvalidGraphicOperation("GIF logical screen too large to write");
    int64_t declared = 0;
    for (auto& fp : image.FrameList()) {
        const TGIFItem& item = *fp->SharedItem;
        // The reader takes a width or height of 0 from the logical screen.
        int64_t w = item.ImageWidth & 0xFFFF, h = item.ImageHeight & 0xFFFF;
        if (w == 0) w = image.RawLogicalWidth();
        if (h == 0) h = image.RawLogicalHeight();
        const int64_t pixels = w * h;
        if (pixels > kMaxGifPixels) throw EInvalidGraphicOperation("GIF frame too large to write");
        declared += pixels;
    }
    if (declared > std::max(kMaxGifTotalPixels, int64_t(fileSize) * kMaxGifPixelsPerByte))
        throw EInvalidGraphicOperation("GIF frames too large in total to write");
}

// Writes the encoded file for image, with or without the length prefix, in one
// piece.
std::vector<uint8_t> EncodeFile(TGIFImage& image) {
    if (image.FrameCount() == 0) NoData();
    image.EncodeAll();
    if (image.SharedData()->ImageComment.Count() > 0) image.GifVersion = 2;
    std::vector<uint8_t> file = BuildFile(image);
    CheckReadable(image, file.size());
    return file;
}

}  // namespace

// ---- writing

void TGIFImage::SaveGifStream(TStream& stream) {
    std::vector<uint8_t> file = EncodeFile(*this);
    stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
}

void TGIFImage::WriteLengthPrefixed(TStream& stream) {
    std::vector<uint8_t> file = EncodeFile(*this);
    if (file.size() > 0x7FFFFFFF) throw EInvalidGraphicOperation("GIF image encoding error");
    const auto n = static_cast<uint32_t>(file.size());
    file.insert(file.begin(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 24)});
    stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
}

void TGIFImage::SaveToFile(const std::string& fileName) {
    // Replace the file only once the new content is complete.
    std::vector<uint8_t> file = EncodeFile(*this);
    WriteFileAtomic(fileName, file.data(), file.size());
}

void TGIFImage::EncodeAll() {
    for (auto& fp : FrameList()) {
        TGIFFrame& frame = *fp;
        TGIFItem& item = *frame.SharedItem;
        if (!item.CodeStream || item.CodeStream->Size() == 0) {
            item.CodeStream.reset();
            EncodeFrame(frame);
        }
        SyncExtensions(frame);
    }
}

void TGIFImage::SyncExtensions(TGIFFrame& frame) {
    TExtension* gce = nullptr;
    if (frame.ExtensionList)
        for (auto& e : *frame.ExtensionList)
            if (e->Kind == TExtensionKind::GraphicControl) gce = e.get();
    if (!gce && (frame.DelayMs != 0 || frame.TransparentColor != clNone || frame.Disposal != 0)) {
        if (!frame.ExtensionList) frame.ExtensionList.emplace();
        auto e = std::make_unique<TExtension>(TExtensionKind::GraphicControl);
        e->Header[0] = 4;  // block size; packed byte and terminator stay 0
        gce = e.get();
        frame.ExtensionList->push_back(std::move(e));
    }
    if (gce) {
        uint8_t* h = gce->Header;
        const uint16_t delay = static_cast<uint16_t>(frame.DelayMs / 10);
        h[2] = static_cast<uint8_t>(delay);
        h[3] = static_cast<uint8_t>(delay >> 8);
        // The index already stored stays when its entry has the transparent
        // colour (a table may hold that colour twice, and other decoders go by
        // the index, not the colour), and so does an index beyond the table,
        // whose pixels are transparent although it names no colour.
        const int index = frame.TransparentIndex();
        if (index < 0 || index > 255) {
            h[1] &= static_cast<uint8_t>(~0x01);
        } else {
            h[4] = static_cast<uint8_t>(index);
            h[1] |= 0x01;
        }
        h[1] = static_cast<uint8_t>((h[1] & ~0x1C) | ((frame.Disposal & 7) << 2));
    }
    if (frame.ExtensionList) {
        std::erase_if(*frame.ExtensionList, [](const std::unique_ptr<TExtension>& e) {
            return e->Kind == TExtensionKind::Comment && (!e->SubBlocks || e->SubBlocks->Count() == 0);
        });
        if (!frame.ExtensionList->empty()) GifVersion = 2;
    }
}

void TGIFImage::EncodeFrame(TGIFFrame& frame) {
    TBitmap* bmp = frame.CachedBitmap.get();
    if (!bmp || bmp->IsEmpty()) NoData();

    std::unique_ptr<TMemoryStream> bmpStream;
    if (bmp->PixelFormat() == pf1bit || bmp->PixelFormat() == pf4bit || bmp->PixelFormat() == pf8bit) {
        bmpStream = std::make_unique<TMemoryStream>();
        bmp->SaveToStream(*bmpStream);
    } else {
        const uint8_t method = frame.UseGrayscale ? uint8_t(rmGrayScale) : DefaultReduction;
        bmpStream = ReduceBitmapToStream(*bmp, pf8bit, method);
        if (method == rmGrayScale) frame.UseGrayscale = true;
    }

    // Read the BMP back: information header at 14, colour table at 54, pixels at
    // the offset the file header gives.
    const std::vector<uint8_t>& b = bmpStream->Data();
    if (b.size() < 54) EncodingError();
    const uint8_t* info = b.data() + 14;
    const int bits = static_cast<int>(GetU16(info + 14));
    if (bits != 1 && bits != 4 && bits != 8) EncodingError();
    const auto width = static_cast<int32_t>(GetU32(info + 4));
    const auto height = static_cast<int32_t>(GetU32(info + 8));
    const size_t colors = size_t(1) << bits;
    const size_t pixelOffset = GetU32(b.data() + 10);
    const size_t stride = ((static_cast<size_t>(std::max(width, 0)) * size_t(bits) + 31) / 32) * 4;
    if (width <= 0 || height <= 0 || 54 + colors * 4 > b.size() || pixelOffset > b.size() ||
        stride * static_cast<size_t>(height) > b.size() - pixelOffset)
        EncodingError();

    TGIFItem& item = *frame.SharedItem;
    frame.IsInterlaced = false;
    item.FrameColors.Clear();
    item.FrameColors.Count = static_cast<int32_t>(std::min<size_t>(256, colors));
    for (int i = 0; i < item.FrameColors.Count; ++i) {
        const uint8_t* q = b.data() + 54 + 4 * i;
        item.FrameColors.Entries[i][0] = q[2];
        item.FrameColors.Entries[i][1] = q[1];
        item.FrameColors.Entries[i][2] = q[0];
    }

    if (item.CodeStream)
        item.CodeStream->Clear();
    else
        item.CodeStream.emplace();
    try {
        EncodePixels(*item.CodeStream, info, b.data() + pixelOffset, this);
    } catch (const EAbort&) {
        frame.ResetFrame();
        throw;
    }
    item.CodeStream->SetPosition(0);

    item.ColorBits = static_cast<uint8_t>(BitsFor(item.FrameColors.Count));
    TGIFData& data = *SharedData();
    if (data.GlobalColors.Count == 0) {
        data.GlobalColors = item.FrameColors;
        data.GlobalColorBits = item.ColorBits;
        frame.HasLocalColors = false;
    } else {
        frame.HasLocalColors = true;
    }
    item.ImageWidth = width;
    item.ImageHeight = height;
    SetLogicalWidth(static_cast<uint16_t>(
        std::clamp<int64_t>(std::max<int64_t>(RawLogicalWidth(), int64_t(frame.ImageLeft) + width), 0, 0xFFFF)));
    SetLogicalHeight(static_cast<uint16_t>(
        std::clamp<int64_t>(std::max<int64_t>(RawLogicalHeight(), int64_t(frame.ImageTop) + height), 0, 0xFFFF)));
}

void EncodePixels(TStream& target, const uint8_t* bmpInfoHeader, const uint8_t* pixels, TGraphic* progress) {
    const int width = static_cast<int32_t>(GetU32(bmpInfoHeader + 4));
    const int height = static_cast<int32_t>(GetU32(bmpInfoHeader + 8));
    const int bits = static_cast<int>(GetU16(bmpInfoHeader + 14));
    if ((bits != 1 && bits != 4 && bits != 8) || width < 0 || height < 0) EncodingError();
    const size_t stride = ((static_cast<size_t>(width) * size_t(bits) + 31) / 32) * 4;

    if (progress) progress->Progress(TProgressStage::psStarting, 0, "");
    try {
        std::vector<uint8_t> out;
        out.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) / 2 + 64);
        TLzwEncoder encoder(out, bits == 1 ? 2 : bits);
        // Room for whole unpacked bytes past the width.
        std::vector<uint8_t> row(static_cast<size_t>(width) + 8);
        std::array<std::array<uint8_t, 8>, 256> unpack{};
        for (int v = 0; v < 256; ++v)
            for (int k = 0; k < 8; ++k)
                unpack[size_t(v)][size_t(k)] = static_cast<uint8_t>(bits == 4 ? (k == 0   ? v >> 4
                                                                                 : k == 1 ? v & 0x0F
                                                                                          : 0)
                                                                              : (v >> (7 - k)) & 1);
        for (int y = 0; y < height; ++y) {
            // The top image row is the last row of the bottom-up area.
            const uint8_t* src = pixels + static_cast<size_t>(height - 1 - y) * stride;
            if (bits == 8) {
                encoder.Add(src, static_cast<size_t>(width));
            } else {
                // Unpack a whole byte at a time: high half (or bit) first.
                // (Copies of a constant size, so that each is a single move.)
                const size_t perByte = bits == 4 ? 2 : 8;
                const size_t bytes = (static_cast<size_t>(width) + perByte - 1) / perByte;
                if (bits == 4)
                    for (size_t i = 0; i < bytes; ++i) std::memcpy(row.data() + i * 2, unpack[src[i]].data(), 2);
                else
                    for (size_t i = 0; i < bytes; ++i) std::memcpy(row.data() + i * 8, unpack[src[i]].data(), 8);
                encoder.Add(row.data(), static_cast<size_t>(width));
            }
            if (progress)
                progress->Progress(TProgressStage::psRunning, static_cast<uint8_t>(int64_t(y + 1) * 100 / height), "");
        }
        encoder.Finish();
        target.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
    } catch (const std::exception& e) {
        if (progress) progress->Progress(TProgressStage::psEnding, 0, e.what());
        throw;
    }
    if (progress) progress->Progress(TProgressStage::psEnding, 100, "");
}

// ---- helpers

void ReplaceFramesByBitmaps(TGIFImage& image) {
    for (auto& fp : image.FrameList()) fp->FrameBitmap();  // decode everything first
    for (auto& fp : image.FrameList()) {
        TGIFFrame& f = *fp;
        // ResetFrame gives the frame a fresh item of its own (other copies keep
        // the shared one) and clears the fields, which are put back.
        const int32_t left = f.ImageLeft, top = f.ImageTop;
        const TColor transparent = f.TransparentColor;
        const uint16_t delay = f.DelayMs;
        const uint8_t disposal = f.Disposal;
        const bool grey = f.UseGrayscale;
        f.ResetFrame();
        f.ImageLeft = left;
        f.ImageTop = top;
        f.TransparentColor = transparent;
        f.DelayMs = delay;
        f.Disposal = disposal;
        f.UseGrayscale = grey;
    }
    // Fresh image-wide data (other copies of the image keep theirs): the comment
    // and aspect byte are carried over, the colour table is not.
    TGIFData& old = *image.SharedData();
    const TStringList comment = old.ImageComment;
    const uint8_t aspect = old.PixelAspect;
    const uint8_t version = image.GifVersion;
    const TColor background = image.ScreenBackground;
    const bool loop = image.HasLoopExtension;
    const uint16_t loopCount = image.LoopCount;
    const int32_t active = image.ActiveIndex;
    auto frames = std::move(image.FrameList());
    image.FrameList().clear();
    image.ClearImage();
    image.FrameList() = std::move(frames);
    image.SharedData()->ImageComment = comment;
    image.SharedData()->PixelAspect = aspect;
    image.GifVersion = version;
    image.ScreenBackground = background;
    image.HasLoopExtension = loop;
    image.LoopCount = loopCount;
    image.ActiveIndex = active;
}

}  // namespace vex
