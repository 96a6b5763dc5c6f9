#include "graphics/StretchDraw.h"

#include <utility>

namespace vex {

namespace {

// Detaches a graphic's change handler for its lifetime and puts it back on every path.
class TDetachedChange {
public:
    explicit TDetachedChange(TGraphic& g) : FGraphic(g), FSaved(std::move(g.OnChange)) { g.OnChange = nullptr; }
    ~TDetachedChange() { FGraphic.OnChange = std::move(FSaved); }
    TDetachedChange(const TDetachedChange&) = delete;
    TDetachedChange& operator=(const TDetachedChange&) = delete;

private:
    TGraphic& FGraphic;
    TNotifyEvent FSaved;
};

}  // namespace

TColor ToPaletteRGB(TColor color) {
    return ColorToRGB(color) | clPaletteRelativeFlag;
}

void StretchBlitKeyed(TCanvas& dest, int dx, int dy, int dw, int dh, TCanvas& source, int sx, int sy, int sw, int sh,
                      const TPalette* /*palette*/, TColor keyColor) {
    TBitmap* target = dest.Bitmap();
    TBitmap* bitmap = source.Bitmap();
    if (!target || !bitmap) return;
    // The key goes through its palette-relative form, as a mask built against
    // a realised palette would see it.
    const TColor key = keyColor == clNone ? clNone : ResolveKeyColor(*bitmap, ToPaletteRGB(keyColor));
    StretchBltBitmap(*target, Bounds(dx, dy, dw, dh), *bitmap, Bounds(sx, sy, sw, sh), TCopyMode::cmSrcCopy, key);
    dest.Changed();
}

void StretchDrawKeyed(TCanvas& canvas, TBitmap& bitmap, TColor keyColor, int dx, int dy, int dw, int dh, int sx, int sy,
                      int sw, int sh) {
    if (dw < 1) dw = bitmap.Width();
    if (dh < 1) dh = bitmap.Height();
    if (sw < 1 || sh < 1) {
        sx = 0;
        sy = 0;
        sw = bitmap.Width();
        sh = bitmap.Height();
    }
    // Colour-on-colour stretching (drop rows and columns) is the only stretch mode
    // of this raster, so there is no mode to set.
    TCanvasLock lock(bitmap.Canvas());
    TDetachedChange detached(bitmap);
    if (keyColor == clNone) {
        StretchBltBitmap(*canvas.Bitmap(), Bounds(dx, dy, dw, dh), bitmap, Bounds(sx, sy, sw, sh), canvas.CopyMode,
                         clNone);
        canvas.Changed();
        return;
    }
    // Every bitmap here carries its own colour table, a 1-bit one included, so
    // the key is matched against the table's colours like any other bitmap's:
    // forcing white for 1-bit bitmaps would draw a two-colour GIF's transparent
    // pixels opaque (or make its white pixels vanish instead).
    keyColor = ResolveKeyColor(bitmap, keyColor);
    StretchBlitKeyed(canvas, dx, dy, dw, dh, bitmap.Canvas(), sx, sy, sw, sh, bitmap.ActivePalette(), keyColor);
}

void StretchDrawKeyedRect(TCanvas& canvas, int dx, int dy, int dw, int dh, const TRect& sourceRect, TBitmap& bitmap,
                          TColor keyColor) {
    StretchDrawKeyed(canvas, bitmap, keyColor, dx, dy, dw, dh, sourceRect.Left, sourceRect.Top,
                     sourceRect.Right - sourceRect.Left, sourceRect.Bottom - sourceRect.Top);
}

}  // namespace vex
