// Image control base: rendering into the back buffer, the abstract draw hook,
// repainting from another thread without touching the widget there, palette
// bookkeeping and the parent background.
#include <QApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "animator/Animate.h"
#include "animator/tests/PumpUntil.h"
#include "platform/Exceptions.h"

using namespace vex;

namespace {

// Paints the client area blue and counts on which thread it painted.
class Probe : public TImageControl {
public:
    using TImageControl::TImageControl;
    std::atomic<int> guiPaints{0}, otherPaints{0};
    int paintEvents = 0;  // paint events the widget handled
    bool fail = false;
    const TPalette* palette = nullptr;
    bool drawingSeen = false;

    void DrawContent() override {
        drawingSeen = Drawing();
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++guiPaints;
        else
            ++otherPaints;
        if (fail) throw EInvalidGraphicOperation("cannot draw");
        Canvas().Brush.Color = clBlue;
        Canvas().FillRect(Rect(0, 0, 2, 2));
    }

protected:
    const TPalette* GetPalette() const override { return palette; }
    void paintEvent(QPaintEvent* e) override {
        TImageControl::paintEvent(e);
        ++paintEvents;
    }
};

// The base class itself, to reach its abstract hook.
class Bare : public TImageControl {
public:
    using TImageControl::TImageControl;
};

}  // namespace

TEST(ImageControl, ConstructionAndAbstractDrawHook) {
    QWidget parent;
    Bare c(&parent);
    EXPECT_EQ(c.size(), QSize(105, 105));
    EXPECT_TRUE(c.ParentColor());
    EXPECT_FALSE(c.Drawing());
    EXPECT_FALSE(c.PaintBuffered());
    EXPECT_FALSE(c.testAttribute(Qt::WA_OpaquePaintEvent)) << "Qt composes it over its parent";
    EXPECT_THROW(c.DrawContent(), EInvalidGraphicOperation);
}

TEST(ImageControl, RenderImageFillsWithTheParentColourAndRestoresDrawingOnFailure) {
    QWidget parent;
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, QColor(0x10, 0x20, 0x30));
    parent.setPalette(pal);
    Probe c(&parent);
    c.resize(4, 3);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    QImage shot = c.grab().toImage();
    EXPECT_EQ(shot.pixel(3, 2) & 0xFFFFFF, 0x102030u) << "the parent's colour";
    EXPECT_EQ(shot.pixel(0, 0) & 0xFFFFFF, 0x0000FFu) << "what DrawContent drew";
    EXPECT_TRUE(c.drawingSeen);
    EXPECT_FALSE(c.Drawing());

    c.fail = true;
    EXPECT_THROW(c.RenderImage(), EInvalidGraphicOperation);
    EXPECT_FALSE(c.Drawing());
    c.grab();  // a paint that fails paints what it could and leaves the flags clear
    EXPECT_FALSE(c.Drawing());
    EXPECT_FALSE(c.PaintBuffered());
}

TEST(ImageControl, RepaintFromAnotherThreadRendersThereAndLetsTheGuiThreadShowIt) {
    QWidget parent;
    Probe c(&parent);
    c.resize(4, 3);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    ASSERT_TRUE(vex::test::PumpUntil([&] { return c.paintEvents >= 1; })) << "the control was shown";
    const int guiBefore = c.guiPaints;
    const int shownBefore = c.paintEvents;

    std::thread worker([&] { c.RepaintFromAnyThread(); });
    worker.join();
    EXPECT_EQ(c.otherPaints, 1) << "rendered on the calling thread";
    // The GUI thread then shows the buffer the worker rendered, without drawing again.
    ASSERT_TRUE(vex::test::PumpUntil([&] { return c.paintEvents > shownBefore; })) << "the GUI thread showed it";
    EXPECT_EQ(c.guiPaints, guiBefore);

    c.RepaintFromAnyThread();  // on the GUI thread: an immediate paint
    EXPECT_EQ(c.guiPaints, guiBefore + 1);
}

TEST(ImageControl, PaletteChangeBookkeeping) {
    QWidget form;
    Probe c(&form);
    TBitmap graphic(1, 1);
    c.Graphic = &graphic;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    TPalette palette{{1, 2, 3}};

    // No palette to realise: the flag is cleared.
    graphic.SetPaletteModified(true);
    EXPECT_FALSE(c.CheckPaletteChange());
    EXPECT_FALSE(graphic.PaletteModified());

    // A palette while the form is inactive: the flag stays for a later attempt.
    c.palette = &palette;
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(vex::test::PumpUntil([&] { return !form.isActiveWindow(); })) << "the form stayed active";
    graphic.SetPaletteModified(true);
    EXPECT_FALSE(c.CheckPaletteChange());
    EXPECT_TRUE(graphic.PaletteModified());
    // Once the form is active the palette counts as realised.
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(vex::test::PumpUntil([&] { return form.isActiveWindow(); })) << "the form never became active";
    EXPECT_TRUE(c.CheckPaletteChange());
    EXPECT_FALSE(graphic.PaletteModified());
    // Not visible: nothing happens.
    c.hide();
    graphic.SetPaletteModified(true);
    EXPECT_FALSE(c.CheckPaletteChange());
    EXPECT_TRUE(graphic.PaletteModified());
}

TEST(ImageControl, ParentBackgroundNeedsAParentAndClearsTheArea) {
    TBitmap canvasBitmap(3, 2);
    canvasBitmap.Canvas().Brush.Color = clRed;
    canvasBitmap.Canvas().FillRect(Rect(0, 0, 3, 2));
    Probe orphan;
    orphan.resize(3, 2);
    PaintParentBackground(&orphan, canvasBitmap.Canvas());
    PaintParentBackground(nullptr, canvasBitmap.Canvas());
    EXPECT_EQ(reinterpret_cast<uint32_t*>(canvasBitmap.ScanLine(0))[0], ColorToPixel(clRed)) << "no parent: nothing";

    QWidget parent;
    Probe child(&parent);
    child.resize(2, 2);  // smaller than the canvas: only its area is cleared
    PaintParentBackground(&child, canvasBitmap.Canvas());
    EXPECT_EQ(reinterpret_cast<uint32_t*>(canvasBitmap.ScanLine(1))[1], 0u) << "transparent: the parent shows";
    EXPECT_EQ(reinterpret_cast<uint32_t*>(canvasBitmap.ScanLine(1))[2], ColorToPixel(clRed));
}
