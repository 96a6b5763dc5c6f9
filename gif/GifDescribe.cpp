/*
 * Loads the bytes into a TGIFImage and builds a line-per-item text report: a file line, a header
 * line, one line per frame and a final status line. A load failure does not end the report; frames
 * read before the failure are still described, and the exception message becomes the status. The
 * header mixes model fields with values read straight from the raw bytes: the first six bytes and
 * the background index. Each frame line gives placement, flags, timing and transparency. It ends
 * with an FNV-1a hash of the decoded palette indices and a count of indices that lie beyond the
 * frame's colour table.
 */
#include "gif/GifDescribe.h"

#include <cstdio>

#include "gif/GifImage.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"

namespace vex {

namespace {

// Output past 511 characters is cut off by snprintf, which always terminates the buffer, so long
// names truncate the line instead of overflowing.
std::string Format(const char* fmt, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// Transparent index the frame uses: the last graphic control extension with the
// transparency bit decides, as the reader applies them.
int TransparentIndex(const TGIFFrame& f) {
    if (f.TransparentColor == clNone || !f.ExtensionList) return -1;
    // Each graphic control extension in turn overrides the earlier ones: with the flag set it
    // takes its index, with the flag clear it resets to -1. For example, index 5 followed by a
    // cleared flag gives -1. An index at or past the table's Count leaves the previous value in
    // place.
    int index = -1;
    for (const auto& e : *f.ExtensionList) {
        if (e->Kind != TExtensionKind::GraphicControl) continue;
        if (e->Header[1] & 1) {
            if (e->Header[4] < f.FrameColors().Count) index = e->Header[4];
        } else {
            index = -1;
        }
    }
    return index;
}

std::string FrameLine(int i, TGIFFrame& f) {
    const TGIFItem& item = *f.SharedItem;
    std::string line =
        Format("frame %d rect=%d,%d,%dx%d interlace=%d lct=%d delay=%d disposal=%d transparent=%d", i, f.ImageLeft,
               f.ImageTop, item.ImageWidth, item.ImageHeight, f.IsInterlaced ? 1 : 0,
               f.HasLocalColors ? item.FrameColors.Count : 0, f.DelayMs / 10, f.Disposal, TransparentIndex(f));
    TBitmap* bmp = nullptr;
    // Decoding can raise on damaged data; that frame is then reported as having no pixels instead
    // of ending the report.
    try {
        bmp = f.FrameBitmap();
    } catch (const std::exception&) {
        bmp = nullptr;
    }
    if (!bmp || bmp->IsEmpty()) return line + " pixels=none";
    // FNV-1a offset basis; the hash takes one step per pixel index rather than per byte, so row
    // padding does not affect it.
    uint64_t h = 0xcbf29ce484222325ull;
    int oor = 0;
    const int bits = bmp->BitsPerPixel();
    for (int y = 0; y < bmp->Height(); ++y) {
        const uint8_t* row = bmp->ScanLine(y);
        for (int x = 0; x < bmp->Width(); ++x) {
            // At 4 bits an even x takes the high nibble, so x=3 reads the low nibble of row[1]. At
            // 1 bit x=0 is the most significant bit. Any depth other than 8 or 4 is read as 1 bit.
            unsigned v = bits == 8   ? row[x]
                         : bits == 4 ? (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15
                                     : (row[x >> 3] >> (7 - (x & 7))) & 1;
            if (static_cast<int>(v) >= item.FrameColors.Count) ++oor;
            h = (h ^ v) * 0x100000001b3ull;
        }
    }
    return line + Format(" oor=%d fnv=%016llx", oor, static_cast<unsigned long long>(h));
}

}  // namespace

std::string DescribeGif(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string out = Format("file %s bytes=%zu\n", name.c_str(), bytes.size());
    TGIFImage image;
    std::string status = "ok";
    try {
        TReadOnlyMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
        image.LoadGifStream(s);
    } catch (const std::exception& e) {
        status = std::string("error msg=\"") + e.what() + "\"";
    }
    std::string version;
    // Bytes 0..5 are printed as text, with non-printable bytes as \xNN; a file shorter than six
    // bytes gives a shorter string.
    for (size_t i = 0; i < 6 && i < bytes.size(); ++i) {
        unsigned char c = bytes[i];
        version += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : Format("\\x%02X", c);
    }
    // The background index is not part of the model (it keeps the colour); it is
    // taken from the screen descriptor bytes.
    int bg = bytes.size() > 11 ? bytes[11] : 0;
    // SharedData is never null here, because the constructor's ClearImage creates it even when
    // loading fails.
    const TGIFData& d = *image.SharedData();
    std::string loop = image.HasLoopExtension ? std::to_string(image.LoopCount) : "none";
    out += Format("header version=%s screen=%dx%d bg=%d aspect=%d gct=%d loop=%s frames=%d\n", version.c_str(),
                  image.RawLogicalWidth(), image.RawLogicalHeight(), bg, d.PixelAspect, d.GlobalColors.Count,
                  loop.c_str(), image.FrameCount());
    for (int i = 0; i < image.FrameCount(); ++i) out += FrameLine(i, *image.FrameAt(i)) + "\n";
    out += "status " + status + "\n";
    return out;
}

}  // namespace vex
