// Developer aid: a stable text description of a GIF as this codec reads it (header,
// one line per frame with an FNV-1a hash of its palette indices, final status), in
// the same layout as the shared corpus's reference descriptions. Used by the
// gifdump command and the corpus test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vex {

// Describes bytes labelled name ("file <name> bytes=<n>" first, "status ..." last,
// each line ending in '\n').
std::string DescribeGif(const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace vex
