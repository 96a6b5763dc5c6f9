/*
 * Keeps a list of header lines in "Name: value" form, where a name is matched without regard to
 * case against the text before the first ':', and one call replaces, appends or deletes the line
 * for a name.
 */
#include "http/HeaderList.h"

namespace vex {

int THeaderList::IndexOfColonName(const std::string& name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = (*this)[i];
        size_t colon = line.find(':');
        // A line without ':' is never matched. Only the first line with that name is found, so a
        // later duplicate stays as it is.
        if (colon != std::string::npos && SameText(line.substr(0, colon), name)) return i;
    }
    return -1;
}

void THeaderList::SetValue(const std::string& name, const std::string& value) {
    int i = IndexOfColonName(name);
    // An empty value removes the header rather than leaving a "Name: " line. Deleting a name that
    // is absent does nothing.
    if (value.empty()) {
        if (i >= 0) Delete(i);
        return;
    }
    std::string line = name + ": " + value;
    if (i >= 0)
        (*this)[i] = std::move(line);
    else
        Add(std::move(line));
}

}  // namespace vex
