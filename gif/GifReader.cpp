// Stream reader: header, logical screen, global table, the block sequence,
// extensions and image blocks. Frames keep their LZW data undecoded.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "gif/GifCodec.h"
#include "gif/GifImage.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"

namespace vex {

namespace {

constexpr uint8_t kExtensionIntroducer = 0x21;  // '!'
constexpr uint8_t kImageIntroducer = 0x2C;      // ','
constexpr uint8_t kTrailer = 0x3B;              // ';'

const char* const kVersions[] = {"", "87a", "89a"};

[[noreturn]] void ShortRead() {
    throw EReadError("Stream read error");
}
[[noreturn]] void BadBlock() {
    throw EInvalidGraphicOperation("Stream read error");
}

// Cursor over the file's bytes. Soft reads take what is there and
// leave the rest of the destination as it was; hard reads raise on short data.
class TGifCursor {
public:
    TGifCursor(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

    bool HasData() const { return FPos < FSize; }
    size_t Left() const { return FSize - FPos; }
    size_t Pos() const { return FPos; }
    const uint8_t* Here() const { return FData + FPos; }
    const uint8_t* At(size_t pos) const { return FData + pos; }
    void Skip(size_t n) { FPos += std::min(n, Left()); }
    void SkipToEnd() { FPos = FSize; }

    size_t SoftRead(void* dst, size_t n) {
        n = std::min(n, Left());
        if (n) std::memcpy(dst, FData + FPos, n);
        FPos += n;
        return n;
    }
    void HardRead(void* dst, size_t n) {
        if (n > Left()) {
            FPos = FSize;
            ShortRead();
        }
        SoftRead(dst, n);
    }
    uint8_t HardByte() {
        if (!HasData()) ShortRead();
        return FData[FPos++];
    }
    // Next byte that is not zero; 0 at the end of data.
    uint8_t NextBlockByte() {
        while (FPos < FSize) {
            uint8_t b = FData[FPos++];
            if (b != 0) return b;
        }
        return 0;
    }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

bool SameTextN(const uint8_t* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = a[i], y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Data sub-blocks into lines; stops at a zero length or at the end of data.
void ReadSubBlocks(TGifCursor& in, TStringList& lines) {
    while (in.HasData()) {
        uint8_t len = in.Here()[0];
        in.Skip(1);
        if (len == 0) break;
        size_t n = std::min<size_t>(len, in.Left());
        lines.Add(std::string(reinterpret_cast<const char*>(in.Here()), n));
        in.Skip(n);
    }
}

// Extension labels (the byte after the introducer).
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint8_t kApplicationLabel = 0xFF;
constexpr uint8_t kPlainTextLabel = 0x01;

// One extension after its introducer; nullptr when the data ends before the label.
// Extension: label, then by label
//   graphic control: block size (4), packed (bits 2-4 disposal, bit 0 transparent
//     index given), delay u16 in hundredths of a second, transparent index, terminator
//   comment: data sub-blocks only
//   plain text: block size (12), grid left/top/width/height u16, cell width/height,
//     foreground and background index, then data sub-blocks
//   application: block size (11), identifier (8) and authentication code (3), then
//     data sub-blocks
// The fixed part is kept in Header as read, block size first.
std::unique_ptr<TExtension> ReadExtension(TGifCursor& in) {
    if (!in.HasData()) return nullptr;
    uint8_t label = in.HardByte();
    auto ext = std::make_unique<TExtension>();
    switch (label) {
    case kGraphicControlLabel:
        ext->Kind = TExtensionKind::GraphicControl;
        in.SoftRead(ext->Header, 6);
        break;
    case kCommentLabel:
        ext->Kind = TExtensionKind::Comment;
        ext->SubBlocks = std::make_unique<TStringList>();
        ReadSubBlocks(in, *ext->SubBlocks);
        break;
    case kPlainTextLabel:
        ext->Kind = TExtensionKind::PlainText;
        in.SoftRead(ext->Header, 13);
        ext->SubBlocks = std::make_unique<TStringList>();
        ReadSubBlocks(in, *ext->SubBlocks);
        break;
    case kApplicationLabel:
        ext->Kind = TExtensionKind::Application;
        in.SoftRead(ext->Header, 12);
        ext->SubBlocks = std::make_unique<TStringList>();
        ReadSubBlocks(in, *ext->SubBlocks);
        break;
    default: {
        char msg[64];
        std::snprintf(msg, sizeof msg, "Unrecognized extension block: %.2X", label);
        throw EInvalidGraphicOperation(msg);
    }
    }
    return ext;
}

// The looping application extension: identifier over the block size's bytes,
// first sub-block at least 3 bytes starting with 1. Returns the loop value or -1.
int LoopValue(const TExtension& ext) {
    if (ext.Kind != TExtensionKind::Application || !ext.SubBlocks || ext.SubBlocks->Count() < 1) return -1;
    size_t blockSize = ext.Header[0];
    if (blockSize > 11) return -1;
    if (std::memcmp(ext.Header + 1, "NETSCAPE2.0", blockSize) != 0 &&
        std::memcmp(ext.Header + 1, "ANIMEXTS1.0", blockSize) != 0)
        return -1;
    const std::string& s = (*ext.SubBlocks)[0];
    if (s.size() < 3 || static_cast<uint8_t>(s[0]) != 1) return -1;
    return static_cast<uint8_t>(s[1]) + 256 * static_cast<uint8_t>(s[2]);
}

[[noreturn]] void TooLarge(const char* what, int64_t w, int64_t h) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "GIF %s too large: %lld x %lld pixels (limit %lld pixels)", what,
                  static_cast<long long>(w), static_cast<long long>(h), static_cast<long long>(kMaxGifPixels));
    throw EInvalidGraphicOperation(msg);
}

}  // namespace

int BitsForColorCount(int count) {
    for (int bits = 1; bits <= 8; ++bits)
        if (count == (1 << bits)) return bits;
    throw EInvalidGraphicOperation("Wrong number of colors; must be a power of 2");
}

namespace {

// The image descriptor's fields once read (sizes already defaulted).
struct TImageDescriptor {
    int Left, Top, Width, Height;
    uint8_t Packed;
};

// Image descriptor after its introducer: left u16, top u16, width u16, height u16,
// packed (bit7 local table, bit6 interlaced, bits 0-2 table size), then the local
// colour table of 2^(size+1) RGB triples when bit7 is set. A zero width or
// height takes the logical screen's. Sets the frame's interlace flag and colours
// (freshItem: the frame's item is new, its colours still all zero).
TImageDescriptor ReadImageDescriptor(TGIFFrame& frame, TGifCursor& in, bool freshItem) {
    TGIFItem& item = *frame.SharedItem;
    const TGIFImage* owner = frame.OwnerImage;
    uint8_t d[9];
    in.HardRead(d, 9);
    TImageDescriptor desc{d[0] | (d[1] << 8), d[2] | (d[3] << 8), d[4] | (d[5] << 8), d[6] | (d[7] << 8), d[8]};
    if (owner) {
        if (desc.Width == 0) desc.Width = owner->RawLogicalWidth();
        if (desc.Height == 0) desc.Height = owner->RawLogicalHeight();
    }
    // Refuse absurd sizes before anything is allocated for them.
    if (static_cast<int64_t>(desc.Width) * desc.Height > kMaxGifPixels) TooLarge("frame", desc.Width, desc.Height);
    frame.IsInterlaced = (desc.Packed & 0x40) != 0;
    frame.HasLocalColors = (desc.Packed & 0x80) != 0;
    if (!freshItem) item.FrameColors.Clear();
    if (frame.HasLocalColors) {
        item.ColorBits = static_cast<uint8_t>((desc.Packed & 7) + 1);
        item.FrameColors.Count = 1 << item.ColorBits;
        in.HardRead(item.FrameColors.Entries, static_cast<size_t>(item.FrameColors.Count) * 3);
    }
    return desc;
}

// Image data: LZW minimum code size, then data sub-blocks (length byte, that many
// bytes) up to a zero length. Copies the code size byte and the complete
// sub-blocks with their terminator into code in one piece; a sub-block cut short
// by the end of data is dropped, and true is returned for that damage.
bool CopyImageData(TGifCursor& in, TMemoryStream& code) {
    const size_t start = in.Pos();
    in.HardByte();
    bool corrupt = false;
    if (!in.HasData()) {
        corrupt = true;
    } else {
        for (;;) {
            const size_t len = in.Here()[0];
            if (len + 1 > in.Left()) {
                corrupt = true;
                break;
            }
            in.Skip(len + 1);
            if (len == 0 || !in.HasData()) break;
        }
    }
    const size_t end = in.Pos();
    if (corrupt) in.SkipToEnd();
    code.Data().assign(in.At(start), in.At(end));
    code.SetPosition(0);
    return corrupt;
}

// Delay, transparency and disposal from the frame's graphic control extensions
// (Header: block size, packed, delay lo, delay hi, transparent index, terminator).
void ApplyGraphicControl(TGIFFrame& frame) {
    const TGIFItem& item = *frame.SharedItem;
    frame.DelayMs = 0;
    if (!frame.ExtensionList) return;
    for (const auto& ext : *frame.ExtensionList) {
        if (ext->Kind != TExtensionKind::GraphicControl) continue;
        const uint8_t* h = ext->Header;
        if (h[1] & 1) {
            if (h[4] < item.FrameColors.Count) frame.TransparentColor = item.FrameColors.Color(h[4]);
        } else {
            frame.TransparentColor = clNone;
        }
        // Delays from 6554 hundredths on do not fit 16 bits as milliseconds.
        const int delay = std::min((h[2] | (h[3] << 8)) * 10, 0xFFFF);
        frame.DelayMs = static_cast<uint16_t>(std::max<int>(delay, frame.DelayMs));
        frame.Disposal = static_cast<uint8_t>((h[1] >> 2) & 7);
    }
}

// Image block after its introducer: descriptor, local table, image data.
void ReadFrameFrom(TGIFFrame& frame, TGifCursor& in, bool freshItem) {
    TGIFItem& item = *frame.SharedItem;
    item.CodeStream.emplace();
    frame.IsCorrupt = false;
    try {
        const TImageDescriptor desc = ReadImageDescriptor(frame, in, freshItem);
        const bool corrupt = CopyImageData(in, *item.CodeStream);
        frame.IsCorrupt = corrupt;
        if (corrupt && !AcceptCorruptData) BadBlock();

        frame.ImageLeft = desc.Left;
        frame.ImageTop = desc.Top;
        item.ImageWidth = desc.Width;
        item.ImageHeight = desc.Height;
        item.DescriptorFlags = desc.Packed;
        if (!frame.HasLocalColors && frame.OwnerImage) item.FrameColors = frame.OwnerImage->SharedData()->GlobalColors;
        ApplyGraphicControl(frame);
    } catch (...) {
        item.CodeStream.reset();
        throw;
    }
}

// Header: signature "GIF" and version "87a" or "89a" (letters in either case).
void ReadHeader(TGifCursor& in, TGIFImage& image) {
    uint8_t sig[6] = {};
    in.SoftRead(sig, 6);
    if (!SameTextN(sig, "GIF", 3)) throw EInvalidGraphicOperation("Unknown GIF version");
    image.GifVersion = 0;
    for (uint8_t v = 0; v < 3; ++v) {
        if (kVersions[v][0] && SameTextN(sig + 3, kVersions[v], 3)) {
            image.GifVersion = v;
            break;
        }
    }
    if (image.GifVersion == 0) throw EInvalidGraphicOperation("Unknown GIF version");
}

// Logical screen: width u16, height u16, packed (bit7 global table, bits 4-6
// colour resolution - 1, bits 0-2 table size), background index, aspect; then
// the global colour table of 2^(size+1) RGB triples when bit7 is set.
void ReadScreen(TGifCursor& in, TGIFImage& image) {
    TGIFData& data = *image.SharedData();
    uint8_t sd[7] = {};
    in.SoftRead(sd, 7);
    const auto width = static_cast<uint16_t>(sd[0] | (sd[1] << 8));
    const auto height = static_cast<uint16_t>(sd[2] | (sd[3] << 8));
    image.SetLogicalWidth(width);
    image.SetLogicalHeight(height);
    if (static_cast<int64_t>(width) * height > kMaxGifPixels) TooLarge("logical screen", width, height);
    const uint8_t packed = sd[4];
    const uint8_t background = sd[5];
    data.PixelAspect = sd[6];
    data.GlobalColorBits = static_cast<uint8_t>((packed & 7) + 1);
    data.ColorResolution = static_cast<uint8_t>(((packed >> 4) & 7) + 1);
    if (packed & 0x80) {
        data.GlobalColors.Count = 1 << data.GlobalColorBits;
        in.SoftRead(data.GlobalColors.Entries, static_cast<size_t>(data.GlobalColors.Count) * 3);
        if (background < data.GlobalColors.Count) image.ScreenBackground = data.GlobalColors.Color(background);
    }
}

// A run of extensions starting at cur (an introducer, "!"), each introducer, label, body:
// graphic control and comment extensions are collected in run for the next
// image; plain text drops what was collected so far; a looping application
// extension sets the image's loop count. Returns the byte after the run
// (";" when the data ends).
uint8_t ReadExtensionRun(TGifCursor& in, TGIFImage& image, uint8_t cur, std::optional<TExtensionList>& run) {
    while (cur == kExtensionIntroducer) {
        std::unique_ptr<TExtension> ext = ReadExtension(in);
        if (!ext) return kTrailer;
        switch (ext->Kind) {
        case TExtensionKind::PlainText: run.reset(); break;
        case TExtensionKind::Application:
            if (int loop = LoopValue(*ext); loop >= 0) {
                image.HasLoopExtension = true;
                image.LoopCount = static_cast<uint16_t>(std::min(loop, 30000));
            }
            break;
        default:
            if (!run) run.emplace();
            run->push_back(std::move(ext));
            break;
        }
        cur = in.HasData() ? in.NextBlockByte() : kTrailer;
    }
    return cur;
}

// Comment extensions of a run that no image followed become the image comment
// (runs after the first are separated by an empty line).
void KeepImageComment(TGIFData& data, const TExtensionList& run) {
    for (const auto& ext : run) {
        if (ext->Kind != TExtensionKind::Comment || !ext->SubBlocks) continue;
        if (data.ImageComment.Count() > 0) data.ImageComment.Add("\r\n\r\n");
        for (const std::string& line : *ext->SubBlocks) data.ImageComment.Add(line);
    }
}

// The block sequence after the screen: extension runs and image blocks up to the
// trailer, the end of data or a byte that introduces no block. budget bounds the
// pixels all frames may declare together.
void ReadBlocks(TGifCursor& in, TGIFImage& image, int64_t budget) {
    TGIFData& data = *image.SharedData();
    int64_t declared = 0;
    uint8_t cur = in.NextBlockByte();
    while (cur != 0 && cur != kTrailer && in.HasData()) {
        std::optional<TExtensionList> run;
        cur = ReadExtensionRun(in, image, cur, run);
        if (cur == kImageIntroducer) {
            auto frame = std::make_unique<TGIFFrame>(&image);
            if (data.GlobalColors.Count > 0)
                frame->SharedItem->ColorBits = static_cast<uint8_t>(BitsForColorCount(data.GlobalColors.Count));
            frame->ExtensionList = std::move(run);
            ReadFrameFrom(*frame, in, true);
            declared += static_cast<int64_t>(frame->SharedItem->ImageWidth) * frame->SharedItem->ImageHeight;
            if (declared > budget)
                throw EInvalidGraphicOperation("GIF frames too large in total for the size of the file");
            image.FrameList().push_back(std::move(frame));
            cur = in.HasData() ? in.NextBlockByte() : kTrailer;
            if (cur != kExtensionIntroducer && cur != kImageIntroducer && cur != kTrailer) cur = 0;
        } else {
            // No image followed: comments after the last frame become the image comment.
            if ((data.ImageComment.Count() > 0 || !run) && cur != 0 && cur != kTrailer) BadBlock();
            if (run) KeepImageComment(data, *run);
        }
    }
}

}  // namespace

void ReadFrame(TGIFFrame& frame, TStream& data) {
    int64_t pos = data.Position();
    int64_t left = std::max<int64_t>(data.Size() - pos, 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(left));
    data.ReadBuffer(bytes.data(), left);
    TGifCursor in(bytes.data(), bytes.size());
    try {
        ReadFrameFrom(frame, in, false);
    } catch (...) {
        data.SetPosition(pos + static_cast<int64_t>(in.Pos()));
        throw;
    }
    data.SetPosition(pos + static_cast<int64_t>(in.Pos()));
}

void TGIFImage::ParseGif(int64_t count, TStream& source, bool buildFirstBitmap) {
    ClearImage();
    // Never allocate more than the source can deliver.
    const int64_t start = source.Position();
    if (count < 0 || count > source.Size() - start) ShortRead();
    // Memory streams are parsed where their bytes lie; other streams through a
    // private copy.
    const uint8_t* bytes = nullptr;
    std::vector<uint8_t> copy;
    if (count > 0) {
        if (const auto* view = dynamic_cast<const TReadOnlyMemoryStream*>(&source)) {
            bytes = view->Memory() + start;
        } else if (const auto* memory = dynamic_cast<const TMemoryStream*>(&source)) {
            bytes = memory->Data().data() + start;
        } else {
            copy.resize(static_cast<size_t>(count));
            source.ReadBuffer(copy.data(), count);
            bytes = copy.data();
        }
        if (copy.empty()) source.SetPosition(start + count);
    }
    TGifCursor in(bytes, static_cast<size_t>(count));

    if (count > 0) {
        ReadHeader(in, *this);
        ReadScreen(in, *this);
        // Pixels all frames may declare together: generous for real files, but a
        // small file cannot make us build gigabytes of frame bitmaps.
        ReadBlocks(in, *this, std::max(kMaxGifTotalPixels, count * kMaxGifPixelsPerByte));
    }

    if (!FFrames.empty()) {
        ActiveIndex = 0;
        PlanPixelArena();
        if (buildFirstBitmap) {
            try {
                ActiveBitmap();
            } catch (...) {
                FFrames.erase(FFrames.begin());
                throw;
            }
        }
    }
    SetPaletteModified(true);
    Changed();
}

}  // namespace vex
