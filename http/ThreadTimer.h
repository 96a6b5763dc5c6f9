// TThreadTimer: the timeout timer of a socket connection. Its expiry is a
// deadline that the waits of the object owning it check (no hidden window, no
// thread of its own).
#pragma once

#include <cstdint>

#include "platform/Component.h"

namespace vex {

// Nanoseconds on the steady clock: the time base of the timer's deadlines and
// of a connection's transfer bounds.
int64_t SteadyNowNs();

// Periodic while enabled: after firing it starts the next interval.
class TThreadTimer : public TComponent {
public:
    explicit TThreadTimer(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TThreadTimer"; }

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t value);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent handler);

    // Starts the countdown anew (when enabled, with an interval and a handler).
    void Restart();
    // True while a countdown runs.
    bool Running() const { return FRunning; }
    // Milliseconds until the deadline (0 when passed), -1 when not running.
    int MillisecondsLeft() const;
    // Fires OnTimer when the deadline has passed; returns whether it fired.
    // An exception from the handler is swallowed.
    bool Check();

private:
    bool FEnabled = true;
    uint32_t FInterval = 1000;
    TNotifyEvent FOnTimer;
    bool FRunning = false;
    int64_t FDeadlineNs = 0;
};

}  // namespace vex
