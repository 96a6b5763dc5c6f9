// Waiting in tests on an event with a deadline instead of a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace vex::test {

// Waits until pred() holds, checking every stepMs milliseconds, for at most ms
// milliseconds; returns whether it held.
template <typename Pred>
bool WaitFor(Pred pred, int ms = 10000, int stepMs = 1) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

}  // namespace vex::test
