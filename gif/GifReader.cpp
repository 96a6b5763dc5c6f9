// Stream reader: header, logical screen, global table, the block sequence,
// extensions and image blocks. Frames keep their LZW data undecoded.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gif/GifImage.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"

namespace vex {

namespace {

constexpr uint8_t kExtensionIntroducer = 0x21;  // '!'
constexpr uint8_t kImageIntroducer = 0x2C;      // ','
constexpr uint8_t kTrailer = 0x3B;              // ';'

const char* const kVersions[] = {"", "87a", "89a"};

[[noreturn]] void ShortRead() { throw EReadError("Stream read error"); }
[[noreturn]] void BadBlock() { throw EInvalidGraphicOperation("Stream read error"); }

// Cursor over the private copy of the file. Soft reads take what is there and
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

// One extension after its introducer; nullptr when the data ends before the label.
std::unique_ptr<TExtension> ReadExtension(TGifCursor& in) {
    if (!in.HasData()) return nullptr;
    uint8_t label = in.HardByte();
    auto ext = std::make_unique<TExtension>();
    switch (label) {
    case 0xF9:
        ext->Kind = TExtensionKind::GraphicControl;
        in.SoftRead(ext->Header, 6);
        break;
    case 0xFE:
        ext->Kind = TExtensionKind::Comment;
        ext->SubBlocks = std::make_unique<TStringList>();
        ReadSubBlocks(in, *ext->SubBlocks);
        break;
    case 0x01:
        ext->Kind = TExtensionKind::PlainText;
        in.SoftRead(ext->Header, 13);
        ext->SubBlocks = std::make_unique<TStringList>();
        ReadSubBlocks(in, *ext->SubBlocks);
        break;
    case 0xFF:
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

void ReadFrameFrom(TGIFFrame& frame, TGifCursor& in);

}  // namespace

int BitsForColorCount(int count) {
    for (int bits = 1; bits <= 8; ++bits)
        if (count == (1 << bits)) return bits;
    throw EInvalidGraphicOperation("Wrong number of colors; must be a power of 2");
}

namespace {

void ReadFrameFrom(TGIFFrame& frame, TGifCursor& in) {
    TGIFItem& item = *frame.SharedItem;
    TGIFImage* owner = frame.OwnerImage;
    item.CodeStream = std::make_unique<TMemoryStream>();
    frame.IsCorrupt = false;
    try {
        uint8_t d[9];
        in.HardRead(d, 9);
        int left = d[0] | (d[1] << 8);
        int top = d[2] | (d[3] << 8);
        int width = d[4] | (d[5] << 8);
        int height = d[6] | (d[7] << 8);
        uint8_t packed = d[8];
        if (owner) {
            if (width == 0) width = owner->RawLogicalWidth();
            if (height == 0) height = owner->RawLogicalHeight();
        }
        // Refuse absurd sizes before anything is allocated for them.
        if (static_cast<int64_t>(width) * height > kMaxGifPixels) TooLarge("frame", width, height);
        frame.IsInterlaced = (packed & 0x40) != 0;
        if (packed & 0x80) {
            item.ColorBits = static_cast<uint8_t>((packed & 7) + 1);
            frame.HasLocalColors = true;
            item.FrameColors.Clear();
            item.FrameColors.Count = 1 << item.ColorBits;
            in.HardRead(item.FrameColors.Entries, static_cast<size_t>(item.FrameColors.Count) * 3);
        } else {
            frame.HasLocalColors = false;
            item.FrameColors.Clear();
        }
        // Code size byte, then complete sub-blocks up to the terminator, copied
        // in one piece. A sub-block cut short by the end of data is dropped.
        size_t start = in.Pos();
        in.HardByte();
        bool corrupt = false;
        if (!in.HasData()) {
            corrupt = true;
        } else {
            for (;;) {
                size_t len = in.Here()[0];
                if (len + 1 > in.Left()) {
                    corrupt = true;
                    break;
                }
                in.Skip(len + 1);
                if (len == 0 || !in.HasData()) break;
            }
        }
        size_t end = in.Pos();
        if (corrupt) in.SkipToEnd();
        item.CodeStream->Data().assign(in.At(start), in.At(end));
        frame.IsCorrupt = corrupt;
        if (corrupt && !AcceptCorruptData) BadBlock();
        item.CodeStream->SetPosition(0);

        frame.ImageLeft = left;
        frame.ImageTop = top;
        item.ImageWidth = width;
        item.ImageHeight = height;
        item.DescriptorFlags = packed;
        if (!frame.HasLocalColors && owner) item.FrameColors = owner->SharedData()->GlobalColors;

        frame.DelayMs = 0;
        if (frame.ExtensionList) {
            for (const auto& ext : *frame.ExtensionList) {
                if (ext->Kind != TExtensionKind::GraphicControl) continue;
                const uint8_t* h = ext->Header;  // size, packed, delay lo, delay hi, index, terminator
                if (h[1] & 1) {
                    if (h[4] < item.FrameColors.Count) frame.TransparentColor = item.FrameColors.Color(h[4]);
                } else {
                    frame.TransparentColor = clNone;
                }
                // Delays from 6554 hundredths on do not fit 16 bits as milliseconds.
                int delay = std::min((h[2] | (h[3] << 8)) * 10, 0xFFFF);
                frame.DelayMs = static_cast<uint16_t>(std::max<int>(delay, frame.DelayMs));
                frame.Disposal = static_cast<uint8_t>((h[1] >> 2) & 7);
            }
        }
    } catch (...) {
        item.CodeStream.reset();
        throw;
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
        ReadFrameFrom(frame, in);
    } catch (...) {
        data.SetPosition(pos + static_cast<int64_t>(in.Pos()));
        throw;
    }
    data.SetPosition(pos + static_cast<int64_t>(in.Pos()));
}

void TGIFImage::ParseGif(int64_t count, TStream& source, bool buildFirstBitmap) {
    ClearImage();
    // Never allocate more than the source can deliver.
    if (count < 0 || count > source.Size() - source.Position()) ShortRead();
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    source.ReadBuffer(bytes.data(), count);
    TGifCursor in(bytes.data(), bytes.size());
    TGIFData& data = *FSharedData;

    if (count > 0) {
        uint8_t sig[6] = {};
        in.SoftRead(sig, 6);
        if (!SameTextN(sig, "GIF", 3)) throw EInvalidGraphicOperation("Unknown GIF version");
        GifVersion = 0;
        for (uint8_t v = 0; v < 3; ++v) {
            if (kVersions[v][0] && SameTextN(sig + 3, kVersions[v], 3)) {
                GifVersion = v;
                break;
            }
        }
        if (GifVersion == 0) throw EInvalidGraphicOperation("Unknown GIF version");

        uint8_t sd[7] = {};
        in.SoftRead(sd, 7);
        FLogicalWidth = static_cast<uint16_t>(sd[0] | (sd[1] << 8));
        FLogicalHeight = static_cast<uint16_t>(sd[2] | (sd[3] << 8));
        if (static_cast<int64_t>(FLogicalWidth) * FLogicalHeight > kMaxGifPixels)
            TooLarge("logical screen", FLogicalWidth, FLogicalHeight);
        uint8_t packed = sd[4];
        uint8_t background = sd[5];
        data.PixelAspect = sd[6];
        data.GlobalColorBits = static_cast<uint8_t>((packed & 7) + 1);
        data.ColorResolution = static_cast<uint8_t>(((packed >> 4) & 7) + 1);
        if (packed & 0x80) {
            data.GlobalColors.Count = 1 << data.GlobalColorBits;
            in.SoftRead(data.GlobalColors.Entries, static_cast<size_t>(data.GlobalColors.Count) * 3);
            if (background < data.GlobalColors.Count) ScreenBackground = data.GlobalColors.Color(background);
        }

        // Pixels all frames may declare together: generous for real files, but a
        // small file cannot make us build gigabytes of frame bitmaps.
        const int64_t budget = std::max(kMaxGifTotalPixels, count * kMaxGifPixelsPerByte);
        int64_t declared = 0;

        uint8_t cur = in.NextBlockByte();
        while (cur != 0 && cur != kTrailer && in.HasData()) {
            // Extension run: graphic control and comment extensions are kept for
            // the next image; plain text drops what was collected so far.
            std::unique_ptr<TExtensionList> run;
            while (cur == kExtensionIntroducer) {
                std::unique_ptr<TExtension> ext = ReadExtension(in);
                if (!ext) {
                    cur = kTrailer;
                    break;
                }
                switch (ext->Kind) {
                case TExtensionKind::PlainText:
                    run.reset();
                    break;
                case TExtensionKind::Application:
                    if (int loop = LoopValue(*ext); loop >= 0) {
                        HasLoopExtension = true;
                        LoopCount = static_cast<uint16_t>(std::min(loop, 30000));
                    }
                    break;
                default:
                    if (!run) run = std::make_unique<TExtensionList>();
                    run->push_back(std::move(ext));
                    break;
                }
                cur = in.HasData() ? in.NextBlockByte() : kTrailer;
            }

            if (cur == kImageIntroducer) {
                auto frame = std::make_unique<TGIFFrame>(this);
                if (data.GlobalColors.Count > 0)
                    frame->SharedItem->ColorBits = static_cast<uint8_t>(BitsForColorCount(data.GlobalColors.Count));
                frame->ExtensionList = std::move(run);
                ReadFrameFrom(*frame, in);
                declared += static_cast<int64_t>(frame->SharedItem->ImageWidth) * frame->SharedItem->ImageHeight;
                if (declared > budget)
                    throw EInvalidGraphicOperation("GIF frames too large in total for the size of the file");
                FFrames.push_back(std::move(frame));
                cur = in.HasData() ? in.NextBlockByte() : kTrailer;
                if (cur != kExtensionIntroducer && cur != kImageIntroducer && cur != kTrailer) cur = 0;
            } else {
                // No image followed: comments after the last frame become the image comment.
                if ((data.ImageComment.Count() > 0 || !run) && cur != 0 && cur != kTrailer) BadBlock();
                if (run) {
                    for (const auto& ext : *run) {
                        if (ext->Kind != TExtensionKind::Comment || !ext->SubBlocks) continue;
                        if (data.ImageComment.Count() > 0) data.ImageComment.Add("\r\n\r\n");
                        for (const std::string& line : *ext->SubBlocks) data.ImageComment.Add(line);
                    }
                }
            }
        }
    }

    if (!FFrames.empty()) {
        ActiveIndex = 0;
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
