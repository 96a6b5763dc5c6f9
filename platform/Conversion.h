// Conversions between text and numbers as the settings, the catalogue and the
// URL handling read them. Failures raise EConvertError (platform/Exceptions.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Exceptions.h"

namespace vex {

// Whole-number conversion: optional blanks (spaces, tabs) around an optional sign
// and decimal digits (or $/0x hex). Raises EConvertError with
// "'<text>' is not a valid integer value" otherwise, and on overflow.
int StrToInt(const std::string& text);
// Same rule; returns def instead of raising.
int StrToIntDef(const std::string& text, int def) noexcept;

// Decodes the UTF-8 sequence that starts at text[pos] (pos < text.size()): its
// code point and its length in bytes. A byte that starts no well-formed
// sequence (a stray continuation byte, an overlong form, a surrogate, a value
// past U+10FFFF, a sequence cut short) gives false, with length 1.
bool DecodeUtf8(std::string_view text, size_t pos, uint32_t& codePoint, size_t& length) noexcept;

}  // namespace vex
