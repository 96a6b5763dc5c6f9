/*
 * Throwing helpers for silent aborts and the assign error; neither helper returns.
 */
#include "platform/Exceptions.h"

namespace vex {

void Abort() {
    throw EAbort();
}

void RaiseAssignError(const std::string& sourceClass, const std::string& destClass) {
    // Example: a null source copied into a TBitmap gives "Cannot assign a nil to a TBitmap".
    throw EConvertAssign("Cannot assign a " + sourceClass + " to a " + destClass);
}

}  // namespace vex
