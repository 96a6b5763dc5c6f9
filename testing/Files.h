// Reading and writing whole files in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vex::test {

// The whole file as bytes; "" when it does not exist or cannot be read (a
// comparison with the expected contents then fails and names the file's text).
std::string ReadFile(const std::string& path);
// The same bytes as a vector, for code that works on byte buffers.
std::vector<uint8_t> ReadBytes(const std::string& path);
// Writes the bytes as the file's whole contents, creating the folders on the
// way; raises std::runtime_error when it cannot.
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace vex::test
