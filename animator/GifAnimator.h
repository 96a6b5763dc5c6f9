// TGIFAnimator: the animated preview control. It owns a TGIFImage, a TFrameTimer
// that paces the frames and the composition of the frame on screen, and plays
// the image frame by frame: each tick advances FrameIndex, composes the frame
// (incrementally while playing forward) and repaints at once through the base's
// double buffer. By default every tick runs on the GUI thread; with AsyncDrawing
// the tick runs on the timer's worker and only events are handed to the GUI
// thread, never while a lock of the control is held.
#pragma once

#include <atomic>
#include <memory>

#include "animator/Animate.h"
#include "animator/FrameTimer.h"
#include "compose/FrameComposer.h"

namespace vex {

class TGIFImage;

class TGIFAnimator : public TImageControl {
public:
    explicit TGIFAnimator(QWidget* parent = nullptr, TComponent* owner = nullptr);
    ~TGIFAnimator() override;
    std::string ClassName() const override { return "TGIFAnimator"; }

    // ---- properties
    bool AsyncDrawing() const { return FAsyncDrawing; }
    void SetAsyncDrawing(bool value);
    bool Animate() const { return FAnimate; }
    void SetAnimate(bool value);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool value);
    bool Center() const { return FCenter; }
    void SetCenter(bool value);
    int FrameIndex() const { return FFrameIndex; }
    void SetFrameIndex(int value);
    // The owned image; SetImage copies value into it.
    TGIFImage* Image() const { return FImage.get(); }
    void SetImage(const TGIFImage* value);
    bool Loop() const { return FLoop; }
    void SetLoop(bool value) { FLoop = value; }
    bool Stretch() const { return FStretch; }
    void SetStretch(bool value);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool value);

    // ---- events (sender: the control)
    TNotifyEvent OnChange;
    TNotifyEvent OnFrameChanged;
    TNotifyEvent OnStart;
    TNotifyEvent OnStop;

    // ---- drawing
    void Paint() override;
    void DrawContent() override;
    // Natural size: the image's logical size (the design size while empty).
    QSize sizeHint() const override;

    // ---- internals, public for tests and tools
    // Timer interval for the current frame: its delay clamped to 50 ms .. 10 s;
    // 0 (no ticks) for a single frame or an index outside the frames.
    uint32_t FrameDelay() const;
    // The composition bitmap for frame index and its key colour (see TFrameComposer).
    TBitmap* ComposeFrame(int index, TColor& keyColor);
    TFrameComposer& Composer() { return FComposer; }
    TFrameTimer* Timer() const { return FTimer; }
    void TimerTick(TObject* sender);
    void ImageChanged(TObject* sender);
    void StopAnimation();

protected:
    void AdjustSize() override;
    const TPalette* GetPalette() const override;

private:
    void DoChange() { Fire(OnChange, this); }
    void DoFrameChanged() { Fire(OnFrameChanged, this); }
    void DoStart() { Fire(OnStart, this); }
    void DoStop() { Fire(OnStop, this); }
    // Redraw after a drawing option changed.
    void OptionChanged();

    TFrameTimer* FTimer = nullptr;  // owned as a component of the control
    std::unique_ptr<TGIFImage> FImage;
    TFrameComposer FComposer;
    std::atomic<bool> FAsyncDrawing{false};
    bool FAnimate = false;
    bool FAutoSize = true;
    bool FCenter = false;
    std::atomic<int> FFrameIndex{0};
    std::atomic<bool> FLoop{true};  // read by asynchronous ticks
    bool FStretch = false;
    bool FTransparent = true;
};

}  // namespace vex
