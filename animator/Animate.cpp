#include "animator/Animate.h"

#include <QEvent>
#include <algorithm>
#include <QImage>
#include <QPainter>
#include <QPaintEvent>

#include "platform/Dispatcher.h"
#include "platform/Exceptions.h"

namespace vex {

TColor ColorFromQColor(const QColor& c) {
    return RGBColor(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
}

TImageControl::TImageControl(QWidget* parent, TComponent* owner) : QWidget(parent), TComponent(owner) {
    // Not opaque: Qt paints the parent and earlier siblings beneath the control,
    // and the control's transparent pixels let them show.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
    resize(105, 105);
    FClientWidth = width();
    FClientHeight = height();
    UpdateParentColor();
}

TImageControl::~TImageControl() {
    *FAlive = false;
}

int TImageControl::ClientWidth() const {
    return Dispatcher().IsGuiThread() ? width() : FClientWidth.load();
}

int TImageControl::ClientHeight() const {
    return Dispatcher().IsGuiThread() ? height() : FClientHeight.load();
}

void TImageControl::SetColor(TColor color) {
    FParentColor = false;
    if (color == FColor.load()) return;
    FColor = color;
    Invalidate();
}

void TImageControl::SetParentColor(bool value) {
    if (value == FParentColor) return;
    FParentColor = value;
    if (value) UpdateParentColor();
    Invalidate();
}

void TImageControl::UpdateParentColor() {
    if (!FParentColor) return;
    if (QWidget* p = parentWidget()) FColor = ColorFromQColor(p->palette().color(p->backgroundRole()));
}

void TImageControl::RenderImage() {
    TCanvas& canvas = Canvas();
    canvas.Brush.Color = Color();
    canvas.Brush.Style = TBrushStyle::bsSolid;
    canvas.FillRect(Rect(0, 0, ClientWidth(), ClientHeight()));
    const bool was = FDrawing;
    FDrawing = true;
    try {
        DrawContent();
    } catch (...) {
        FDrawing = was;
        throw;
    }
    FDrawing = was;
}

void TImageControl::DrawContent() {
    throw EInvalidGraphicOperation("Abstract Error");
}

void TImageControl::DrawDesignFrame() {
    if (!IsDesigning()) return;
    TCanvas& canvas = Canvas();
    const int w = ClientWidth(), h = ClientHeight();
    const int ox = FBufferRect.Left, oy = FBufferRect.Top;  // client to buffer
    // Dashed outline, three pixels on, three off, in black.
    for (int x = 0; x < w; ++x) {
        if ((x / 3) % 2) continue;
        canvas.SetPixel(x - ox, 0 - oy, clBlack);
        canvas.SetPixel(x - ox, h - 1 - oy, clBlack);
    }
    for (int y = 0; y < h; ++y) {
        if ((y / 3) % 2) continue;
        canvas.SetPixel(0 - ox, y - oy, clBlack);
        canvas.SetPixel(w - 1 - ox, y - oy, clBlack);
    }
}

void TImageControl::RenderBuffer() {
    // Only the part being painted is rendered: a control as large as a huge
    // picture costs no more memory than its visible part.
    const int cw = ClientWidth(), ch = ClientHeight();
    TRect r = FPaintRect;
    r = Rect(std::clamp(r.Left, 0, cw), std::clamp(r.Top, 0, ch), std::clamp(r.Right, 0, cw),
             std::clamp(r.Bottom, 0, ch));
    FBufferRect = r;
    const int w = std::max(r.Width(), 0), h = std::max(r.Height(), 0);
    if (FBuffer.Width() != w || FBuffer.Height() != h) FBuffer.SetSize(w, h);
    if (w <= 0 || h <= 0) return;
    FPaintBuffered = true;
    try {
        Paint();
    } catch (...) {
        FPaintBuffered = false;
        throw;
    }
    FPaintBuffered = false;
}

void TImageControl::paintEvent(QPaintEvent* e) {
    UpdateParentColor();
    std::lock_guard<std::recursive_mutex> control(FLock);
    // A hidden widget gets its resize events only when shown; the size is
    // taken here as well so that a paint never uses a stale one.
    FClientWidth = width();
    FClientHeight = height();
    // Qt limits a paint to the visible part of the widget (or, for a grab, to
    // what is grabbed); the last such part is what a worker renders as well.
    const QRect paint = e->rect() & rect();
    FPaintRect = Rect(paint.left(), paint.top(), paint.left() + paint.width(), paint.top() + paint.height());
    TCanvasLock canvasLock(Canvas());
    if (!FBufferReady || !(FBufferRect == FPaintRect)) {
        try {
            RenderBuffer();
        } catch (const std::exception&) {
            // A picture that cannot be drawn shows what was drawn of it so far.
        }
    }
    FBufferReady = false;
    if (FBuffer.IsEmpty()) return;
    // The buffer's pixels are 0xAARRGGBB with alpha 0xFF wherever something was
    // drawn and 0 (fully transparent) where the background should show.
    QImage image(FBuffer.Bits(), FBuffer.Width(), FBuffer.Height(), FBuffer.Stride(),
                 QImage::Format_ARGB32_Premultiplied);
    QPainter painter(this);
    painter.drawImage(FBufferRect.Left, FBufferRect.Top, image);
}

void TImageControl::resizeEvent(QResizeEvent* e) {
    FClientWidth = width();
    FClientHeight = height();
    QWidget::resizeEvent(e);
}

void TImageControl::showEvent(QShowEvent* e) {
    FShowing = true;
    QWidget::showEvent(e);
}

void TImageControl::hideEvent(QHideEvent* e) {
    FShowing = false;
    QWidget::hideEvent(e);
}

void TImageControl::changeEvent(QEvent* e) {
    if (e->type() == QEvent::ParentChange || e->type() == QEvent::PaletteChange) UpdateParentColor();
    QWidget::changeEvent(e);
}

void TImageControl::PostToGui(std::function<void()> fn) {
    auto alive = FAlive;
    Dispatcher().Post([alive, fn = std::move(fn)] {
        if (*alive) fn();
    });
}

void TImageControl::Invalidate() {
    if (Dispatcher().IsGuiThread())
        update();
    else
        PostToGui([this] { update(); });
}

void TImageControl::RepaintFromAnyThread() {
    if (Dispatcher().IsGuiThread()) {
        repaint();
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> control(FLock);
        TCanvasLock canvasLock(Canvas());
        RenderBuffer();
        FBufferReady = true;
    }
    PostToGui([this] { update(); });
}

bool TImageControl::CheckPaletteChange() {
    if (!isVisible() || IsLoading() || !Graphic || !Graphic->PaletteModified()) return false;
    if (!GetPalette()) {
        Graphic->SetPaletteModified(false);
        return false;
    }
    // On a true-colour display realising the palette changes no pixel; what stays
    // of the step is its bookkeeping: done once the form is active.
    QWidget* form = window();
    if (form && form != this && form->isActiveWindow()) {
        Graphic->SetPaletteModified(false);
        return true;
    }
    return false;
}

void TImageControl::GraphicChanged() {
    if (IsDestroying()) return;
    AdjustSize();
    // A palette realised while drawing needs no extra paint here: realising it
    // changes no pixel of a true-colour display.
    if (Graphic) CheckPaletteChange();
    if (!FDrawing) Invalidate();
}

void PaintParentBackground(TImageControl* control, TCanvas& canvas) {
    if (!control || !control->parentWidget()) return;
    TBitmap* bitmap = canvas.Bitmap();
    if (!bitmap || bitmap->PixelFormat() != pf32bit) return;
    TCanvasLock lock(canvas);
    const int w = std::min(bitmap->Width(), control->ClientWidth());
    const int h = std::min(bitmap->Height(), control->ClientHeight());
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(bitmap->ScanLine(y));
        std::fill(row, row + w, 0u);
    }
}

}  // namespace vex
