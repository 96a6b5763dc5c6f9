#include "animator/FrameTimer.h"

#include <QCoreApplication>
#include <QTimer>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/Dispatcher.h"
#include "platform/Exceptions.h"
#include "platform/Services.h"

namespace vex {

// ---------------------------------------------------------------- worker

// State shared by the worker, the GUI thread and calls handed to the GUI thread.
// Posted calls hold it by shared_ptr, so it outlives the timer when a call is
// still queued after the timer has gone.
struct TTimerThread::TShared {
    std::mutex m;
    std::condition_variable cv;  // the worker's own: resume, terminate, hand-off done
    bool running = false;        // resumed
    bool terminated = false;
    uint32_t interval = 1000;
    uint64_t waits = 0;
    pid_t tid = 0;
};

namespace {
struct TCall {
    bool done = false;
    bool ran = false;
    std::exception_ptr error;
};

int NiceFor(TThreadPriority p) {
    switch (p) {
    case tpIdle: return 19;
    case tpLowest: return 10;
    case tpLower: return 5;
    case tpNormal: return 0;
    case tpHigher: return -5;
    case tpHighest: return -10;
    case tpTimeCritical: return -20;
    }
    return 0;
}
}  // namespace

TTimerThread::TTimerThread(TFrameTimer* owner) : FOwner(owner), FShared(std::make_shared<TShared>()) {
    FThread = std::thread([this] { Execute(); });
    // Wait for the worker's kernel id, needed to set its priority.
    std::unique_lock<std::mutex> lock(FShared->m);
    FShared->cv.wait(lock, [this] { return FShared->tid != 0; });
}

TTimerThread::~TTimerThread() {
    Terminate();
    if (FThread.joinable()) FThread.join();
}

void TTimerThread::Pause() {
    std::lock_guard<std::mutex> lock(FShared->m);
    FShared->running = false;
}

void TTimerThread::Resume() {
    {
        std::lock_guard<std::mutex> lock(FShared->m);
        FShared->running = true;
    }
    FShared->cv.notify_all();
}

bool TTimerThread::Suspended() const {
    std::lock_guard<std::mutex> lock(FShared->m);
    return !FShared->running;
}

void TTimerThread::Terminate() {
    {
        std::lock_guard<std::mutex> lock(FShared->m);
        FShared->terminated = true;
    }
    FShared->cv.notify_all();
}

bool TTimerThread::Terminated() const {
    std::lock_guard<std::mutex> lock(FShared->m);
    return FShared->terminated;
}

void TTimerThread::SetInterval(uint32_t ms) {
    std::lock_guard<std::mutex> lock(FShared->m);
    FShared->interval = ms;
}

uint32_t TTimerThread::Interval() const {
    std::lock_guard<std::mutex> lock(FShared->m);
    return FShared->interval;
}

uint64_t TTimerThread::WaitsStarted() const {
    std::lock_guard<std::mutex> lock(FShared->m);
    return FShared->waits;
}

void TTimerThread::SetPriority(TThreadPriority priority) {
    pid_t tid;
    {
        std::lock_guard<std::mutex> lock(FShared->m);
        tid = FShared->tid;
    }
    int target = NiceFor(priority);
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), target) == 0) return;
    // Refused: take the nearest value this user may set. RLIMIT_NICE allows
    // nice values down to 20 - limit; raising the nice value is always allowed.
    errno = 0;
    int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno != 0) return;
    rlimit lim{};
    int floor = 20;
    if (getrlimit(RLIMIT_NICE, &lim) == 0)
        floor = lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > 40 ? -20 : 20 - static_cast<int>(lim.rlim_cur);
    int nearest = std::max(target, std::min(current, floor));
    if (nearest != current) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nearest);
}

bool TTimerThread::ShouldStop() const {
    // Called with the shared lock held.
    return FShared->terminated || FOwner == nullptr;
}

