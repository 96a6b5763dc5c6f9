// The animated preview control: properties and their rules, playing and
// stopping, drawing options, transparency over the parent and an earlier
// sibling, asynchronous drawing, destruction while animating. Ticks are counted
// over bounded waits; no test measures time.
#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "animator/GifAnimator.h"
#include "compose/tests/GifBuilder.h"
#include "gif/GifImage.h"
#include "platform/Stream.h"
#include "animator/tests/PumpUntil.h"

using namespace vex;
using namespace std::chrono_literals;

namespace {

using vex::test::Pump;
using vex::test::PumpUntil;

bool OnGuiThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

const std::vector<uint32_t> kPalette = {0xFF00FF, 0xFF0000, 0x00FF00, 0x0000FF};  // M R G B

// n frames of a 4 x 3 screen, each a full frame of colour 1 + (i % 3), with the
// given delays (hundredths of a second).
testgif::Gif Frames(std::vector<int> delays) {
    testgif::Gif g{4, 3, kPalette, 0, {}};
    for (size_t i = 0; i < delays.size(); ++i) {
        char c = static_cast<char>('1' + i % 3);
        g.frames.push_back({0, 0, {std::string(4, c), std::string(4, c), std::string(4, c)}, delays[i], 1, -1});
    }
    return g;
}

void LoadInto(TGIFAnimator& a, const testgif::Gif& g) {
    TMemoryStream s(testgif::Build(g));
    a.Image()->LoadGifStream(s);
}

// A parent with a background colour and an earlier sibling that paints a
// one-pixel black border, as the main window's preview panel has.
class BorderSibling : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.setPen(Qt::black);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

struct Stage {
    QWidget panel;
    BorderSibling* shape;
    TGIFAnimator* anim;
    Stage() {
        panel.resize(40, 30);
        QPalette pal = panel.palette();
        pal.setColor(QPalette::Window, Qt::white);
        panel.setPalette(pal);
        panel.setAutoFillBackground(true);
        shape = new BorderSibling(&panel);
        shape->setGeometry(0, 0, 40, 30);
        anim = new TGIFAnimator(&panel);
        anim->move(2, 3);
        panel.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
    }
};

struct EventLog {
    int start = 0, stop = 0, change = 0;
    std::vector<int> frames;
    void Attach(TGIFAnimator& a) {
        a.OnStart = [this](TObject*) { ++start; };
        a.OnStop = [this](TObject*) { ++stop; };
        a.OnChange = [this](TObject*) { ++change; };
        a.OnFrameChanged = [this, &a](TObject*) { frames.push_back(a.FrameIndex()); };
    }
};

}  // namespace

TEST(GifAnimator, ConstructionDefaults) {
    TGIFAnimator a;
    EXPECT_FALSE(a.AsyncDrawing());
    EXPECT_FALSE(a.Animate());
    EXPECT_TRUE(a.AutoSize());
    EXPECT_FALSE(a.Center());
    EXPECT_EQ(a.FrameIndex(), 0);
    EXPECT_TRUE(a.Loop());
    EXPECT_FALSE(a.Stretch());
    EXPECT_TRUE(a.Transparent());
    EXPECT_EQ(a.width(), 105);
    EXPECT_EQ(a.height(), 105);
    EXPECT_EQ(a.Graphic, a.Image());
    EXPECT_EQ(a.Composer().CacheIndex(), -1);
    EXPECT_EQ(a.Composer().CacheKeyColor(), clNone);
    EXPECT_FALSE(a.Timer()->Running());
    EXPECT_EQ(a.Timer()->Owner(), &a);
}

TEST(GifAnimator, FrameDelayIsClampedAndZeroForASingleFrame) {
    TGIFAnimator a;
    struct Case {
        int delayCs;
        uint32_t ms;
    };
    for (Case c : {Case{0, 50}, Case{4, 50}, Case{5, 50}, Case{7, 70}, Case{1000, 10000}, Case{2500, 10000}}) {
        LoadInto(a, Frames({c.delayCs, c.delayCs}));
        EXPECT_EQ(a.FrameDelay(), c.ms) << c.delayCs;
        EXPECT_EQ(a.Timer()->Interval(), c.ms) << "loading retimes the timer";
    }
    LoadInto(a, Frames({30}));
    EXPECT_EQ(a.FrameDelay(), 0u);
}

