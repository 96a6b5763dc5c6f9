// Layout of a skin file, shared by the reader and the writer: a header record
// whose length sits at offset 12 and whose offset 20 points at the first entry,
// then a chain of fixed 77-byte entries linked by file offsets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vex::skin {

// Header record: the reader holds 24 bytes of it.
inline constexpr size_t kHeaderSize = 24;
inline constexpr size_t kHeaderFirstRead = 16;        // bytes read before the length is known
inline constexpr size_t kHeaderLengthField = 12;      // 32-bit length of the header record
inline constexpr size_t kHeaderFirstEntryField = 20;  // 32-bit file offset of the first entry

// Entry layout.
inline constexpr size_t kEntrySize = 77;
inline constexpr size_t kNameSize = 64;        // 8-bit text, NUL-terminated or filling the field
inline constexpr size_t kEntryKindField = 64;  // 1 byte
inline constexpr size_t kEntryDataOffsetField = 65;
inline constexpr size_t kEntryDataSizeField = 69;
inline constexpr size_t kEntryNextField = 73;  // 0 ends the chain

enum TSkinEntryKind : uint8_t { skPicture = 0, skInteger = 1, skByte = 2 };

inline uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void PutLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace vex::skin
