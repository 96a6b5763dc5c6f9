/*
 * Keeps one atomic, process-wide cancellation flag that installation steps on any thread read;
 * checking it raises EPackError(Download).
 */
#include "messenger/PackError.h"

#include <atomic>

namespace vex {

namespace {
std::atomic<bool> gCancelled{false};
}  // namespace

void SetPackInstallationsCancelled(bool cancelled) {
    gCancelled = cancelled;
}

bool PackInstallationsCancelled() {
    return gCancelled;
}

void CheckPackInstallationsCancelled() {
    if (gCancelled) throw EPackError(TPackError::Download, "cancelled because the program is closing");
}

}  // namespace vex
