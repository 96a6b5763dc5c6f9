// TImageControl: base of controls whose picture is redrawn from a timer, possibly
// from another thread. A child QWidget with a re-entrant lock, a double-buffered
// paint into a 32-bit TBitmap (shown by wrapping its pixels in a QImage, no copy),
// a repaint that works from any thread (off the GUI thread it renders into the
// back buffer and asks the GUI thread to show it; no widget is touched there), and
// palette bookkeeping for pictures that carry a palette.
//
// Transparency: the widget is not opaque, so Qt composes it over its parent and
// the earlier siblings. PaintParentBackground clears the back buffer to fully
// transparent pixels; whatever a derived class leaves untouched there shows what
// lies beneath the control.
#pragma once

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Bitmap.h"
#include "platform/Color.h"
#include "platform/Component.h"
#include "platform/Graphics.h"

namespace vex {

class TImageControl : public QWidget, public TComponent {
public:
    // The control is a child of parent (may be null) and owned by owner.
    explicit TImageControl(QWidget* parent = nullptr, TComponent* owner = nullptr);
    ~TImageControl() override;
    std::string ClassName() const override { return "TImageControl"; }

    // ---- the control's re-entrant lock
    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }
    std::recursive_mutex& ControlLock() { return FLock; }

    // The control's canvas: the back buffer the paint passes draw into. It holds
    // only the part of the client area being painted (what is visible, not the
    // whole control when that is larger than its window): BufferRect, in client
    // coordinates; its pixel (0, 0) is the client point BufferRect().TopLeft.
    TCanvas& Canvas() { return FBuffer.Canvas(); }
    TBitmap& BackBuffer() { return FBuffer; }
    TRect BufferRect() const { return FBufferRect; }

    // The picture whose palette the control keeps track of (not owned).
    TGraphic* Graphic = nullptr;
    // The control's colour: its parent's background colour while ParentColor is on.
    TColor Color() const { return FColor.load(); }
    void SetColor(TColor color);
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool value);

    bool Drawing() const { return FDrawing; }
    bool PaintBuffered() const { return FPaintBuffered; }
    // Whether the control is being painted as part of another control's
    // background. Qt composes siblings itself, so this stays false.
    bool PaintingCopy() const { return false; }

    // Fills the client area with Color, then runs DrawContent with Drawing set.
    void RenderImage();
    // Draws the picture onto Canvas(); the base raises the abstract-method error.
    virtual void DrawContent();
    // Design time only: a dashed outline around the client area.
    void DrawDesignFrame();
    // Paint request: the base renders the image.
    virtual void Paint() { RenderImage(); }

    // Repaints now. On the GUI thread this is an immediate paint; on any other
    // thread the picture is rendered into the back buffer under the locks and the
    // GUI thread is asked to show it.
    void RepaintFromAnyThread();
    // Marks the control for a later paint (from any thread).
    void Invalidate();
    // Realises a changed palette of Graphic. A true-colour display has nothing to
    // realise: the flag is cleared; true is returned when the control's form is
    // active, as the form then would have realised the palette.
    bool CheckPaletteChange();
    // After the picture or a drawing option changed: auto-size, palette, redraw.
    void GraphicChanged();

    // Client size: the widget's own on the GUI thread, elsewhere as last seen
    // by the GUI thread (widget geometry belongs to the GUI thread).
    int ClientWidth() const;
    int ClientHeight() const;
    // Shown, as last seen on the GUI thread.
    bool Showing() const { return FShowing.load(); }

protected:
    // The buffered paint: renders into the back buffer (unless a worker thread
    // has just done so) and copies it to the screen in one piece.
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;

    // Runs fn on the GUI thread later, unless the control is gone by then.
    void PostToGui(std::function<void()> fn);

    // Auto-size adjustment, called by GraphicChanged; the base does nothing.
    virtual void AdjustSize() {}
    // The control's palette, or none; the base has none.
    virtual const TPalette* GetPalette() const { return nullptr; }

private:
    // Sizes the back buffer and runs Paint into it with PaintBuffered set.
    // Called with the control lock and the canvas lock held.
    void RenderBuffer();
    void UpdateParentColor();

    std::recursive_mutex FLock;
    TBitmap FBuffer;
    TRect FBufferRect;  // client area the back buffer holds
    TRect FPaintRect;   // client area of the last paint (Qt clips it to what is visible)
    std::atomic<TColor> FColor{clWhite};
    bool FParentColor = true;
    bool FDrawing = false;
    bool FPaintBuffered = false;
    bool FBufferReady = false;  // the back buffer holds a picture a worker rendered
    std::atomic<int> FClientWidth{0};
    std::atomic<int> FClientHeight{0};
    std::atomic<bool> FShowing{false};
    // Cleared on destruction; calls posted to the GUI thread check it.
    std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
};

// Paints what lies beneath control onto canvas (in the control's coordinates):
// the canvas's pixels over the control's area become fully transparent, so Qt's
// composition shows the parent and the earlier sibling widgets there. Nothing
// happens without a control or a parent.
void PaintParentBackground(TImageControl* control, TCanvas& canvas);

// TColor of a Qt colour.
TColor ColorFromQColor(const QColor& c);

}  // namespace vex
