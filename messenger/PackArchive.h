// Unpacking a pack archive (.tar.gz or .zip, with libarchive) into a staging
// folder. Archives are untrusted: only regular files and folders are taken,
// nothing lands outside the folder, and sizes and counts are capped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "messenger/PackError.h"

namespace vex {

struct TPackLimits {
    int64_t MaxPackBytes = 20 << 20;   // the archive file itself
    int MaxEntries = 2000;             // archive entries, folders included
    int64_t MaxFileBytes = 4 << 20;    // one unpacked file
    int64_t MaxTotalBytes = 50 << 20;  // all unpacked files together
};

// Unpacks an archive (.tar.gz or .zip, told apart by their first bytes) into
// the existing empty folder `into`, accepting only regular files and folders no
// deeper than <folder>/<file>, all inside one top-level folder. Returns that
// folder's name. Raises EPackError (TooLarge, NotAPack, UnsafeEntry,
// CannotWrite; Download when the file cannot be opened or installations are
// cancelled).
std::string ExtractPack(const std::string& archiveFile, const std::string& into, const TPackLimits& limits = {});
// The same for an archive held in memory.
std::string ExtractPackMemory(const void* data, size_t size, const std::string& into, const TPackLimits& limits = {});

}  // namespace vex
