// gifcopy IN OUT [--bitmaps]: loads the GIF IN with the codec and saves it as
// OUT. Frames are copied as they were read; with --bitmaps every frame is first
// replaced by its decoded bitmap, so that everything is LZW-encoded again. Used
// to check the writer against other decoders (giflib, ImageMagick, browsers).
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "gif/GifImage.h"
#include "gif/GifWriter.h"
#include "platform/Stream.h"

int main(int argc, char** argv) {
    std::string in, out;
    bool bitmaps = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bitmaps") == 0)
            bitmaps = true;
        else if (in.empty())
            in = argv[i];
        else if (out.empty())
            out = argv[i];
        else
            in.clear(), out.clear(), i = argc;  // too many names: usage below
    }
    if (in.empty() || out.empty()) {
        std::fprintf(stderr, "usage: gifcopy IN OUT [--bitmaps]\n");
        return 2;
    }
    try {
        vex::TGIFImage image;
        vex::TMemoryStream source(vex::ReadFileBytes(in));
        image.LoadGifStream(source);
        if (bitmaps) vex::ReplaceFramesByBitmaps(image);
        image.SaveToFile(out);
        std::printf("%s: %d frame(s), %dx%d -> %s\n", in.c_str(), image.FrameCount(), image.RawLogicalWidth(),
                    image.RawLogicalHeight(), out.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gifcopy: %s: %s\n", in.c_str(), e.what());
        return 1;
    }
    return 0;
}
