// THeaderList: a string list of "Name: value" lines (request header lines) with
// lookup by name, ignoring case, and set/delete by name.
#pragma once

#include <string>

#include "platform/StringList.h"

namespace vex {

class THeaderList : public TStringList {
public:
    // Index of the first line that contains ':' and whose text before its first
    // ':' equals name ignoring case; -1 when there is none.
    int IndexOfColonName(const std::string& name) const;
    // Non-empty value: the found line (or a new last line) becomes
    // name + ": " + value. Empty value: a found line is deleted.
    void SetValue(const std::string& name, const std::string& value);
};

}  // namespace vex
