/*
 * Decodes a whole GIF from memory with giflib and replays its frames onto a 0xFFRRGGBB screen
 * buffer. The constructor reads through ReadFromMemory from a TReader cursor, keeps the decoded
 * file only when it decodes fully and has a non-empty screen, then calls Rewind. Next applies the
 * previous frame's disposal, saves the screen when the current frame restores it, and paints the
 * frame's visible pixels. Control parses each frame's graphic control data for Next and DelayMs.
 */
#include "compose/tests/reference/GiflibComposer.h"

#include <gif_lib.h>

#include <algorithm>
#include <filesystem>

namespace vex::test {

namespace {

struct TReader {
    const uint8_t* Data;
    size_t Size;
    size_t Pos;
};

// giflib's read callback: copies at most len bytes and returns fewer at the end, so a truncated
// file reads short instead of past the buffer.
int ReadFromMemory(GifFileType* gif, GifByteType* buf, int len) {
    auto* r = static_cast<TReader*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(len), r->Size - r->Pos);
    std::copy_n(r->Data + r->Pos, n, buf);
    r->Pos += n;
    return static_cast<int>(n);
}

}  // namespace

TGiflibComposer::TGiflibComposer(const uint8_t* data, size_t size) {
    TReader reader{data, size, 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &err);
    if (!gif) return;
    // On failure FGif stays null, so Ok() is false and FrameCount() returns 0.
    if (DGifSlurp(gif) != GIF_OK || gif->SWidth <= 0 || gif->SHeight <= 0) {
        DGifCloseFile(gif, &err);
        return;
    }
    FGif = gif;
    FWidth = gif->SWidth;
    FHeight = gif->SHeight;
    Rewind();
}

TGiflibComposer::~TGiflibComposer() {
    int err = 0;
    if (FGif) DGifCloseFile(FGif, &err);
}

int TGiflibComposer::FrameCount() const {
    return FGif ? FGif->ImageCount : 0;
}

TGiflibComposer::TControl TGiflibComposer::Control(int frame) const {
    TControl c;
    const SavedImage& f = FGif->SavedImages[frame];
    // Graphic control extension: packed fields (disposal in bits 2-4,
    // transparency flag in bit 0), delay in hundredths (little endian), index.
    for (int e = 0; e < f.ExtensionBlockCount; ++e) {
        const ExtensionBlock& b = f.ExtensionBlocks[e];
        // Later matching blocks overwrite earlier ones, so the last one counts. Delay bytes 0x2C,
        // 0x01 give 300 hundredths, 3000 ms.
        if (b.Function != GRAPHICS_EXT_FUNC_CODE || b.ByteCount < 4) continue;
        c.Disposal = (b.Bytes[0] >> 2) & 7;
        c.Transparent = (b.Bytes[0] & 1) ? b.Bytes[3] : -1;
        c.DelayMs = (b.Bytes[1] | (b.Bytes[2] << 8)) * 10;
    }
    // Values 4..7 are undefined and treated as 0, no disposal.
    if (c.Disposal > 3) c.Disposal = 0;
    return c;
}

int TGiflibComposer::DelayMs(int frame) const {
    return Control(frame).DelayMs;
}

void TGiflibComposer::Rewind() {
    FScreen.assign(static_cast<size_t>(FWidth) * FHeight, kRefClear);
    FSaved.clear();
    FNext = 0;
}

const std::vector<uint32_t>& TGiflibComposer::Next() {
    if (!FGif || FNext >= FGif->ImageCount) return FScreen;
    const int sw = FWidth, sh = FHeight;
    // Before this frame: dispose of the previous one.
    if (FNext > 0) {
        const TControl previous = Control(FNext - 1);
        const GifImageDesc& p = FGif->SavedImages[FNext - 1].ImageDesc;
        if (previous.Disposal == DISPOSE_BACKGROUND) {
            for (int y = std::max(0, p.Top); y < std::min(sh, p.Top + p.Height); ++y)
                for (int x = std::max(0, p.Left); x < std::min(sw, p.Left + p.Width); ++x)
                    FScreen[static_cast<size_t>(y) * sw + x] = kRefClear;
        } else if (previous.Disposal == DISPOSE_PREVIOUS) {
            // FSaved holds the screen as it was before that frame, copied when it was drawn.
            FScreen = FSaved;
        }
    }
    const SavedImage& f = FGif->SavedImages[FNext];
    const TControl control = Control(FNext);
    if (control.Disposal == DISPOSE_PREVIOUS) FSaved = FScreen;
    // The frame's colours; an index past its table has no defined colour.
    const ColorMapObject* map = f.ImageDesc.ColorMap ? f.ImageDesc.ColorMap : FGif->SColorMap;
    // 256 entries cover every byte index; those past the colour table stay kRefUndefined.
    uint32_t colours[256];
    std::fill(std::begin(colours), std::end(colours), kRefUndefined);
    for (int i = 0; map && i < map->ColorCount && i < 256; ++i) {
        const GifColorType& c = map->Colors[i];
        colours[i] = 0xFF000000u | (uint32_t(c.Red) << 16) | (uint32_t(c.Green) << 8) | c.Blue;
    }
    const GifImageDesc& d = f.ImageDesc;
    for (int y = 0; y < d.Height && f.RasterBits; ++y) {
        const int sy = d.Top + y;
        if (sy < 0 || sy >= sh) continue;
        const GifByteType* row = f.RasterBits + static_cast<size_t>(y) * d.Width;
        uint32_t* out = &FScreen[static_cast<size_t>(sy) * sw];
        for (int x = 0; x < d.Width; ++x) {
            const int sx = d.Left + x;
            // A transparent index leaves the pixel beneath; -1 never matches a byte, so every
            // pixel is drawn.
            if (sx < 0 || sx >= sw || row[x] == control.Transparent) continue;
            out[sx] = colours[row[x]];
        }
    }
    ++FNext;
    return FScreen;
}

std::vector<std::string> CorpusGifFiles(const std::string& root) {
    std::vector<std::string> files;
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) return files;
    // With the error_code overload, an error ends the walk instead of throwing.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec))
        if (e.is_regular_file() && e.path().extension() == ".gif")
            files.push_back(std::filesystem::relative(e.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace vex::test
