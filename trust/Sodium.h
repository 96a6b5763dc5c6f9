// libsodium must be initialised once before its first use; every entry point of
// this module calls InitSodium first.
#pragma once

#include <sodium.h>

#include "platform/Exceptions.h"

namespace vex {

inline void InitSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw Exception("The cryptography library cannot be initialised");
}

}  // namespace vex