bool TTimerThread::HandOff(const std::function<void()>& fn, bool onlyWhileRunning) {
    std::shared_ptr<TShared> shared = FShared;
    auto call = std::make_shared<TCall>();
    {
        std::lock_guard<std::mutex> lock(shared->m);
        if (shared->terminated) return false;
    }
    Dispatcher().Post([shared, call, fn, onlyWhileRunning] {
        {
            std::lock_guard<std::mutex> lock(shared->m);
            // A terminated worker no longer waits for this call, and the object the
            // call would touch may be gone: do nothing.
            if (shared->terminated) return;
            if (onlyWhileRunning && !shared->running) {
                call->done = true;
                shared->cv.notify_all();
                return;
            }
        }
        try {
            fn();
            call->ran = true;
        } catch (...) {
            call->error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(shared->m);
            call->done = true;
        }
        shared->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(shared->m);
    shared->cv.wait(lock, [&] { return call->done || shared->terminated; });
    if (!call->done) return false;  // cancelled
    // The GUI thread wrote the call's result before setting done under the lock.
    if (call->error) std::rethrow_exception(call->error);
    return call->ran;
}

void TTimerThread::ReportException() {
    std::exception_ptr error = PendingException;
    PendingException = nullptr;
    // Handed to the GUI thread and waited for, so that the thread, the report's
    // sender, is still there when the report runs; Terminate cancels the wait.
    try {
        HandOff([this, error] { HandleApplicationException(this, error); }, false);
    } catch (...) {}
}

void TTimerThread::Execute() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(FShared->m);
    FShared->tid = static_cast<pid_t>(syscall(SYS_gettid));
    FShared->cv.notify_all();
    while (!FShared->terminated) {
        // Paused: sleep until resumed or terminated.
        FShared->cv.wait(lock, [this] { return FShared->running || FShared->terminated; });
        if (ShouldStop()) break;
        ++FShared->waits;
        const auto deadline = Clock::now() + std::chrono::milliseconds(FShared->interval);
        // The wait runs to its end; only termination cuts it short.
        FShared->cv.wait_until(lock, deadline, [this] { return FShared->terminated; });
        if (ShouldStop()) break;
        if (!FShared->running) continue;  // stopped during the wait: no tick
        lock.unlock();
        TFrameTimer* owner = FOwner;
        if (owner->FEnabled) {
            if (owner->FSyncEvent) {
                // The handler runs on the GUI thread; its failures are reported there.
                HandOff(
                    [owner] {
                        try {
                            owner->FireTimer();
                        } catch (...) {
                            HandleApplicationException(owner, std::current_exception());
                        }
                    },
                    true);
            } else {
                try {
                    owner->FireTimer();
                } catch (...) {
                    PendingException = std::current_exception();
                    ReportException();
                }
            }
        }
        lock.lock();
    }
}

// ---------------------------------------------------------------- timer

TFrameTimer::TFrameTimer(TComponent* owner) : TComponent(owner) {
    FTimerThread = std::make_unique<TTimerThread>(this);
}

TFrameTimer::~TFrameTimer() {
    BeginDestroy();
    FDestroying = true;
    FEnabled = false;
    {
        std::lock_guard<std::mutex> lock(FHandlerMutex);
        FOnTimer = nullptr;
    }
    // Wakes the worker from any wait (including one for the GUI thread) and
    // joins it, so no tick can reach this object afterwards.
    FTimerThread.reset();
    if (FWindowHandle) {
        FWindowHandle->stop();
        FWindowHandle.reset();
    }
}

void TFrameTimer::SetEnabled(bool value) {
    if (value == FEnabled) return;
    FEnabled = value;
    ApplySettings();
}

void TFrameTimer::SetInterval(uint32_t value) {
    if (value == FInterval) return;
    FInterval = value;
    ApplySettings();
}

void TFrameTimer::SetThreaded(bool value) {
    if (value == FThreaded) return;
    FThreaded = value;
    ApplySettings();
}

void TFrameTimer::SetThreadPriority(TThreadPriority value) {
    if (value == FThreadPriority) return;
    FThreadPriority = value;
    if (FThreaded) ApplySettings();
}

TNotifyEvent TFrameTimer::OnTimer() const {
    std::lock_guard<std::mutex> lock(FHandlerMutex);
    return FOnTimer;
}

void TFrameTimer::SetOnTimer(TNotifyEvent handler) {
    bool changed;
    {
        std::lock_guard<std::mutex> lock(FHandlerMutex);
        changed = static_cast<bool>(FOnTimer) != static_cast<bool>(handler);
        FOnTimer = std::move(handler);
    }
    if (changed) ApplySettings();
}

void TFrameTimer::ApplySettings() {
    std::lock_guard<std::mutex> settings(FSettingsMutex);
    const bool wanted = FInterval != 0 && FEnabled && static_cast<bool>(OnTimer());
    if (FThreaded) {
        if (FWindowHandle) {
            FWindowHandle->stop();
            FWindowHandle.reset();
        }
        FTimerThread->Pause();
        FTimerThread->SetInterval(FInterval);
        if (wanted) {
            FTimerThread->SetPriority(FThreadPriority);
            FTimerThread->Resume();
        }
    } else {
        FTimerThread->Pause();
        if (FWindowHandle) {
            FWindowHandle->stop();
        } else {
            FWindowHandle = std::make_unique<QTimer>();
            QObject::connect(FWindowHandle.get(), &QTimer::timeout, [this] { TimerWindowProc(); });
        }
        if (wanted) {
            // Without an application there is no event loop to run the timer.
            if (!QCoreApplication::instance()) throw EOutOfResources("Not enough timers available");
            FWindowHandle->start(static_cast<int>(std::min<uint32_t>(FInterval.load(), INT32_MAX)));
        }
    }
}

void TFrameTimer::TimerWindowProc() {
    try {
        FireTimer();
    } catch (...) {
        HandleApplicationException(this, std::current_exception());
    }
}

void TFrameTimer::FireTimer() {
    if (!FEnabled || FDestroying) return;
    TNotifyEvent handler = OnTimer();
    // Nothing of this object is touched after the handler: it may destroy the timer.
    if (handler) handler(this);
}

void TFrameTimer::RunInGuiThread(const std::function<void()>& method) {
    if (Dispatcher().IsGuiThread()) {
        method();
        return;
    }
    // Off the GUI thread the method is always handed over: running GUI work on
    // a worker is never safe. A terminating timer cancels the call.
    FTimerThread->HandOff(method, false);
}

bool TFrameTimer::Running() const {
    if (FThreaded) return !FTimerThread->Suspended();
    return FWindowHandle && FWindowHandle->isActive();
}

}  // namespace vex
