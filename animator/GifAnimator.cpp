/*
 * Plays a GIF image in a control: each tick of the owned frame timer advances the frame index,
 * fires the frame event and repaints, and the composer builds the bitmap for the current frame
 * when the control draws. State that both the GUI thread and the timer's worker touch (frame
 * index, composer, image) is read and written under the control lock. With asynchronous drawing,
 * events are handed to the GUI thread with no lock of the control held. An image change resets the
 * composer, takes the image's active index and retimes the timer.
 */
#include "animator/GifAnimator.h"

#include <algorithm>

#include "gif/GifImage.h"
#include "graphics/StretchDraw.h"
#include "platform/Dispatcher.h"

namespace vex {

namespace {
// Bounds for FrameDelay: a 30 ms delay becomes 50 ms, and a 20000 ms delay becomes 10000 ms.
constexpr uint32_t kMinFrameDelayMs = 50;
constexpr uint32_t kMaxFrameDelayMs = 10000;
}  // namespace

TGIFAnimator::TGIFAnimator(QWidget* parent, TComponent* owner)
    : TImageControl(parent, owner), FImage(std::make_unique<TGIFImage>()), FComposer(FImage.get()) {
    FTimer = new TFrameTimer(this);
    FAutoSize = true;
    Graphic = FImage.get();
    // Every change of the owned image, including loads and SetImage copies, goes through
    // ImageChanged.
    FImage->OnChange = [this](TObject* sender) { ImageChanged(sender); };
    FLoop = true;
    FTransparent = true;
    FComposer.Transparent = true;
}

TGIFAnimator::~TGIFAnimator() {
    BeginDestroy();
    OnStart = nullptr;
    OnStop = nullptr;
    OnChange = nullptr;
    OnFrameChanged = nullptr;
    // The events are cleared first, so destroying a running control fires no OnStop.
    SetAnimate(false);
    // The timer goes first: its worker is woken and joined, so no tick (and no
    // asynchronous drawing) can run while the rest is taken down.
    delete FTimer;
    FTimer = nullptr;
    FComposer.Reset();
    FImage->OnChange = nullptr;
    Graphic = nullptr;
    FImage.reset();
}

// ---------------------------------------------------------------- properties

void TGIFAnimator::SetAsyncDrawing(bool value) {
    if (value == FAsyncDrawing) return;
    std::lock_guard<std::recursive_mutex> lock(ControlLock());
    // The locked draw is installed before the timer switches to unsynchronised ticks, so no worker
    // tick draws without it; it stays installed when the value goes back to false.
    if (value) InstallLockedBitmapDraw();
    FTimer->SetSyncEvent(!value);
    FAsyncDrawing = value;
}

void TGIFAnimator::SetAnimate(bool value) {
    if (value == FAnimate) return;
    if (value) {
        FTimer->SetOnTimer([this](TObject* sender) { TimerTick(sender); });
        FTimer->SetEnabled(true);
        // Animate mirrors what the timer reports after enabling. With interval 0 the timer is
        // enabled but not running, so Animate stays true and the clock starts once a multi-frame
        // image is loaded.
        FAnimate = FTimer->Enabled();
        DoStart();
    } else {
        FTimer->SetEnabled(false);
        FTimer->SetOnTimer(nullptr);
        FAnimate = false;
        DoStop();
        // Repaints so the frame the index now points at is shown as a still.
        GraphicChanged();
    }
}

void TGIFAnimator::SetAutoSize(bool value) {
    if (value == FAutoSize) return;
    FAutoSize = value;
    if (value) AdjustSize();
}

void TGIFAnimator::OptionChanged() {
    GraphicChanged();
    if (FAnimate) RepaintFromAnyThread();
}

void TGIFAnimator::SetCenter(bool value) {
    if (value == FCenter) return;
    {
        std::lock_guard<std::recursive_mutex> lock(ControlLock());
        FCenter = value;
    }
    OptionChanged();
}

void TGIFAnimator::SetStretch(bool value) {
    if (value == FStretch) return;
    {
        std::lock_guard<std::recursive_mutex> lock(ControlLock());
        FStretch = value;
    }
    OptionChanged();
}

void TGIFAnimator::SetTransparent(bool value) {
    if (value == FTransparent) return;
    {
        std::lock_guard<std::recursive_mutex> lock(ControlLock());
        FTransparent = value;
        FComposer.Transparent = value;
    }
    OptionChanged();
}

void TGIFAnimator::SetFrameIndex(int value) {
    // Unchanged and out-of-range values are ignored; on an empty image the frame count is 0, so
    // every value is rejected.
    if (value == FFrameIndex || value >= FImage->FrameCount() || value < 0) return;
    {
        std::lock_guard<std::recursive_mutex> lock(ControlLock());
        FFrameIndex = value;
        // Retimes so the next tick waits the new frame's own delay, e.g. 300 ms for frame 2 of
        // delays 10, 20, 30 cs.
        if (FImage->FrameCount() > 0) FTimer->SetInterval(FrameDelay());
    }
    DoFrameChanged();
    GraphicChanged();
}

void TGIFAnimator::SetImage(const TGIFImage* value) {
    // The copy ends in the image's change notification, hence ImageChanged.
    std::lock_guard<std::recursive_mutex> lock(ControlLock());
    FImage->CopyFrom(value);
}

// ---------------------------------------------------------------- playing

uint32_t TGIFAnimator::FrameDelay() const {
    const int index = FFrameIndex;
    const int count = FImage->FrameCount();
    // One frame, or an index outside the frames, gives 0, which halts the clock without disabling
    // the timer.
    if (index < 0 || index >= count || count < 2) return 0;
    return std::clamp<uint32_t>(FImage->FrameAt(index)->DelayMs, kMinFrameDelayMs, kMaxFrameDelayMs);
}

TBitmap* TGIFAnimator::ComposeFrame(int index, TColor& keyColor) {
    std::lock_guard<std::recursive_mutex> lock(ControlLock());
    return FComposer.ComposeFrame(index, keyColor);
}

void TGIFAnimator::TimerTick(TObject*) {
    // A hidden or copying control skips the tick; the clock keeps running, so frames resume once
    // it is shown.
    if (PaintingCopy() || !Showing() || !parentWidget()) return;
    const bool async = FAsyncDrawing;
    {
        std::lock_guard<std::recursive_mutex> lock(ControlLock());
        const int count = FImage->FrameCount();
        if (count <= 1) return;
        // Wraps around: with three frames the index goes 0, 1, 2, 0.
        FFrameIndex = FFrameIndex < count - 1 ? FFrameIndex + 1 : 0;
    }
    // The next interval is set whatever happens while showing the frame.
    auto retime = [this] {
        std::lock_guard<std::recursive_mutex> lock(ControlLock());
        const int index = FFrameIndex;
        if (index >= 0 && index < FImage->FrameCount()) FTimer->SetInterval(FrameDelay());
    };
    try {
        // Without an OnFrameChanged handler even asynchronous ticks fire the (empty) event here,
        // under the control and canvas locks.
        if (async && OnFrameChanged) {
            // Handed to the GUI thread with no lock of ours held: the GUI thread
            // may be waiting for one of them right now.
            FTimer->RunInGuiThread([this] { DoFrameChanged(); });
        } else {
            std::lock_guard<std::recursive_mutex> lock(ControlLock());
            TCanvasLock canvasLock(Canvas());
            DoFrameChanged();
        }
        RepaintFromAnyThread();
    } catch (...) {
        retime();
        throw;
    }
    retime();
    bool stop;
    {
        std::lock_guard<std::recursive_mutex> lock(ControlLock());
        // Stops only after the index has wrapped back to 0, so three frames without Loop show 1,
        // 2, 0 and then stop.
        stop = !FLoop && FFrameIndex == 0;
    }
    if (stop) {
        // StopAnimation fires OnStop and redraws, so asynchronous ticks run it on the GUI thread.
        if (async)
            FTimer->RunInGuiThread([this] { StopAnimation(); });
        else
            StopAnimation();
    }
}

void TGIFAnimator::ImageChanged(TObject*) {
    {
        std::lock_guard<std::recursive_mutex> lock(ControlLock());
        FComposer.Reset();
        // The index may be negative; DrawContent then shows frame 0, and no retime is done here.
        FFrameIndex = FImage->ActiveIndex;
        if (FFrameIndex >= 0 && FImage->FrameCount() > 0) FTimer->SetInterval(FrameDelay());
    }
    GraphicChanged();
    DoChange();
}

void TGIFAnimator::StopAnimation() {
    SetAnimate(false);
}

// ---------------------------------------------------------------- drawing

void TGIFAnimator::Paint() {
    RenderImage();
    // The design frame is drawn over an empty image or one with transparent pixels.
    if (FImage->HasTransparency() || FImage->IsEmpty()) DrawDesignFrame();
}

void TGIFAnimator::DrawContent() {
    TCanvas& canvas = Canvas();
    TGIFImage& image = *FImage;
    // The parent and earlier siblings are painted first, so transparent pixels show them.
    if (image.HasTransparency() || image.IsEmpty()) PaintParentBackground(this, canvas);
    if (image.IsEmpty() || image.LogicalWidth() < 1 || image.LogicalHeight() < 1) return;

    // Where the logical screen goes on the client area.
    const int lw = image.LogicalWidth(), lh = image.LogicalHeight();
    const int cw = ClientWidth(), ch = ClientHeight();
    TRect dest;
    if (FStretch)
        dest = Rect(0, 0, cw, ch);
    else if (FCenter)
        dest = Bounds((cw - lw) / 2, (ch - lh) / 2, lw, lh);  // halves truncated toward zero
    else
        dest = Bounds(0, 0, lw, lh);
    if (dest.Width() < 1 || dest.Height() < 1) return;
    // Only the part of it that is being painted is composed, already scaled: the
    // same pixels a stretch draw of the whole composed screen would give there.
    const TRect buffer = BufferRect();
    // The intersection of the placed screen with the buffer being painted; an 8192 x 8192 screen
    // in a 40 x 30 panel yields at most 40 x 30.
    const TRect shown = Rect(std::max(dest.Left, buffer.Left), std::max(dest.Top, buffer.Top),
                             std::min(dest.Right, buffer.Right), std::min(dest.Bottom, buffer.Bottom));
    if (shown.Width() < 1 || shown.Height() < 1) return;

    TColor keyColor = clNone;
    TBitmap* bitmap;
    {
        std::lock_guard<std::recursive_mutex> lock(ControlLock());
        // The view is the full scaled size plus the shown rectangle in coordinates relative to the
        // screen's placed corner.
        FComposer.SetView(
            dest.Width(), dest.Height(),
            Rect(shown.Left - dest.Left, shown.Top - dest.Top, shown.Right - dest.Left, shown.Bottom - dest.Top));
        // An image with frames but no current one shows its first frame.
        bitmap = FComposer.ComposeFrame(std::max(0, FFrameIndex.load()), keyColor);
    }
    TCanvasLock lock(bitmap->Canvas());
    // The key colour is dropped when Transparent is off, so key pixels are drawn as they are.
    const TColor key = keyColor != clNone && FTransparent ? keyColor : clNone;
    // The target is offset by the buffer's origin, because the canvas covers only the buffer
    // rectangle.
    StretchDrawKeyed(canvas, *bitmap, key, shown.Left - buffer.Left, shown.Top - buffer.Top, shown.Width(),
                     shown.Height(), 0, 0, bitmap->Width(), bitmap->Height());
}

QSize TGIFAnimator::sizeHint() const {
    if (IsDesigning() || FImage->IsEmpty()) return QWidget::sizeHint();
    return QSize(FImage->LogicalWidth(), FImage->LogicalHeight());
}

void TGIFAnimator::AdjustSize() {
    if (IsLoading() || !FAutoSize || FImage->IsEmpty()) return;
    const int w = FImage->LogicalWidth(), h = FImage->LogicalHeight();
    if (Dispatcher().IsGuiThread()) {
        // Only the size changes; the control keeps its top-left corner.
        setGeometry(x(), y(), w, h);
        return;
    }
    // Geometry belongs to the GUI thread.
    PostToGui([this, w, h] { setGeometry(x(), y(), w, h); });
}

const TPalette* TGIFAnimator::GetPalette() const {
    // An empty image offers no palette.
    if (FImage->IsEmpty()) return nullptr;
    return FImage->ActivePalette();
}

}  // namespace vex
