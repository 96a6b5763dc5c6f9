#include "compose/FrameComposer.h"

#include <algorithm>

#include "gif/GifImage.h"

namespace vex {

namespace {

// A composed pixel (0xAARRGGBB, opaque) for a colour.
uint32_t PixelOf(TColor color) {
    const TColor c = ColorToRGB(color);
    return 0xFF000000u | (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

// A frame's size without decoding it: the decoded bitmap's, or the descriptor's
// (which the bitmap will have).
void FrameSize(TGIFFrame& f, int& w, int& h) {
    if (f.CachedBitmap && !f.CachedBitmap->IsEmpty()) {
        w = f.CachedBitmap->Width();
        h = f.CachedBitmap->Height();
    } else if (f.CodeStream() && f.SharedItem->ImageWidth > 0 && f.SharedItem->ImageHeight > 0) {
        w = f.SharedItem->ImageWidth;
        h = f.SharedItem->ImageHeight;
    } else {
        w = h = 0;
    }
}

// Whether the frame has pixels to draw: a bitmap, or code with a colour table.
// A frame without any colour table has no colours; it is left out.
bool Drawable(TGIFFrame& f) {
    if (f.CachedBitmap && !f.CachedBitmap->IsEmpty()) return true;
    return f.CodeStream() && f.ColorBits() >= 1 && f.ColorBits() <= 8;
}

bool Decoded(TGIFFrame& f) {
    return f.CachedBitmap && !f.CachedBitmap->IsEmpty();
}

}  // namespace

void TFrameComposer::DropComposition() {
    FCacheIndex = -1;
    FCacheBitmap.reset();
    FCacheKeyColor = clNone;
    FSavedValid = false;
    FSaved.clear();
    FSaved.shrink_to_fit();
}

void TFrameComposer::Reset() {
    DropComposition();
    FKeyKnown = false;
    FBitmapsCounted = false;
    FBitmapBytes = 0;
    FLastUse.clear();
}

void TFrameComposer::SetView(int scaledWidth, int scaledHeight, const TRect& window) {
    if (scaledWidth == FScaledWidth && scaledHeight == FScaledHeight && window == FWindow) return;
    FScaledWidth = std::max(scaledWidth, 0);
    FScaledHeight = std::max(scaledHeight, 0);
    FWindow = window;
    DropComposition();
}

int TFrameComposer::ScaledWidth() const {
    return FScaledWidth > 0 ? FScaledWidth : FImage->LogicalWidth();
}

int TFrameComposer::ScaledHeight() const {
    return FScaledHeight > 0 ? FScaledHeight : FImage->LogicalHeight();
}

TRect TFrameComposer::ViewWindow() const {
    const int sw = ScaledWidth(), sh = ScaledHeight();
    const TRect window = FScaledWidth > 0 && FScaledHeight > 0 ? FWindow : Rect(0, 0, sw, sh);
    return Rect(std::clamp(window.Left, 0, sw), std::clamp(window.Top, 0, sh), std::clamp(window.Right, 0, sw),
                std::clamp(window.Bottom, 0, sh));
}

TFrameComposer::TSpan TFrameComposer::SpanOf(int left, int top, int width, int height) const {
    TSpan s;
    if (width <= 0 || height <= 0) return s;
    // The logical column of a composed column never decreases along the row.
    const int64_t right = int64_t(left) + width, bottom = int64_t(top) + height;
    s.X0 = static_cast<int>(std::lower_bound(FColumns.begin(), FColumns.end(), left) - FColumns.begin());
    s.X1 = static_cast<int>(
        std::lower_bound(FColumns.begin(), FColumns.end(), static_cast<int>(std::min<int64_t>(right, INT32_MAX))) -
        FColumns.begin());
    s.Y0 = static_cast<int>(std::lower_bound(FRows.begin(), FRows.end(), top) - FRows.begin());
    s.Y1 = static_cast<int>(
        std::lower_bound(FRows.begin(), FRows.end(), static_cast<int>(std::min<int64_t>(bottom, INT32_MAX))) -
        FRows.begin());
    return s;
}

TFrameComposer::TSpan TFrameComposer::FrameSpan(TGIFFrame& f) const {
    int w, h;
    FrameSize(f, w, h);
    return SpanOf(f.ImageLeft, f.ImageTop, w, h);
}

void TFrameComposer::Fill(const TSpan& s, uint32_t pixel) {
    for (int y = s.Y0; y < s.Y1; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(FCacheBitmap->ScanLine(y));
        std::fill(row + s.X0, row + s.X1, pixel);
    }
}

void TFrameComposer::CountBitmaps() {
    if (FBitmapsCounted) return;
    FBitmapBytes = 0;
    for (auto& f : FImage->FrameList())
        if (Decoded(*f)) FBitmapBytes += f->CachedBitmap->StorageBytes();
    FBitmapsCounted = true;
}

void TFrameComposer::KeepBudget() {
    if (FBitmapBytes <= FrameBitmapBudget) return;
    // Give back the bitmaps drawn longest ago; a frame without code keeps its
    // bitmap, which is all there is of it.
    auto& frames = FImage->FrameList();
    std::vector<int> order;
    for (int i = 0; i < static_cast<int>(frames.size()); ++i) {
        TGIFFrame& f = *frames[static_cast<size_t>(i)];
        if (Decoded(f) && f.CodeStream() && f.CodeStream()->Size() > 0) order.push_back(i);
    }
    auto use = [this](int i) {
        return static_cast<size_t>(i) < FLastUse.size() ? FLastUse[static_cast<size_t>(i)] : 0;
    };
    std::sort(order.begin(), order.end(), [&](int a, int b) { return use(a) < use(b); });
    for (int i : order) {
        if (FBitmapBytes <= FrameBitmapBudget) break;
        TGIFFrame& f = *frames[static_cast<size_t>(i)];
        FBitmapBytes -= std::min(FBitmapBytes, f.CachedBitmap->StorageBytes());
        f.CachedBitmap.reset();
    }
}

void TFrameComposer::DrawFrame(int index) {
    TGIFFrame& f = *FImage->FrameAt(index);
    const TSpan s = FrameSpan(f);
    if (s.Empty() || !Drawable(f)) return;  // outside the view: not even decoded
    const bool wasDecoded = Decoded(f);
    TBitmap& b = *f.FrameBitmap();
    if (!wasDecoded && Decoded(f)) FBitmapBytes += b.StorageBytes();
    if (FLastUse.size() < FImage->FrameList().size()) FLastUse.resize(FImage->FrameList().size(), 0);
    FLastUse[static_cast<size_t>(index)] = ++FUseClock;
    const int bw = b.Width(), bh = b.Height();
    if (bw > 0 && bh > 0) {
        if (b.Palettized()) {
            // Exactly the pixels of the transparent index stay out.
            uint32_t colours[256];
            std::fill(std::begin(colours), std::end(colours), 0xFF000000u);
            const TPalette& palette = b.Palette();
            for (size_t i = 0; i < palette.size() && i < 256; ++i) colours[i] = PixelOf(palette[i].ToColor());
            const int transparent = f.TransparentIndex();
            const int bits = b.BitsPerPixel();
            // Columns one to one (an unscaled view): a frame row is a run of bytes.
            const bool runs =
                bits == 8 &&
                FColumns[static_cast<size_t>(s.X1 - 1)] - FColumns[static_cast<size_t>(s.X0)] == s.X1 - 1 - s.X0;
            for (int y = s.Y0; y < s.Y1; ++y) {
                const int sy = FRows[static_cast<size_t>(y)] - f.ImageTop;
                if (sy < 0 || sy >= bh) continue;
                const uint8_t* src = b.ScanLine(sy);
                auto* out = reinterpret_cast<uint32_t*>(FCacheBitmap->ScanLine(y));
                if (runs) {
                    const uint8_t* run = src + (FColumns[static_cast<size_t>(s.X0)] - f.ImageLeft);
                    for (int x = s.X0; x < s.X1; ++x, ++run)
                        if (*run != transparent) out[x] = colours[*run];
                    continue;
                }
                for (int x = s.X0; x < s.X1; ++x) {
                    const int sx = FColumns[static_cast<size_t>(x)] - f.ImageLeft;
                    if (sx < 0 || sx >= bw) continue;
                    const int p = bits == 8   ? src[sx]
                                  : bits == 4 ? (src[sx >> 1] >> ((sx & 1) ? 0 : 4)) & 0x0F
                                              : (src[sx >> 3] >> (7 - (sx & 7))) & 1;
                    if (p != transparent) out[x] = colours[p];
                }
            }
        } else {
            // A true-colour frame (made from a bitmap) is keyed on its colour.
            const TColor key = f.TransparentColor == clNone ? clNone : ColorToRGB(f.TransparentColor);
            for (int y = s.Y0; y < s.Y1; ++y) {
                const int sy = FRows[static_cast<size_t>(y)] - f.ImageTop;
                if (sy < 0 || sy >= bh) continue;
                auto* out = reinterpret_cast<uint32_t*>(FCacheBitmap->ScanLine(y));
                for (int x = s.X0; x < s.X1; ++x) {
                    const int sx = FColumns[static_cast<size_t>(x)] - f.ImageLeft;
                    if (sx < 0 || sx >= bw) continue;
                    const TColor c = b.PixelColor(sx, sy);
                    if (c != key) out[x] = PixelOf(c);
                }
            }
        }
    }
    KeepBudget();
}

TColor TFrameComposer::KeyColor(TColor preferred) {
    preferred = ColorToRGB(preferred) & 0xFFFFFF;
    if (FKeyKnown && FKeyPreferred == preferred) return FKeyChosen;
    // Every colour an opaque pixel of any frame can have: the entries of its
    // table but the transparent one, the grey that fills a bitmap's table past
    // the file's, and the pixels of a true-colour frame.
    std::vector<uint64_t> used(size_t(1) << 18, 0);
    auto mark = [&used](TColor c) {
        c &= 0xFFFFFF;
        used[c >> 6] |= uint64_t(1) << (c & 63);
    };
    for (auto& fp : FImage->FrameList()) {
        TGIFFrame& f = *fp;
        const int transparent = f.TransparentIndex();
        if (Decoded(f) && f.CachedBitmap->Palettized()) {
            const TPalette& palette = f.CachedBitmap->Palette();
            for (size_t i = 0; i < palette.size(); ++i)
                if (static_cast<int>(i) != transparent) mark(palette[i].ToColor());
        } else if (Decoded(f)) {
            const TBitmap& b = *f.CachedBitmap;
            const TColor key = f.TransparentColor == clNone ? clNone : ColorToRGB(f.TransparentColor);
            for (int y = 0; y < b.Height(); ++y)
                for (int x = 0; x < b.Width(); ++x)
                    if (TColor c = b.PixelColor(x, y); c != key) mark(c);
        } else {
            const TGIFColorList& colors = f.FrameColors();
            for (int i = 0; i < colors.Count && i < 256; ++i)
                if (i != transparent) mark(colors.Color(i));
            if (colors.Count < 256) mark(RGBColor(128, 128, 128));
        }
    }
    TColor chosen = preferred;
    for (uint32_t n = 0; n < (1u << 24); ++n) {
        const TColor c = (preferred + n) & 0xFFFFFF;
        if (!(used[c >> 6] & (uint64_t(1) << (c & 63)))) {
            chosen = c;
            break;
        }
        // Skip whole words that are fully used.
        if ((c & 63) == 0 && used[c >> 6] == ~uint64_t(0)) n += 63;
    }
    FKeyKnown = true;
    FKeyPreferred = preferred;
    FKeyChosen = chosen;
    return chosen;
}

void TFrameComposer::MapView(const TRect& window) {
    const int lw = FImage->LogicalWidth(), lh = FImage->LogicalHeight();
    const int sw = ScaledWidth(), sh = ScaledHeight();
    FColumns.resize(static_cast<size_t>(window.Width()));
    for (int x = 0; x < window.Width(); ++x)
        FColumns[static_cast<size_t>(x)] = static_cast<int>(int64_t(window.Left + x) * lw / std::max(sw, 1));
    FRows.resize(static_cast<size_t>(window.Height()));
    for (int y = 0; y < window.Height(); ++y)
        FRows[static_cast<size_t>(y)] = static_cast<int>(int64_t(window.Top + y) * lh / std::max(sh, 1));
}

void TFrameComposer::FillBackground(TCanvas& canvas, TColor& keyColor) {
    // Transparent (a key colour no opaque pixel has) when the image's current
    // frame is transparent; else the screen background of a transparent image;
    // else the window colour.
    TGIFImage& image = *FImage;
    const int active = image.ActiveIndex;
    TGIFFrame* activeFrame = active >= 0 && active < image.FrameCount() ? image.FrameAt(active) : nullptr;
    TColor fill;
    if (activeFrame && activeFrame->HasTransparentPixels()) {
        keyColor = KeyColor(activeFrame->TransparentColor != clNone ? activeFrame->TransparentColor : clFuchsia);
        fill = keyColor;
    } else if (image.ScreenBackground != clNone && image.HasTransparency()) {
        fill = image.ScreenBackground;
    } else {
        fill = clWindow;
    }
    canvas.Brush.Color = PaletteRGB(ColorToRGB(fill));
    canvas.Brush.Style = TBrushStyle::bsSolid;
    FFill = PixelOf(fill);
    Fill(TSpan{0, FCacheBitmap->Width(), 0, FCacheBitmap->Height()}, FFill);
}

int TFrameComposer::RebuildStart(int index) const {
    // The latest frame that leaves nothing of the frames before it: one that
    // covers the screen and is opaque (and, before the frame asked for, is not
    // restored to the picture beneath it), or one that covers the screen and is
    // cleared to background anyway.
    TGIFImage& image = *FImage;
    const int lw = image.LogicalWidth(), lh = image.LogicalHeight();
    int start = std::max(0, index);
    while (start > 0) {
        TGIFFrame& f = *image.FrameAt(start);
        int w, h;
        FrameSize(f, w, h);
        const bool covers = w > 0 && h > 0 && f.ImageLeft <= 0 && f.ImageTop <= 0 && int64_t(f.ImageLeft) + w >= lw &&
                            int64_t(f.ImageTop) + h >= lh;
        const bool opaque = Drawable(f) && !f.HasTransparentPixels();
        if (covers && ((opaque && (start == index || f.Disposal != 3)) || (f.Disposal == 2 && start < index))) break;
        --start;
    }
    return start;
}

void TFrameComposer::Replay(int start, int index) {
    for (int j = start; j < index; ++j) {
        TGIFFrame& f = *FImage->FrameAt(j);
        switch (f.Disposal) {
        case 2:
            if (j > start) Fill(FrameSpan(f), FFill);
            break;
        case 3: break;  // restored to the picture before it: leaves nothing
        default:
            // 0 and 1 keep the frame; so do the undefined 4 to 7, as they do
            // when playing forward.
            DrawFrame(j);
            break;
        }
    }
}

void TFrameComposer::DisposeOfPrevious() {
    TGIFFrame& previous = *FImage->FrameAt(FCacheIndex);
    if (previous.Disposal == 2) {
        Fill(FrameSpan(previous), FFill);
    } else if (previous.Disposal == 3) {
        const TSpan& s = FSavedSpan;
        const uint32_t* src = FSaved.data();
        for (int y = s.Y0; y < s.Y1; ++y, src += s.X1 - s.X0)
            std::copy(src, src + (s.X1 - s.X0), reinterpret_cast<uint32_t*>(FCacheBitmap->ScanLine(y)) + s.X0);
    }
}

void TFrameComposer::SaveBeneath(TGIFFrame& frame) {
    FSavedValid = false;
    if (frame.Disposal != 3) return;
    // Keep what lies beneath the frame for the next one.
    FSavedSpan = FrameSpan(frame);
    const TSpan& s = FSavedSpan;
    FSaved.clear();
    if (!s.Empty()) {
        FSaved.reserve(size_t(s.X1 - s.X0) * size_t(s.Y1 - s.Y0));
        for (int y = s.Y0; y < s.Y1; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(FCacheBitmap->ScanLine(y));
            FSaved.insert(FSaved.end(), row + s.X0, row + s.X1);
        }
    }
    FSavedValid = true;
}

TBitmap* TFrameComposer::ComposeFrame(int index, TColor& keyColor) {
    TGIFImage& image = *FImage;
    index = std::min(index, image.FrameCount() - 1);
    TGIFFrame* frame = image.FrameAt(index);  // raises for an index outside the list
    const TRect window = ViewWindow();
    if (FCacheBitmap && (FCacheBitmap->Width() != window.Width() || FCacheBitmap->Height() != window.Height()))
        DropComposition();
    CountBitmaps();

    // Build on the previous composition when playing forward; a previous frame
    // that is restored to what was before it gives back the saved pixels.
    const bool incremental = FCacheBitmap && FCacheIndex >= 0 && FCacheIndex == index - 1 &&
                             (image.FrameAt(FCacheIndex)->Disposal != 3 || FSavedValid);
    std::unique_ptr<TBitmap> fresh;
    TBitmap* bitmap;
    if (incremental) {
        bitmap = FCacheBitmap.get();
        keyColor = FCacheKeyColor;
    } else {
        DropComposition();
        fresh = std::make_unique<TBitmap>();
        bitmap = fresh.get();
        ++FFreshBuilds;
    }

    TCanvas& canvas = bitmap->Canvas();
    TCanvasLock lock(canvas);
    try {
        if (incremental) {
            DisposeOfPrevious();
        } else {
            bitmap->SetSize(window.Width(), window.Height());
            FCacheBitmap = std::move(fresh);
            MapView(window);
            FillBackground(canvas, keyColor);
            Replay(RebuildStart(index), index);
        }
        SaveBeneath(*frame);
        DrawFrame(index);
        canvas.Changed();

        if (!incremental && keyColor != clNone && Transparent) {
            bitmap->SetTransparentColor(PaletteRGB(keyColor));
            bitmap->SetTransparent(true);
        }
    } catch (...) {
        // A fresh bitmap is dropped; a reused one stays, but its content is no
        // longer known to be frame index - 1, so the next request rebuilds.
        if (!incremental) fresh = std::move(FCacheBitmap);  // freed after the canvas is unlocked
        FCacheIndex = -1;
        FSavedValid = false;
        throw;
    }

    FCacheIndex = index;
    FCacheKeyColor = keyColor;
    return bitmap;
}

}  // namespace vex
