// Write side of the GIF codec: file writer, frame encoding, extension upkeep,
// clipboard. Placeholders until the writer lands: every operation refuses.
#include "gif/GifImage.h"

#include "platform/Exceptions.h"

namespace vex {

namespace {
[[noreturn]] void NotYet() { throw EInvalidGraphicOperation("GIF writing is not available"); }
}  // namespace

void TGIFImage::SaveGifStream(TStream&) { NotYet(); }
void TGIFImage::SaveToFile(const std::string&) { NotYet(); }
void TGIFImage::WriteLengthPrefixed(TStream&) { NotYet(); }
void TGIFImage::EncodeAll() { NotYet(); }
void TGIFImage::EncodeFrame(TGIFFrame&) { NotYet(); }
void TGIFImage::SyncExtensions(TGIFFrame&) { NotYet(); }
void TGIFImage::PasteFromClipboard(TClipboardFormat, const std::vector<uint8_t>&, const TPalette*) { NotYet(); }
void TGIFImage::CopyToClipboard(TClipboardFormat&, std::vector<uint8_t>&, TPalette&) { NotYet(); }
void EncodePixels(TStream&, const uint8_t*, const uint8_t*, TGraphic*) { NotYet(); }

}  // namespace vex
