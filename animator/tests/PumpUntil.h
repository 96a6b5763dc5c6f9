// Test helper: processes GUI events until a condition holds or a bound passes.
#pragma once

#include <QTest>

#include <chrono>

namespace vex::test {

// Processes GUI events until pred holds or the bound passes; returns pred().
template <typename Pred>
bool PumpUntil(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred() && std::chrono::steady_clock::now() < end) QTest::qWait(2);
    return pred();
}

// Processes GUI events for the whole span.
inline void Pump(std::chrono::milliseconds span) {
    PumpUntil([] { return false; }, span);
}

}  // namespace vex::test
