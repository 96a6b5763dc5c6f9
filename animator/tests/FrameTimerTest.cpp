// Frame timer: clock start/stop rules in both modes, the worker's hand-off to the
// GUI thread, and destruction while the worker waits. Ticks are counted over
// bounded waits; nothing here measures how long anything took.
#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "animator/FrameTimer.h"
#include "platform/Dispatcher.h"
#include "platform/Exceptions.h"
#include "platform/qt/QtServices.h"
#include "animator/tests/PumpUntil.h"
#include "testing/Files.h"

using namespace vex;
using namespace std::chrono_literals;

namespace {

using vex::test::Pump;
using vex::test::PumpUntil;

// Ticks counted over a quiet spell, after calls already queued have drained:
// 0 when the clock has really stopped.
template <typename Count>
int TicksWhileStopped(Count count) {
    Pump(std::chrono::milliseconds(50));
    const int before = count();
    Pump(std::chrono::milliseconds(150));
    return count() - before;
}

bool OnGuiThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

struct TickCounter {
    std::atomic<int> ticks{0};
    std::atomic<int> offGui{0};
    TNotifyEvent Handler() {
        return [this](TObject*) {
            if (!OnGuiThread()) ++offGui;
            ++ticks;
        };
    }
};

// Installs a recording exception handler for the test's lifetime.
struct ExceptionRecorder {
    std::atomic<int> count{0};
    std::atomic<TObject*> lastSender{nullptr};
    std::string lastText;
    std::mutex m;
    ExceptionRecorder() {
        previous = SetApplicationExceptionHandler([this](TObject* sender, const std::exception& e) {
            std::lock_guard<std::mutex> lock(m);
            lastSender = sender;
            lastText = e.what();
            ++count;
        });
    }
    ~ExceptionRecorder() { SetApplicationExceptionHandler(previous); }
    TExceptionEvent previous;
};

class FrameTimerModes : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST(FrameTimer, DefaultsAndNoClockUntilOnTimerIsSet) {
    TFrameTimer t;
    EXPECT_TRUE(t.Enabled());
    EXPECT_EQ(t.Interval(), 1000u);
    EXPECT_TRUE(t.SyncEvent());
    EXPECT_TRUE(t.Threaded());
    EXPECT_EQ(t.ThreadPriority(), tpNormal);
    EXPECT_FALSE(t.OnTimer());
    EXPECT_FALSE(t.Running());
    EXPECT_TRUE(t.TimerThread()->Suspended());
    // A short interval changes nothing while no handler is assigned.
    t.SetInterval(2);
    EXPECT_FALSE(t.Running());
    const uint64_t waits = t.TimerThread()->WaitsStarted();
    Pump(150ms);
    EXPECT_EQ(t.TimerThread()->WaitsStarted(), waits) << "a parked worker must not wake";
}

TEST_P(FrameTimerModes, HandlerStartsSwapKeepsAndClearStopsTheClock) {
    TFrameTimer t;
    t.SetThreaded(GetParam());
    t.SetInterval(5);
    TickCounter a, b;
    t.SetOnTimer(a.Handler());
    EXPECT_TRUE(t.Running());
    ASSERT_TRUE(PumpUntil([&] { return a.ticks >= 3; }));
    EXPECT_EQ(a.offGui, 0) << "synchronised ticks run on the GUI thread";

    t.SetOnTimer(b.Handler());  // swap: the clock keeps running untouched
    EXPECT_TRUE(t.Running());
    ASSERT_TRUE(PumpUntil([&] { return b.ticks >= 3; }));

    t.SetOnTimer(nullptr);
    EXPECT_FALSE(t.Running());
    EXPECT_EQ(TicksWhileStopped([&] { return a.ticks + b.ticks; }), 0);
}

TEST_P(FrameTimerModes, IntervalZeroAndDisabledStopWithoutTouchingEachOther) {
    TFrameTimer t;
    t.SetThreaded(GetParam());
    t.SetInterval(5);
    TickCounter c;
    t.SetOnTimer(c.Handler());
    ASSERT_TRUE(PumpUntil([&] { return c.ticks >= 2; }));

    t.SetInterval(0);
    EXPECT_TRUE(t.Enabled());
    EXPECT_FALSE(t.Running());
    EXPECT_EQ(TicksWhileStopped([&] { return c.ticks.load(); }), 0);

    t.SetInterval(5);
    const int before = c.ticks;
    ASSERT_TRUE(PumpUntil([&] { return c.ticks >= before + 2; }));

    t.SetEnabled(false);
    EXPECT_EQ(t.Interval(), 5u);
    EXPECT_FALSE(t.Running());
    EXPECT_EQ(TicksWhileStopped([&] { return c.ticks.load(); }), 0);
}

TEST_P(FrameTimerModes, SwitchingModesMovesTheClock) {
    TFrameTimer t;
    t.SetThreaded(GetParam());
    t.SetInterval(5);
    TickCounter c;
    t.SetOnTimer(c.Handler());
    ASSERT_TRUE(PumpUntil([&] { return c.ticks >= 2; }));
    t.SetThreaded(!GetParam());
    EXPECT_TRUE(t.Running());
    EXPECT_EQ(t.TimerThread()->Suspended(), GetParam()) << "the worker runs only in threaded mode";
    const int before = c.ticks;
    ASSERT_TRUE(PumpUntil([&] { return c.ticks >= before + 3; }));
}

INSTANTIATE_TEST_SUITE_P(, FrameTimerModes, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Threaded" : "WindowMessage"; });

TEST(FrameTimer, ThreadedNewIntervalAppliesFromTheNextWait) {
    TFrameTimer t;
    t.SetInterval(1000);
    TickCounter c;
    t.SetOnTimer(c.Handler());
    // Let the worker begin its 1000 ms wait, then shorten the interval.
    ASSERT_TRUE(PumpUntil([&] { return t.TimerThread()->WaitsStarted() >= 1; }));
    t.SetInterval(2);
    Pump(200ms);
    EXPECT_EQ(c.ticks, 0) << "the wait under way must run to its end";
    // Twenty ticks come quickly at 2 ms; at 1000 ms they would need twenty seconds.
    EXPECT_TRUE(PumpUntil([&] { return c.ticks >= 20; }, 15s));
}

TEST(FrameTimer, WindowMessageNewIntervalAppliesAtOnce) {
    TFrameTimer t;
    t.SetThreaded(false);
    t.SetInterval(3600 * 1000);
    TickCounter c;
    t.SetOnTimer(c.Handler());
    Pump(20ms);
    t.SetInterval(2);
    EXPECT_TRUE(PumpUntil([&] { return c.ticks >= 5; }));
}

TEST(FrameTimer, UnsynchronisedTicksRunOnTheWorkerAndFailuresAreReported) {
    ExceptionRecorder rec;
    TFrameTimer t;
    t.SetSyncEvent(false);
    t.SetInterval(2);
    std::atomic<int> ticks{0}, offGui{0};
    t.SetOnTimer([&](TObject*) {
        if (!OnGuiThread()) ++offGui;
        if (++ticks == 2) throw EConvertError("tick failed");
        if (ticks == 3) Abort();  // silent: never reported
    });
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 6; }));
    EXPECT_EQ(offGui, ticks.load());
    EXPECT_EQ(rec.count, 1);
    EXPECT_EQ(rec.lastSender, t.TimerThread()) << "the thread reports its own failure";
    EXPECT_EQ(rec.lastText, "tick failed");
    EXPECT_FALSE(t.TimerThread()->PendingException);
}

