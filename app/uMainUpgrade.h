// Catalogue update of the main window: the limits that bound each download and
// the small helpers that the Upgrade button uses, exposed so that tests and the
// benchmark can tighten the limits and build the same addresses.
#pragma once

#include <cstdint>
#include <string>

#include "catalogue/Catalogue.h"  // IsLoadableCatalogue, the check before a catalogue is replaced

namespace vex {

class TFrmMain;

// Largest body accepted for each kind of file; a transfer that passes its bound
// is aborted and nothing of it is kept.
struct TUpdateLimits {
    int64_t CountFile = int64_t(1) << 20;   // "Emoticonscount.txt"
    int64_t Catalogue = int64_t(32) << 20;  // "nmpEmoticonsList.dat"
    int64_t Image = int64_t(8) << 20;       // each preview image
};

// Connect and idle timeout of the update's HTTP client, in milliseconds.
constexpr int32_t kUpdateTimeOut = 30000;

// The limits in force for this window's updates (created with the updater).
TUpdateLimits& UpdateLimits(TFrmMain& frm);

// The address of a file on the update server: server base (with or without a
// trailing "/") joined with a path that starts with "/".
std::string UpdateServerUrl(const std::string& server, const std::string& path);

// Removes the files that an update killed part-way leaves: "Emoticonscount.txt.part",
// "EmoticonsList.temp.part" and "EmoticonsList.temp" in the program folder and
// "*.gif.part" in the image folder. Only these names are touched; a link with
// such a name is removed as a link, never followed, and the image folder is not
// entered when it is a link.
void RemoveUpdateLeftovers(const std::string& appPath, const std::string& imagePath);

}  // namespace vex