TEST(GifAnimator, LoadingResizesKeepsTheCornerAndFiresOnChangeOnly) {
    Stage s;
    EventLog log;
    log.Attach(*s.anim);
    LoadInto(*s.anim, Frames({10, 10}));
    EXPECT_EQ(s.anim->geometry(), QRect(2, 3, 4, 3));
    EXPECT_EQ(log.change, 1);
    EXPECT_TRUE(log.frames.empty()) << "OnFrameChanged does not fire on a load";
    s.anim->SetAutoSize(false);
    s.anim->resize(10, 10);
    LoadInto(*s.anim, Frames({10}));
    EXPECT_EQ(s.anim->size(), QSize(10, 10));
}

TEST(GifAnimator, FrameIndexOutsideTheFramesOrUnchangedIsIgnored) {
    TGIFAnimator a;
    LoadInto(a, Frames({10, 20, 30}));
    EventLog log;
    log.Attach(a);
    for (int bad : {3, -1, 0}) a.SetFrameIndex(bad);
    EXPECT_EQ(a.FrameIndex(), 0);
    EXPECT_TRUE(log.frames.empty());
    a.SetFrameIndex(2);
    EXPECT_EQ(log.frames, std::vector<int>{2});
    EXPECT_EQ(a.Timer()->Interval(), 300u);
}

TEST(GifAnimator, SingleFrameHaltsThenAMultiFrameImageTicksWithoutNewStart) {
    Stage s;
    EventLog log;
    log.Attach(*s.anim);
    LoadInto(*s.anim, Frames({0}));
    s.anim->SetAnimate(true);
    EXPECT_EQ(log.start, 1);
    EXPECT_TRUE(s.anim->Animate());
    EXPECT_FALSE(s.anim->Timer()->Running()) << "interval 0 halts the clock";
    Pump(150ms);
    EXPECT_TRUE(log.frames.empty());

    LoadInto(*s.anim, Frames({0, 0}));
    EXPECT_TRUE(s.anim->Timer()->Running());
    ASSERT_TRUE(PumpUntil([&] { return log.frames.size() >= 3; }));
    EXPECT_EQ(log.start, 1);
    EXPECT_EQ(log.frames[0], 1);
    EXPECT_EQ(log.frames[1], 0);
}

