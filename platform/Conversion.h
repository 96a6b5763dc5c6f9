// Conversions between text and numbers as the settings, the catalogue and the
// URL handling read them. Failures raise EConvertError (platform/Exceptions.h).
#pragma once

#include <string>

#include "platform/Exceptions.h"

namespace vex {

// Whole-number conversion: optional blanks (spaces, tabs) around an optional sign
// and decimal digits (or $/0x hex). Raises EConvertError with
// "'<text>' is not a valid integer value" otherwise, and on overflow.
int StrToInt(const std::string& text);
// Same rule; returns def instead of raising.
int StrToIntDef(const std::string& text, int def) noexcept;

}  // namespace vex
