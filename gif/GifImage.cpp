// Image model: shared data, extensions, frames and the image's TGraphic side.
#include "gif/GifImage.h"

#include <algorithm>

#include "graphics/StretchDraw.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"

namespace vex {

// Read by the decoder; true means damaged frames are kept and marked instead of raising.
bool AcceptCorruptData = true;

TClipboardFormat GifClipboardFormat() {
    // A function-local static, so the format is registered only on the first call and every later
    // call returns the same value.
    static const TClipboardFormat format = RegisterClipboardFormat("GIF Image");
    return format;
}

void InitGifCodec() {
    // Factory the picture registry uses to create an empty image for both file and clipboard
    // formats.
    auto create = [] { return std::unique_ptr<TGraphic>(new TGIFImage()); };
    TPicture::RegisterFileFormat("gif", "CompuServe GIF Image", "TGIFImage", create);
    TPicture::RegisterClipboardFormat(GifClipboardFormat(), "TGIFImage", create);
}

void DoneGifCodec() {
    TPicture::UnregisterGraphicClass("TGIFImage");
}

namespace {
// Registration when the codec is linked in.
const bool kRegistered = (InitGifCodec(), true);
}  // namespace

// ---- TGIFColorList

int TGIFColorList::IndexOf(TColor color) const {
    // Colours are compared after ColorToRGB, so system colours match their RGB value. The loop is
    // capped at 256 even if Count says more.
    if (color == clNone) return -1;
    TColor rgb = ColorToRGB(color);
    for (int i = 0; i < Count && i < 256; ++i)
        if (Color(i) == rgb) return i;
    return -1;
}

// ---- TSharedImage

void TSharedImage::Release() const {
    // The counter starts at 0, so whoever creates the object must call Reference once. Reaching 0
    // empties and deletes the object, and every pointer to it becomes invalid.
    if (--FRefCount <= 0) {
        auto* self = const_cast<TSharedImage*>(this);
        self->FreeHandle();
        delete self;
    }
}

// ---- TExtension

void TExtension::CopyFrom(const TPersistent* source) {
    if (auto* src = dynamic_cast<const TExtension*>(source)) {
        // A source without sub-blocks leaves this extension's existing SubBlocks untouched.
        if (src == this) return;
        Kind = src->Kind;
        std::copy(std::begin(src->Header), std::end(src->Header), std::begin(Header));
        if (src->SubBlocks) {
            if (!SubBlocks) SubBlocks = std::make_unique<TStringList>();
            *SubBlocks = *src->SubBlocks;
        }
        return;
    }
    TPersistent::CopyFrom(source);
}

// ---- TGIFFrame

TGIFFrame::TGIFFrame(TGIFImage* owner) : OwnerImage(owner) {
    // Gives the new frame its own TGIFItem, so SharedItem is never null from here on.
    ResetFrame();
}

TGIFFrame::~TGIFFrame() {
    CachedBitmap.reset();
    ExtensionList.reset();
    if (SharedItem) SharedItem->Release();
}

void TGIFFrame::ResetFrame() {
    // Every member has its initial value in the class: no value-initialisation,
    // which would zero the whole object (colour table included) a second time.
    auto* item = new TGIFItem;
    // The new item is referenced before the old one is released, so the frame never holds a
    // dangling or unreferenced item.
    item->Reference();
    if (SharedItem) SharedItem->Release();
    SharedItem = item;
    UseGrayscale = false;
    IsCorrupt = false;
    TransparentColor = clNone;
    ImageLeft = 0;
    ImageTop = 0;
    IsInterlaced = false;
    HasLocalColors = false;
    DelayMs = 0;
    Disposal = 0;
}

int TGIFFrame::FrameWidth() {
    // With neither a bitmap nor a code stream the answer is 0 without calling FrameBitmap;
    // otherwise that call may decode the code stream.
    if (!CachedBitmap && !CodeStream()) return 0;
    return FrameBitmap()->Width();
}

int TGIFFrame::FrameHeight() {
    if (!CachedBitmap && !CodeStream()) return 0;
    return FrameBitmap()->Height();
}

int TGIFFrame::TransparentIndex() const {
    // The last graphic control extension decides. With Count 4, index 6 and TransparentColor
    // clNone the result is 6. Index 2 with a matching TransparentColor gives 2, even when entry 0
    // holds the same colour. Index 2 with TransparentColor clNone falls through to IndexOf(clNone)
    // and gives -1.
    int index = -1;
    if (ExtensionList)
        for (const auto& e : *ExtensionList)
            if (e->Kind == TExtensionKind::GraphicControl) index = (e->Header[1] & 1) ? e->Header[4] : -1;
    const TGIFColorList& colors = FrameColors();
    if (index >= colors.Count) return TransparentColor == clNone ? index : colors.IndexOf(TransparentColor);
    if (index >= 0 && TransparentColor != clNone && colors.Color(index) == ColorToRGB(TransparentColor)) return index;
    return colors.IndexOf(TransparentColor);
}

void TGIFFrame::DrawFrame(TCanvas& canvas, const TRect& rect, bool transparent) {
    TBitmap* bmp = FrameBitmap();
    const int index = transparent ? TransparentIndex() : -1;
    if (index >= 0 && bmp->Palettized() && index < static_cast<int>(bmp->Palette().size())) {
        // Key on a colour that no other entry holds, so that exactly the pixels
        // of the transparent index stay out: the entry gets that colour for the
        // duration of the draw.
        TCanvasLock lock(bmp->Canvas());
        const TPalette saved = bmp->Palette();
        TPalette keyed = saved;
        TColor key = 0xFF00FF;
        // Starting from the initial key, the search steps by 0x010203 modulo 2^24 until no other
        // entry holds the key. The step is odd, so it reaches every 24-bit value, and with at most
        // 255 other entries the loop ends. For example, 0xFF00FF used by another entry becomes
        // 0x000302.
        for (bool used = true; used;) {
            used = false;
            for (size_t i = 0; i < saved.size() && !used; ++i)
                used = static_cast<int>(i) != index && saved[i].ToColor() == key;
            if (used) key = (key + 0x010203) & 0xFFFFFF;
        }
        keyed[static_cast<size_t>(index)] = TPaletteEntry::FromColor(key);
        bmp->SetPalette(std::move(keyed));
        // The original palette is restored both when drawing raises and after it succeeds, so the
        // cached bitmap keeps its real colours.
        try {
            StretchDrawKeyedRect(canvas, rect.Left, rect.Top, rect.Width(), rect.Height(),
                                 Rect(0, 0, bmp->Width(), bmp->Height()), *bmp, key);
        } catch (...) {
            bmp->SetPalette(saved);
            throw;
        }
        bmp->SetPalette(saved);
    } else if (transparent && TransparentColor != clNone) {
        StretchDrawKeyedRect(canvas, rect.Left, rect.Top, rect.Width(), rect.Height(),
                             Rect(0, 0, bmp->Width(), bmp->Height()), *bmp, TransparentColor);
    } else {
        canvas.StretchDraw(rect, bmp);
    }
}

TStringList* TGIFFrame::CommentLines(bool create) {
    // Only the last comment extension counts. With create true a missing one is appended at the
    // end of the list and given an empty line list. With create false the result is nullptr when
    // there is no comment extension or it has no lines.
    TExtension* found = nullptr;
    if (ExtensionList) {
        for (auto& e : *ExtensionList)
            if (e->Kind == TExtensionKind::Comment) found = e.get();
    }
    if (!found) {
        if (!create) return nullptr;
        if (!ExtensionList) ExtensionList.emplace();
        ExtensionList->push_back(std::make_unique<TExtension>(TExtensionKind::Comment));
        found = ExtensionList->back().get();
    }
    if (!found->SubBlocks && create) found->SubBlocks = std::make_unique<TStringList>();
    return found->SubBlocks.get();
}

std::string TGIFFrame::Comment() {
    // Calling this on a frame without a comment adds an empty comment extension.
    return CommentLines(true)->Text();
}

void TGIFFrame::SetComment(const TStringList& lines) {
    TStringList copy = lines;  // lines may be this frame's own list
    *CommentLines(true) = std::move(copy);
}

void TGIFFrame::CopyFrom(const TPersistent* source) {
    if (!source) {
        // Resetting keeps the extension list, since ResetFrame leaves it alone.
        ResetFrame();
        CachedBitmap.reset();
    } else if (auto* src = dynamic_cast<const TGIFFrame*>(source)) {
        if (src == this) return;
        // Referencing before releasing keeps the item alive when both frames already share it; the
        // reverse order could delete it first.
        src->SharedItem->Reference();
        SharedItem->Release();
        SharedItem = src->SharedItem;
        // FrameColors belongs to the item and may be a copy of the other image's global table. In
        // a different image the frame must therefore carry it as a local table.
        HasLocalColors = src->OwnerImage == OwnerImage ? src->HasLocalColors : true;
        ImageLeft = src->ImageLeft;
        ImageTop = src->ImageTop;
        IsInterlaced = src->IsInterlaced;
        // A bitmap of this frame's previous contents must not survive the copy:
        // it would show the old picture over the new code stream.
        CachedBitmap.reset();
        if (src->CachedBitmap) {
            CachedBitmap = std::make_unique<TBitmap>();
            CachedBitmap->CopyFrom(src->CachedBitmap.get());
        }
        TransparentColor = src->TransparentColor;
        DelayMs = src->DelayMs;
        Disposal = src->Disposal;
        UseGrayscale = src->UseGrayscale;
        IsCorrupt = src->IsCorrupt;
        // Of the source's extensions only non-empty comment lines are taken; without them this
        // frame keeps its own comment.
        TStringList* lines = const_cast<TGIFFrame*>(src)->CommentLines(false);
        if (lines && lines->Count() > 0) SetComment(*lines);
    } else if (auto* img = dynamic_cast<const TGIFImage*>(source)) {
        if (img->FrameCount() == 0) {
            CopyFrom(nullptr);
        } else {
            // An out-of-range ActiveIndex, including -1, selects frame 0.
            int i = img->ActiveIndex >= 0 && img->ActiveIndex < img->FrameCount() ? img->ActiveIndex : 0;
            CopyFrom(img->FrameAt(i));
        }
    } else if (auto* g = dynamic_cast<const TGraphic*>(source)) {
        if (g->IsEmpty()) {
            CopyFrom(nullptr);
            return;
        }
        // The graphic is rendered into a new bitmap. If that copy raises anything other than
        // EAbort, the graphic is drawn onto a bitmap of its size after the brush is set to
        // clFuchsia.
        ResetFrame();
        CachedBitmap = std::make_unique<TBitmap>();
        try {
            CachedBitmap->CopyFrom(g);
        } catch (const EAbort&) {
            throw;
        } catch (const Exception&) {
            CachedBitmap->Canvas().Brush.Color = clFuchsia;
            CachedBitmap->SetSize(g->Width(), g->Height());
            CachedBitmap->Canvas().Draw(0, 0, const_cast<TGraphic*>(g));
        }
        // A bitmap source keeps its own transparent colour; any other graphic uses the canvas's
        // nearest match to its brush colour.
        if (g->Transparent()) {
            if (auto* b = dynamic_cast<const TBitmap*>(g))
                TransparentColor = b->TransparentColor();
            else
                TransparentColor = CachedBitmap->Canvas().GetNearestColor(CachedBitmap->Canvas().Brush.Color);
        }
    } else {
        TPersistent::CopyFrom(source);
        return;
    }
    // Recomputing may decode every frame of the owner to learn the frame sizes.
    if (OwnerImage) OwnerImage->RecalcLogicalSize();
}

void TGIFFrame::CopyTo(TPersistent* dest) const {
    // Frames and images copy through their own CopyFrom, so they share this frame's item instead
    // of copying pixels.
    if (dynamic_cast<TGIFFrame*>(dest) || dynamic_cast<TGIFImage*>(dest)) {
        dest->CopyFrom(this);
        return;
    }
    auto* g = dynamic_cast<TGraphic*>(dest);
    if (!g) {
        TPersistent::CopyTo(dest);
        return;
    }
    auto* self = const_cast<TGIFFrame*>(this);
    g->CopyFrom(self->FrameBitmap());
    // A destination bitmap is made transparent on the nearest canvas colour to TransparentColor.
    if (auto* b = dynamic_cast<TBitmap*>(g); b && TransparentColor != clNone) {
        b->SetTransparentColor(b->Canvas().GetNearestColor(TransparentColor));
        b->SetTransparent(true);
    }
}

// ---- TGIFImage

TGIFImage::TGIFImage() {
    ClearImage();
    // New images start with the Transparent flag set, which HasTransparency requires.
    SetTransparent(true);
}

TGIFImage::~TGIFImage() {
    OnChange = nullptr;
    OnProgress = nullptr;
    // The frames are destroyed before the shared data reference is dropped.
    FFrames.clear();
    if (FSharedData) FSharedData->Release();
}

void TGIFImage::ClearImage() {
    // The arena is dropped with the frames, and the fresh shared data is referenced before the old
    // data is released.
    FPixelArena.reset();
    auto* data = new TGIFData;  // initialised by the class (see ResetFrame)
    data->Reference();
    if (FSharedData) FSharedData->Release();
    FSharedData = data;
    FFrames.clear();
    ActiveIndex = -1;
    ScreenBackground = clNone;
    LoopCount = 1;
    HasLoopExtension = false;
    GifVersion = 0;
    FLogicalWidth = 0;
    FLogicalHeight = 0;
}

TGIFFrame* TGIFImage::FrameAt(int index) const {
    if (index < 0 || index >= FrameCount())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return FFrames[static_cast<size_t>(index)].get();
}

bool TGIFImage::IsEmpty() const {
    if (FFrames.empty()) return true;
    // Only one frame decides: ActiveIndex, or frame 0 when it is -1 or past the end. That frame
    // counts as empty when it has no cached bitmap and its code stream is absent or holds no
    // bytes.
    int i = std::max(ActiveIndex, 0);
    if (i >= FrameCount()) i = 0;
    const TGIFFrame* f = FFrames[static_cast<size_t>(i)].get();
    if (f->CachedBitmap) return false;
    return !f->CodeStream() || f->CodeStream()->Size() == 0;
}

int TGIFImage::LogicalWidth() const {
    return IsEmpty() ? 0 : FLogicalWidth;
}
int TGIFImage::LogicalHeight() const {
    return IsEmpty() ? 0 : FLogicalHeight;
}

int TGIFImage::ActiveWidth() const {
    // Unlike IsEmpty, an out-of-range ActiveIndex here gives 0 rather than frame 0's size.
    if (IsEmpty() || ActiveIndex < 0 || ActiveIndex >= FrameCount()) return 0;
    return FFrames[static_cast<size_t>(ActiveIndex)]->FrameBitmap()->Width();
}

int TGIFImage::ActiveHeight() const {
    if (IsEmpty() || ActiveIndex < 0 || ActiveIndex >= FrameCount()) return 0;
    return FFrames[static_cast<size_t>(ActiveIndex)]->FrameBitmap()->Height();
}

TBitmap* TGIFImage::ActiveBitmap() {
    if (!FFrames.empty()) {
        int i = ActiveIndex >= 0 && ActiveIndex < FrameCount() ? ActiveIndex : 0;
        return FFrames[static_cast<size_t>(i)]->FrameBitmap();
    }
    // Copying an empty bitmap clears the image and appends one frame through AppendFrame, which
    // also sets ActiveIndex and sends a change notification.
    ActiveIndex = 0;
    TBitmap empty;
    CopyFrom(&empty);
    return FFrames.front()->FrameBitmap();
}

const TPalette* TGIFImage::ActivePalette() const {
    if (FFrames.empty()) return nullptr;
    // Frames exist at this point, so ActiveBitmap appends nothing; it may still decode the frame.
    return const_cast<TGIFImage*>(this)->ActiveBitmap()->ActivePalette();
}

bool TGIFImage::HasTransparency() const {
    // A cleared Transparent flag hides every frame's transparency.
    if (!Transparent()) return false;
    for (const auto& f : FFrames)
        if (f->HasTransparentPixels()) return true;
    return false;
}

bool TGIFImage::SameData(const TGraphic* other) const {
    auto* g = dynamic_cast<const TGIFImage*>(other);
    // Images count as the same only when they share one TGIFData, which happens after CopyFrom
    // between images.
    return g && g->FSharedData == FSharedData;
}

void TGIFImage::SetWidth(int) {
    throw EInvalidGraphicOperation("Cannot change the Size of a GIF image");
}
void TGIFImage::SetHeight(int) {
    throw EInvalidGraphicOperation("Cannot change the Size of a GIF image");
}

void TGIFImage::DrawActive(TCanvas& canvas, const TRect& rect) {
    // An out-of-range ActiveIndex draws nothing.
    if (ActiveIndex >= 0 && ActiveIndex < FrameCount())
        FFrames[static_cast<size_t>(ActiveIndex)]->DrawFrame(canvas, rect, HasTransparency());
}

int TGIFImage::AppendFrame(const TGraphic* graphic) {
    FFrames.push_back(std::make_unique<TGIFFrame>(this));
    ActiveIndex = FrameCount() - 1;
    FFrames.back()->CopyFrom(graphic);
    // The version becomes 1 for the first frame and 2 once there are two or more.
    if (GifVersion == 0) GifVersion = 1;
    if (FrameCount() > 1) GifVersion = 2;
    return ActiveIndex;
}

void TGIFImage::RecalcLogicalSize() {
    // A frame at left 10 with width 100 extends the width to 110. A sum of 70000 is stored as
    // 65535.
    int w = 0, h = 0;
    for (auto& f : FFrames) {
        w = std::max(w, f->ImageLeft + f->FrameWidth());
        h = std::max(h, f->ImageTop + f->FrameHeight());
    }
    // The screen descriptor has 16 bits per side; clamp rather than wrap.
    FLogicalWidth = static_cast<uint16_t>(std::clamp(w, 0, 0xFFFF));
    FLogicalHeight = static_cast<uint16_t>(std::clamp(h, 0, 0xFFFF));
}

void TGIFImage::CopyFrom(const TPersistent* source) {
    if (!source) {
        ClearImage();
    } else if (auto* src = dynamic_cast<const TGIFImage*>(source)) {
        if (src == this) return;
        // The same reference-before-release order as for frame items keeps the data alive when
        // both images already share it.
        src->FSharedData->Reference();
        FSharedData->Release();
        FSharedData = src->FSharedData;
        GifVersion = src->GifVersion;
        ScreenBackground = src->ScreenBackground;
        LoopCount = src->LoopCount;
        HasLoopExtension = src->HasLoopExtension;
        FFrames.clear();
        for (const auto& sf : src->FFrames) {
            auto f = std::make_unique<TGIFFrame>(this);
            f->CopyFrom(sf.get());  // on failure only this frame is lost
            f->HasLocalColors = sf->HasLocalColors;
            FFrames.push_back(std::move(f));
        }
        // Copied after the frames, replacing the size their CopyFrom calls recomputed.
        FLogicalWidth = src->FLogicalWidth;
        FLogicalHeight = src->FLogicalHeight;
        ActiveIndex = src->ActiveIndex;
    } else if (auto* frame = dynamic_cast<const TGIFFrame*>(source)) {
        ClearImage();
        if (frame->OwnerImage) {
            // The new shared data takes the owner's global table settings. The frame copy still
            // sees different owners and marks its colours local.
            const TGIFData* d = frame->OwnerImage->SharedData();
            FSharedData->PixelAspect = d->PixelAspect;
            FSharedData->GlobalColorBits = d->GlobalColorBits;
            FSharedData->ColorResolution = d->ColorResolution;
            FSharedData->GlobalColors = d->GlobalColors;
        }
        FFrames.push_back(std::make_unique<TGIFFrame>(this));
        ActiveIndex = FrameCount() - 1;
        FFrames.back()->CopyFrom(frame);
        if (GifVersion == 0) GifVersion = 1;
    } else if (auto* bmp = dynamic_cast<const TBitmap*>(source)) {
        // Also reached for empty bitmaps, which ActiveBitmap relies on to create a frame.
        ClearImage();
        AppendFrame(bmp);
    } else {
        TGraphic::CopyFrom(source);
        return;
    }
    // One notification covers every branch that changed the model; the fallback branches return
    // before it.
    Changed();
}

void TGIFImage::CopyTo(TPersistent* dest) const {
    if (auto* gi = dynamic_cast<TGIFImage*>(dest)) {
        gi->CopyFrom(this);
        return;
    }
    auto* g = dynamic_cast<TGraphic*>(dest);
    if (!g) {
        TGraphic::CopyTo(dest);
        return;
    }
    auto* self = const_cast<TGIFImage*>(this);
    // An empty image clears the destination. An out-of-range ActiveIndex copies frame 0's bitmap
    // without transparency, while a valid one goes through the frame's CopyTo, which also sets
    // transparency.
    if (IsEmpty())
        g->CopyFrom(nullptr);
    else if (ActiveIndex < 0 || ActiveIndex >= FrameCount())
        g->CopyFrom(self->ActiveBitmap());
    else
        FFrames[static_cast<size_t>(ActiveIndex)]->CopyTo(dest);
}

void TGIFImage::LoadGifStream(TStream& stream) {
    // A position past the end gives a negative count, which is clamped to 0.
    int64_t count = stream.Size() - stream.Position();
    ParseGif(std::max<int64_t>(count, 0), stream, true);
}

void TGIFImage::ReadLengthPrefixed(TStream& stream) {
    uint8_t b[4];
    stream.ReadBuffer(b, 4);
    // The first four bytes form a little-endian signed count, so 10 00 00 00 gives 16. It is
    // passed on unchanged.
    int32_t count = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
    ParseGif(count, stream, true);
}

}  // namespace vex