TEST(GifAnimator, WithoutLoopPlaysOnceShowsFrameZeroAndStops) {
    Stage s;
    EventLog log;
    log.Attach(*s.anim);
    LoadInto(*s.anim, Frames({0, 0, 0}));
    s.anim->SetLoop(false);
    s.anim->SetAnimate(true);
    ASSERT_TRUE(PumpUntil([&] { return !s.anim->Animate(); }));
    Pump(200ms);
    EXPECT_EQ(log.frames, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(s.anim->FrameIndex(), 0);
    EXPECT_EQ(log.stop, 1);
    EXPECT_FALSE(s.anim->Timer()->Running());
}

TEST(GifAnimator, TicksNeedAVisibleControl) {
    Stage s;
    EventLog log;
    log.Attach(*s.anim);
    LoadInto(*s.anim, Frames({0, 0}));
    s.anim->hide();
    s.anim->SetAnimate(true);
    // The clock runs while hidden: two full frame delays pass without a frame.
    ASSERT_TRUE(PumpUntil([&] { return s.anim->Timer()->TimerThread()->WaitsStarted() >= 3; }));
    EXPECT_TRUE(log.frames.empty());
    s.anim->show();
    EXPECT_TRUE(PumpUntil([&] { return !log.frames.empty(); }));
}

TEST(GifAnimator, DestroyingWhileAnimatingFiresNoStop) {
    for (bool async : {false, true}) {
        auto* panel = new QWidget;
        auto* a = new TGIFAnimator(panel);
        panel->show();
        LoadInto(*a, Frames({0, 0}));
        a->SetAsyncDrawing(async);
        int stops = 0, frames = 0;
        a->OnStop = [&](TObject*) { ++stops; };
        a->OnFrameChanged = [&](TObject*) { ++frames; };
        a->SetAnimate(true);
        ASSERT_TRUE(PumpUntil([&] { return frames >= 2; }));
        delete panel;  // destroys the control while its timer runs
        Pump(100ms);
        EXPECT_EQ(stops, 0) << async;
    }
}

TEST(GifAnimator, AsyncDrawingTicksOnTheWorkerAndHandsEventsToTheGuiThread) {
    Stage s;
    std::atomic<int> frames{0}, offGui{0};
    std::atomic<int> stops{0};
    LoadInto(*s.anim, Frames({0, 0, 0}));
    s.anim->SetAsyncDrawing(true);
    EXPECT_FALSE(s.anim->Timer()->SyncEvent());
    s.anim->OnFrameChanged = [&](TObject*) {
        if (!OnGuiThread()) ++offGui;
        ++frames;
    };
    s.anim->OnStop = [&](TObject*) {
        if (!OnGuiThread()) ++offGui;
        ++stops;
    };
    s.anim->SetAnimate(true);
    ASSERT_TRUE(PumpUntil([&] { return frames >= 4; }));
    // The GUI thread takes the control's lock meanwhile, as setters do.
    for (int i = 0; i < 20; ++i) {
        s.anim->SetCenter(i % 2 == 0);
        Pump(5ms);
    }
    s.anim->SetLoop(false);
    ASSERT_TRUE(PumpUntil([&] { return stops == 1; }));
    EXPECT_EQ(offGui, 0);
    EXPECT_EQ(s.anim->FrameIndex(), 0);
}

TEST(GifAnimator, TheTimerSleepsBetweenFrames) {
    Stage s;
    int frames = 0;
    s.anim->OnFrameChanged = [&](TObject*) { ++frames; };
    LoadInto(*s.anim, Frames({0, 0}));  // 50 ms per frame
    s.anim->SetAnimate(true);
    ASSERT_TRUE(PumpUntil([&] { return frames >= 5; }));
    s.anim->SetAnimate(false);
    // The worker woke once per frame (the last wait may have been cut short).
    const uint64_t waits = s.anim->Timer()->TimerThread()->WaitsStarted();
    EXPECT_GE(frames, 1);
    EXPECT_LE(waits, static_cast<uint64_t>(frames) + 1);
}

namespace {
// Colour of a pixel of a grabbed widget.
QRgb At(const QImage& img, int x, int y) {
    return img.pixel(x, y) & 0xFFFFFF;
}
}  // namespace

TEST(GifAnimator, TransparentPixelsShowTheParentAndTheEarlierSibling) {
    Stage s;
    // Screen 4 x 3 at (2, 3); index 0 transparent: a red ring around holes.
    testgif::Gif g{4, 3, kPalette, 0, {{0, 0, {"0110", "1001", "0110"}, 10, 1, 0}}};
    LoadInto(*s.anim, g);
    s.anim->move(0, 0);  // over the sibling's border
    QImage shot = s.panel.grab().toImage();
    EXPECT_EQ(At(shot, 0, 0), 0x000000u) << "the sibling's border shows through a transparent pixel";
    EXPECT_EQ(At(shot, 1, 0), 0xFF0000u);
    EXPECT_EQ(At(shot, 1, 1), 0xFFFFFFu) << "the white panel shows through";
    EXPECT_EQ(At(shot, 0, 1), 0xFF0000u);

    // With Transparent off the key colour is drawn as it is.
    s.anim->SetTransparent(false);
    shot = s.panel.grab().toImage();
    EXPECT_EQ(At(shot, 0, 0), 0xFF00FFu);
}

TEST(GifAnimator, CenterAndStretchPlaceTheFrame) {
    Stage s;
    // 4 x 3 screen: column x has colour index 1 + x % 3 in every row.
    testgif::Gif g{4, 3, kPalette, 0, {{0, 0, {"1231", "1231", "1231"}, 10, 1, -1}}};
    LoadInto(*s.anim, g);
    s.anim->SetAutoSize(false);

    struct Case {
        const char* name;
        bool center, stretch;
        QSize size;
        QPoint probe;
        QRgb want;
    };
    const Case cases[] = {
        // Centre in a 2 x 2 control: offset ((2-4)/2, (2-3)/2) = (-1, 0), so
        // the control's (0, 0) shows the frame's (1, 0): green.
        {"center larger image", true, false, {2, 2}, {0, 0}, 0x00FF00},
        {"center larger image, right", true, false, {2, 2}, {1, 0}, 0x0000FF},
        // Centre in 8 x 7: offset (2, 2); the frame's (0, 0) lands at (2, 2).
        {"center smaller image", true, false, {8, 7}, {2, 2}, 0xFF0000},
        {"center smaller image, outside", true, false, {8, 7}, {1, 1}, 0xFFFFFF},
        // Stretch wins over centre: 8 x 6 doubles every pixel; (7, 5) is the
        // frame's (3, 2): red.
        {"stretch and center", true, true, {8, 6}, {7, 5}, 0xFF0000},
        {"stretch and center, second column", true, true, {8, 6}, {2, 0}, 0x00FF00},
        {"neither", false, false, {8, 6}, {4, 0}, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        s.anim->SetCenter(c.center);
        s.anim->SetStretch(c.stretch);
        s.anim->resize(c.size);
        QImage shot = s.anim->grab().toImage();
        EXPECT_EQ(At(shot, c.probe.x(), c.probe.y()), c.want) << c.name;
    }
}

TEST(GifAnimator, SetImageCopiesIntoTheOwnedImage) {
    TGIFAnimator a;
    TGIFImage other;
    TMemoryStream st(testgif::Build(Frames({10, 10, 10})));
    other.LoadGifStream(st);
    int changes = 0;
    a.OnChange = [&](TObject*) { ++changes; };
    a.SetImage(&other);
    EXPECT_NE(a.Image(), &other);
    EXPECT_EQ(a.Image()->FrameCount(), 3);
    EXPECT_EQ(changes, 1);
}

TEST(GifAnimator, AHugeScreenCostsOnlyWhatIsVisible) {
    Stage s;
    // An 8192 x 8192 screen with a 1 x 1 red dot at (1, 1) and a green one far
    // outside the panel: the control auto-sizes to the screen, the panel
    // (40 x 30) shows a corner of it.
    testgif::Gif g{8192, 8192, kPalette, 0, {{1, 1, {"1"}, 10, 1, -1}, {8000, 8000, {"2"}, 10, 1, -1}}};
    LoadInto(*s.anim, g);
    EXPECT_EQ(s.anim->width(), 8192);
    s.anim->SetFrameIndex(1);  // frame 0 is replayed, frame 1 drawn where nothing of it shows
    s.anim->repaint();
    ASSERT_TRUE(PumpUntil([&] { return s.anim->BackBuffer().Width() > 0; }));
    const TRect shown = s.anim->BufferRect();
    EXPECT_LE(shown.Width(), 40);
    EXPECT_LE(shown.Height(), 30);
    const TBitmap* composed = s.anim->Composer().CacheBitmap();
    ASSERT_NE(composed, nullptr);
    EXPECT_LE(composed->Width(), 40);
    EXPECT_LE(composed->Height(), 30);
    EXPECT_FALSE(s.anim->Image()->FrameAt(1)->CachedBitmap) << "a frame outside the view is not decoded";
    QImage shot = s.panel.grab().toImage();
    EXPECT_EQ(At(shot, 3, 4), 0xFF0000u) << "the dot at (1, 1) of the screen";
}
