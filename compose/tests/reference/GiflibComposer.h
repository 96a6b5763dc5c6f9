// A reference for frame composition, independent of our GIF reader and composer:
// giflib decodes the whole file (DGifSlurp) and a plain player loop composes its
// frames in playing order the way a browser does (disposal 2 clears the frame's
// rectangle to transparent, disposal 3 restores the picture from before the
// frame, transparency goes by palette index, the last graphic control extension
// before a frame counts). The composition tests check against it and
// bench_animate runs it as the peer of the composer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct GifFileType;  // giflib's

namespace vex::test {

// Screen pixels: 0xFFRRGGBB, or one of these two.
constexpr uint32_t kRefClear = 0;      // transparent
constexpr uint32_t kRefUndefined = 1;  // a pixel index past the colour table

class TGiflibComposer {
public:
    // Decodes the file; Ok() is false when giflib does not decode it or its
    // logical screen is empty.
    TGiflibComposer(const uint8_t* data, size_t size);
    explicit TGiflibComposer(const std::vector<uint8_t>& file) : TGiflibComposer(file.data(), file.size()) {}
    ~TGiflibComposer();
    TGiflibComposer(const TGiflibComposer&) = delete;
    TGiflibComposer& operator=(const TGiflibComposer&) = delete;

    bool Ok() const { return FGif != nullptr; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int FrameCount() const;
    // The frame's delay in milliseconds, as the file says.
    int DelayMs(int frame) const;

    // Starts again before frame 0, on a transparent screen.
    void Rewind();
    // Disposes of the previous frame and draws the next one; returns the
    // screen (Width() x Height(), row by row). Call at most FrameCount() times
    // after a Rewind.
    const std::vector<uint32_t>& Next();

private:
    struct TControl {
        int Disposal = 0;      // 0..3; the undefined 4..7 count as 0
        int Transparent = -1;  // transparent index, -1: none
        int DelayMs = 0;
    };
    TControl Control(int frame) const;

    ::GifFileType* FGif = nullptr;
    int FWidth = 0, FHeight = 0;
    std::vector<uint32_t> FScreen, FSaved;
    int FNext = 0;
};

// The GIF files of the shared corpus (paths relative to its folder, sorted);
// empty when the corpus is absent.
std::vector<std::string> CorpusGifFiles(const std::string& root);

}  // namespace vex::test
