// TFrameTimer: a non-visual timer component that calls OnTimer every Interval
// milliseconds. In threaded mode the clock runs on a worker thread of its own
// (ticks keep coming while the GUI thread is busy) and each tick is either handed
// to the GUI thread (SyncEvent, the default) or run on the worker; otherwise it
// runs on a QTimer of the GUI thread. The worker sleeps on a condition variable
// between ticks and is woken and joined on destruction, so no tick ever reaches
// a destroyed timer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Component.h"
#include "platform/Services.h"  // HandleApplicationException, where a tick's failure goes

class QTimer;

namespace vex {

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TFrameTimer;

// The worker thread of a TFrameTimer. It starts paused; Resume lets it wait and
// tick, Pause stops the ticks (a wait already under way still runs to its end,
// then the worker parks). Terminate wakes every wait at once.
class TTimerThread : public TObject {
public:
    explicit TTimerThread(TFrameTimer* owner);
    // Terminates and joins the worker.
    ~TTimerThread() override;
    std::string ClassName() const override { return "TTimerThread"; }

    void Pause();
    void Resume();
    bool Suspended() const;
    void Terminate();
    bool Terminated() const;

    // The wait between ticks; a change applies from the next wait.
    void SetInterval(uint32_t ms);
    uint32_t Interval() const;
    // Maps the priority to the nearest nice value the process may take; a
    // refusal (an unprivileged user raising priority) leaves it unchanged.
    void SetPriority(TThreadPriority priority);

    bool IsWorkerThread() const { return std::this_thread::get_id() == FThread.get_id(); }

    // Runs fn on the GUI thread and waits for it. Returns false, without running
    // fn, when the wait is cancelled by Terminate (or, with onlyWhileRunning, when
    // the worker was paused before the GUI thread got to the call). An exception
    // thrown by fn is rethrown here.
    bool HandOff(const std::function<void()>& fn, bool onlyWhileRunning);

    // Number of waits the worker has begun (lets tests see that the worker
    // sleeps instead of spinning).
    uint64_t WaitsStarted() const;

    TFrameTimer* Owner() const { return FOwner; }
    // The failure of the last unsynchronised tick, kept until it was reported.
    std::exception_ptr PendingException;

private:
    struct TShared;
    void Execute();
    bool ShouldStop() const;
    void ReportException();

    TFrameTimer* FOwner;
    std::shared_ptr<TShared> FShared;
    std::thread FThread;
};

class TFrameTimer : public TComponent {
public:
    explicit TFrameTimer(TComponent* owner = nullptr);
    ~TFrameTimer() override;
    std::string ClassName() const override { return "TFrameTimer"; }

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    uint32_t Interval() const { return FInterval.load(); }
    void SetInterval(uint32_t value);
    // Threaded mode: run OnTimer on the GUI thread (true) or on the worker.
    bool SyncEvent() const { return FSyncEvent; }
    void SetSyncEvent(bool value) { FSyncEvent = value; }
    bool Threaded() const { return FThreaded; }
    void SetThreaded(bool value);
    TThreadPriority ThreadPriority() const { return FThreadPriority; }
    void SetThreadPriority(TThreadPriority value);
    TNotifyEvent OnTimer() const;
    void SetOnTimer(TNotifyEvent handler);

    // The tick: calls OnTimer when enabled, not being destroyed and assigned.
    virtual void FireTimer();
    // Runs method on the GUI thread. On the GUI thread itself, with the worker
    // paused or terminating, it runs at once on the caller; from another thread
    // the call is handed to the GUI thread and waited for (cancelled, without
    // running, when the timer is destroyed meanwhile).
    void RunInGuiThread(const std::function<void()>& method);

    // Whether a clock currently runs (worker resumed or QTimer active).
    bool Running() const;
    TTimerThread* TimerThread() const { return FTimerThread.get(); }

protected:
    void ApplySettings();

private:
    friend class TTimerThread;
    void TimerWindowProc();

    std::atomic<bool> FEnabled{true};
    std::atomic<bool> FSyncEvent{true};
    std::atomic<bool> FDestroying{false};
    std::atomic<uint32_t> FInterval{1000};
    std::mutex FSettingsMutex;  // ApplySettings may run on the worker (asynchronous ticks)
    bool FThreaded = true;
    TThreadPriority FThreadPriority = tpNormal;
    mutable std::mutex FHandlerMutex;
    TNotifyEvent FOnTimer;
    std::unique_ptr<QTimer> FWindowHandle;  // the window-message clock
    std::unique_ptr<TTimerThread> FTimerThread;
};

}  // namespace vex
