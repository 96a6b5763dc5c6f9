// Test helpers that run Debian's giflib as an independent decoder: bare image
// data wrapped into a minimal GIF, and whole GIF files decoded from memory.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vex::testing {

struct TMemReader {
    const std::vector<uint8_t>* Data;
    size_t Pos = 0;
};

inline int ReadFromMemory(GifFileType* gif, GifByteType* buf, int len) {
    auto* r = static_cast<TMemReader*>(gif->UserData);
    size_t n = std::min(static_cast<size_t>(len), r->Data->size() - r->Pos);
    std::memcpy(buf, r->Data->data() + r->Pos, n);
    r->Pos += n;
    return static_cast<int>(n);
}

inline void PutLE16(std::vector<uint8_t>& v, unsigned x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

// Decodes `count` pixels of bare image data (code size byte, sub-blocks,
// terminator) with giflib. Returns false (and sets error) when giflib fails.
inline bool GiflibDecodeImageData(const std::vector<uint8_t>& imageData, size_t count, std::vector<uint8_t>& pixels,
                                  std::string& error) {
    // Frame geometry big enough for count pixels; only count pixels are read.
    unsigned width = count == 0 ? 1 : static_cast<unsigned>(std::min<size_t>(count, 65535));
    unsigned height = static_cast<unsigned>((count + width - 1) / width);
    if (height == 0) height = 1;
    std::vector<uint8_t> file = {'G', 'I', 'F', '8', '9', 'a'};
    PutLE16(file, width);                      // logical screen width
    PutLE16(file, height);                     // logical screen height
    file.push_back(0xF7);                      // global table of 256 entries, 8 bits resolution
    file.push_back(0);                         // background index
    file.push_back(0);                         // aspect
    file.resize(file.size() + 256 * 3, 0x40);  // colour table contents do not matter
    file.push_back(0x2C);                      // image descriptor
    PutLE16(file, 0);                          // left
    PutLE16(file, 0);                          // top
    PutLE16(file, width);
    PutLE16(file, height);
    file.push_back(0);  // no local table, not interlaced
    file.insert(file.end(), imageData.begin(), imageData.end());
    file.push_back(0x3B);  // trailer

    TMemReader reader{&file};
    int err = 0;
    GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &err);
    if (!gif) {
        error = "DGifOpen failed: " + std::to_string(err);
        return false;
    }
    bool ok = false;
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_OK && type == IMAGE_DESC_RECORD_TYPE && DGifGetImageDesc(gif) == GIF_OK) {
        pixels.assign(count, 0);
        ok = true;
        for (size_t done = 0; done < count;) {
            int chunk = static_cast<int>(std::min<size_t>(count - done, width));
            if (DGifGetLine(gif, pixels.data() + done, chunk) != GIF_OK) {
                ok = false;
                error = "DGifGetLine failed at pixel " + std::to_string(done) + ": " + std::to_string(gif->Error);
                break;
            }
            done += static_cast<size_t>(chunk);
        }
    } else {
        error = "no image in the wrapped stream";
    }
    DGifCloseFile(gif, &err);
    return ok;
}

struct TGiflibFrame {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool Interlaced = false;
    int LocalColors = 0;
    std::vector<uint8_t> Pixels;  // Width x Height indices
};

struct TGiflibImage {
    int ScreenWidth = 0, ScreenHeight = 0;
    int GlobalColors = 0;
    std::string Version;
    std::vector<TGiflibFrame> Frames;
};

// Decodes a whole GIF file from memory with DGifSlurp; pixels are the frame's
// raster as giflib delivers it.
inline bool GiflibDecodeFile(const std::vector<uint8_t>& file, TGiflibImage& out, std::string& error) {
    TMemReader reader{&file};
    int err = 0;
    GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &err);
    if (!gif) {
        error = "DGifOpen failed: " + std::to_string(err);
        return false;
    }
    bool ok = DGifSlurp(gif) == GIF_OK;
    if (!ok) error = "DGifSlurp failed: " + std::to_string(gif->Error);
    if (ok) {
        out.ScreenWidth = gif->SWidth;
        out.ScreenHeight = gif->SHeight;
        out.GlobalColors = gif->SColorMap ? gif->SColorMap->ColorCount : 0;
        out.Version = file.size() >= 6 ? std::string(file.begin() + 3, file.begin() + 6) : "";
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& si = gif->SavedImages[i];
            TGiflibFrame f;
            f.Left = si.ImageDesc.Left;
            f.Top = si.ImageDesc.Top;
            f.Width = si.ImageDesc.Width;
            f.Height = si.ImageDesc.Height;
            f.Interlaced = si.ImageDesc.Interlace;
            f.LocalColors = si.ImageDesc.ColorMap ? si.ImageDesc.ColorMap->ColorCount : 0;
            size_t n = static_cast<size_t>(f.Width) * static_cast<size_t>(f.Height);
            if (si.RasterBits) f.Pixels.assign(si.RasterBits, si.RasterBits + n);
            out.Frames.push_back(std::move(f));
        }
    }
    DGifCloseFile(gif, &err);
    return ok;
}

}  // namespace vex::testing
