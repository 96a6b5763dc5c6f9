// TCanvas: the drawing surface of one bitmap (lock, fills, pixels, copies).
#include <algorithm>
#include <cstring>

#include "platform/Bitmap.h"
#include "platform/Pixels.h"

namespace vex {

using namespace raster;

void TCanvas::Lock() {
    FMutex.lock();
    ++FLockCount;
}

void TCanvas::Unlock() {
    --FLockCount;
    FMutex.unlock();
}

bool TCanvas::TryLock() {
    if (!FMutex.try_lock()) return false;
    ++FLockCount;
    return true;
}

int TCanvas::Width() const {
    return FBitmap->Width();
}
int TCanvas::Height() const {
    return FBitmap->Height();
}

void TCanvas::Changed() {
    Fire(OnChange, static_cast<TObject*>(FBitmap));
    FBitmap->Changed();
}

void TCanvas::FillRect(const TRect& rect) {
    if (Brush.Style == TBrushStyle::bsClear) return;
    TBitmap& b = *FBitmap;
    const int x0 = std::max(rect.Left, 0), x1 = std::min(rect.Right, b.Width());
    const int y0 = std::max(rect.Top, 0), y1 = std::min(rect.Bottom, b.Height());
    if (x0 >= x1 || y0 >= y1) return;
    const uint32_t value = EncodeColor(b, Brush.Color);
    const int bits = b.BitsPerPixel();
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = b.ScanLine(y);
        if (bits == 32) {
            std::fill(reinterpret_cast<uint32_t*>(row) + x0, reinterpret_cast<uint32_t*>(row) + x1, value);
        } else if (bits == 8) {
            std::memset(row + x0, static_cast<int>(value), static_cast<size_t>(x1 - x0));
        } else {
            for (int x = x0; x < x1; ++x) StoreValue(b, x, y, value);
        }
    }
    Changed();
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic* graphic) {
    if (graphic) graphic->DrawActive(*this, rect);
}

void TCanvas::Draw(int x, int y, TGraphic* graphic) {
    if (graphic) graphic->DrawActive(*this, Bounds(x, y, graphic->Width(), graphic->Height()));
}

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect) {
    StretchBltBitmap(*FBitmap, dest, *source.FBitmap, sourceRect, CopyMode, clNone);
    Changed();
}

TColor TCanvas::Pixel(int x, int y) const {
    return FBitmap->PixelColor(x, y);
}

void TCanvas::SetPixel(int x, int y, TColor color) {
    TBitmap& b = *FBitmap;
    if (x < 0 || y < 0 || x >= b.Width() || y >= b.Height()) return;
    StoreValue(b, x, y, EncodeColor(b, color));
    Changed();
}

TColor TCanvas::GetNearestColor(TColor color) const {
    const TBitmap& b = *FBitmap;
    if (b.Palettized() && !b.Palette().empty()) {
        if ((color & 0xFF000000u) == clPaletteIndexFlag) {
            unsigned i = color & 0xFFFF;
            return i < b.Palette().size() ? b.Palette()[i].ToColor() : clBlack;
        }
        return b.Palette()[static_cast<size_t>(NearestPaletteIndex(b.Palette(), color))].ToColor();
    }
    return ColorToPlainRGB(color);
}

}  // namespace vex