TEST(FrameTimer, TickFailureIsReportedAndTheClockGoesOn) {
    for (bool threaded : {true, false}) {
        SCOPED_TRACE(threaded ? "threaded, synchronised" : "window-message mode");
        ExceptionRecorder rec;
        TFrameTimer t;
        t.SetThreaded(threaded);
        t.SetInterval(2);
        std::atomic<int> ticks{0};
        t.SetOnTimer([&](TObject*) {
            if (++ticks == 1) throw EConvertError("boom");
        });
        ASSERT_TRUE(PumpUntil([&] { return ticks >= 4; }));
        EXPECT_EQ(rec.count, 1);
        EXPECT_EQ(rec.lastSender, &t);
    }
}

TEST(FrameTimer, RunInGuiThreadFromAnotherThreadWaitsForTheGuiThread) {
    TFrameTimer t;
    // On the GUI thread the method runs at once.
    bool ranHere = false;
    t.RunInGuiThread([&] { ranHere = OnGuiThread(); });
    EXPECT_TRUE(ranHere);

    std::atomic<bool> ranOnGui{false};
    auto f = std::async(std::launch::async, [&] {
        t.RunInGuiThread([&] { ranOnGui = OnGuiThread(); });
        return ranOnGui.load();  // the call has completed when RunInGuiThread returns
    });
    ASSERT_TRUE(PumpUntil([&] { return f.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(f.get());

    // A failure on the GUI thread surfaces in the caller.
    auto g = std::async(std::launch::async, [&] {
        try {
            t.RunInGuiThread([] { throw EConvertError("x"); });
        } catch (const EConvertError&) {
            return true;
        }
        return false;
    });
    ASSERT_TRUE(PumpUntil([&] { return g.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(g.get());
}

TEST(FrameTimer, DestructionDuringALongWaitReturnsAtOnce) {
    auto t = std::make_unique<TFrameTimer>();
    t->SetInterval(3600 * 1000);
    TickCounter c;
    t->SetOnTimer(c.Handler());
    ASSERT_TRUE(PumpUntil([&] { return t->TimerThread()->WaitsStarted() >= 1; }));
    // Were the worker left to finish its wait, this would take an hour.
    const auto start = std::chrono::steady_clock::now();
    t.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_EQ(c.ticks, 0);
}

namespace {
// Queues calls on Qt's event loop as the installed dispatcher does, counting
// them; installed for its lifetime (the Qt services are installed again after).
class CountingDispatcher : public TDispatcher {
public:
    std::atomic<int> posts{0};
    bool IsGuiThread() const override { return OnGuiThread(); }
    void Post(std::function<void()> fn) override {
        ++posts;
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
    }
};

struct CountingDispatcherScope {
    std::shared_ptr<CountingDispatcher> dispatcher = std::make_shared<CountingDispatcher>();
    CountingDispatcherScope() { SetDispatcher(dispatcher); }
    ~CountingDispatcherScope() { InstallQtServices(); }
};

// Waits without processing GUI events until pred holds or the bound passes.
template <typename Pred>
bool WaitWithoutPumping(Pred pred, std::chrono::milliseconds bound = 30s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    return pred();
}
}  // namespace

TEST(FrameTimer, DestructionWhileTheWorkerWaitsForTheGuiThreadNeverDeadlocks) {
    for (bool sync : {true, false}) {
        SCOPED_TRACE(sync ? "sync" : "unsync");
        CountingDispatcherScope calls;
        TickCounter c;
        auto t = std::make_unique<TFrameTimer>();
        t->SetSyncEvent(sync);
        t->SetInterval(1);
        t->SetOnTimer(c.Handler());
        if (sync) {
            // Without pumping, the synchronised worker blocks in its hand-off to
            // this (GUI) thread once it has queued its first tick.
            ASSERT_TRUE(WaitWithoutPumping([&] { return calls.dispatcher->posts >= 1; }));
            EXPECT_EQ(c.ticks, 0);
        } else {
            // The worker ticks by itself.
            ASSERT_TRUE(WaitWithoutPumping([&] { return c.ticks >= 2; }));
        }
        t.reset();  // must cancel the hand-off and join
        const int after = c.ticks;
        Pump(100ms);  // queued calls run now and must not reach the destroyed timer
        EXPECT_EQ(c.ticks, after) << (sync ? "sync" : "unsync");
    }
}

TEST(FrameTimer, HandlerMayDestroyItsOwnTimer) {
    TFrameTimer* t = new TFrameTimer();
    t->SetInterval(2);
    int ticks = 0;
    t->SetOnTimer([&](TObject* sender) {
        ++ticks;
        delete static_cast<TFrameTimer*>(sender);
    });
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 1; }));
    Pump(50ms);
    EXPECT_EQ(ticks, 1);
}

TEST(FrameTimer, WorkerSleepsBetweenTicks) {
    TFrameTimer t;
    t.SetInterval(20);
    std::atomic<int> ticks{0};
    t.SetOnTimer([&](TObject*) { ++ticks; });
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 5; }));
    t.SetEnabled(false);
    Pump(50ms);
    // Every wait the worker began ended in a tick (at most the last was cut short):
    // it never loops without sleeping.
    const uint64_t waits = t.TimerThread()->WaitsStarted();
    EXPECT_GE(ticks, 1);
    EXPECT_LE(waits, static_cast<uint64_t>(ticks) + 1);
    Pump(100ms);
    EXPECT_EQ(t.TimerThread()->WaitsStarted(), waits) << "a stopped timer does not wake";
}

namespace {
// Nice values of this process's threads, read from /proc.
std::vector<int> ThreadNiceValues() {
    std::vector<int> out;
    DIR* d = opendir("/proc/self/task");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string stat = vex::test::ReadFile(std::string("/proc/self/task/") + e->d_name + "/stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        // fields after the name: state(3) ... nice is field 19
        for (int i = 3; i <= 19 && rest >> field; ++i) {
            if (i == 19) out.push_back(std::stoi(field));
        }
    }
    closedir(d);
    return out;
}
}  // namespace

TEST(FrameTimer, PriorityIsAppliedWhenTheWorkerStarts) {
    auto countIdle = [] {
        int n = 0;
        for (int v : ThreadNiceValues()) n += v == 19;
        return n;
    };
    const int idleBefore = countIdle();
    TFrameTimer t;
    t.SetThreaded(false);
    t.SetThreadPriority(tpIdle);  // window-message mode: no effect yet
    EXPECT_EQ(countIdle(), idleBefore);
    t.SetOnTimer([](TObject*) {});
    t.SetThreaded(true);  // the worker starts with the stored priority
    EXPECT_EQ(countIdle(), idleBefore + 1);
}
