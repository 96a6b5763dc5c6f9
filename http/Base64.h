// Base64 of RFC 2045 (alphabet A-Z a-z 0-9 + /, "=" padding), used for the Basic
// authorization header. The encoder yields one unbroken string ended by a line
// break; EncodeBase64 gives the same text without the line break.
#pragma once

#include <string>

#include "platform/Component.h"

namespace vex {

class TBase64Encoder : public TComponent {
public:
    explicit TBase64Encoder(TComponent* owner = nullptr) : TComponent(owner) {}
    std::string ClassName() const override { return "TBase64Encoder"; }

    std::string InputString;
    // Base64 of InputString in one piece, followed by CR LF.
    std::string Encode() const;
};

// Base64 of data without any line break.
std::string EncodeBase64(const std::string& data);

}  // namespace vex
