/*
 * Keeps the timeout as a steady-clock deadline in nanoseconds: every setter calls Restart, which
 * arms the deadline only when the timer is enabled with a nonzero interval and a handler, and the
 * owner's waits call MillisecondsLeft to bound a poll and Check to fire and re-arm it.
 */
#include "http/ThreadTimer.h"

#include <chrono>

namespace vex {

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TThreadTimer::TThreadTimer(TComponent* owner) : TComponent(owner) {}

void TThreadTimer::SetEnabled(bool value) {
    if (value == FEnabled) return;
    FEnabled = value;
    Restart();
}

void TThreadTimer::SetInterval(uint32_t value) {
    if (value == FInterval) return;
    FInterval = value;
    Restart();
}

void TThreadTimer::SetOnTimer(TNotifyEvent handler) {
    FOnTimer = std::move(handler);
    Restart();
}

void TThreadTimer::Restart() {
    FRunning = FEnabled && FInterval != 0 && FOnTimer;
    if (FRunning) FDeadlineNs = SteadyNowNs() + int64_t(FInterval) * 1'000'000;
}

int TThreadTimer::MillisecondsLeft() const {
    if (!FRunning) return -1;
    int64_t left = FDeadlineNs - SteadyNowNs();
    if (left <= 0) return 0;
    // Rounds up, so 1.2 ms left gives 2 and a poll sized from it does not wake before the
    // deadline.
    return static_cast<int>((left + 999'999) / 1'000'000);
}

bool TThreadTimer::Check() {
    if (!FRunning || SteadyNowNs() < FDeadlineNs) return false;
    // Re-arms before firing, so a handler that disables or restarts the timer has the last word;
    // the handler runs from a copy that survives a replacement of OnTimer inside it.
    FDeadlineNs = SteadyNowNs() + int64_t(FInterval) * 1'000'000;
    TNotifyEvent handler = FOnTimer;
    try {
        Fire(handler, this);
    } catch (...) {
        // A failing handler must not tear down the wait that checked the timer.
    }
    return true;
}

}  // namespace vex
