/*
 * Collects named entries in memory and lays them out as one skin file image. Each Add method
 * encodes its value into a byte vector and stores it through AddRaw. Build works out every offset
 * in 64 bits, then writes the header, the linked entry records, a zero terminator and the data,
 * and SaveToFile writes that image.
 */
#include "skin/SkinWriter.h"

#include <algorithm>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "skin/SkinFormat.h"

namespace vex {

using namespace skin;

void TSkinWriter::AddRaw(const std::string& name, uint8_t kind, std::vector<uint8_t> data) {
    // The bound keeps the memcpy in Build inside the entry's name field; a name of exactly
    // kNameSize bytes fills it with no NUL.
    if (name.size() > kNameSize) throw EConvertError("Skin entry name too long: " + name);
    FEntries.push_back({name, kind, std::move(data)});
}

void TSkinWriter::AddPicture(const std::string& name, std::vector<uint8_t> bmp) {
    AddRaw(name, skPicture, std::move(bmp));
}

void TSkinWriter::AddInteger(const std::string& name, int32_t value) {
    std::vector<uint8_t> data(4);
    // Four little-endian bytes; the cast keeps the two's-complement bits, so -3 is stored as FD FF
    // FF FF.
    PutLE32(data.data(), static_cast<uint32_t>(value));
    AddRaw(name, skInteger, std::move(data));
}

void TSkinWriter::AddByte(const std::string& name, uint8_t value) {
    AddRaw(name, skByte, {value});
}

std::vector<uint8_t> TSkinWriter::Build() const {
    // Header, then len+1 entries (the last one ends the chain), then the data.
    const uint64_t entriesStart = kHeaderSize;
    // With the 24-byte header and 77-byte entries, two entries plus the terminator put the data at
    // 24 + 3 * 77 = 255.
    const uint64_t dataStart = entriesStart + (FEntries.size() + 1) * kEntrySize;
    uint64_t total = dataStart;
    for (const TEntry& e : FEntries) total += e.Data.size();
    // Checked before any narrowing cast, so every offset and size written below fits its 32-bit
    // field.
    if (total > UINT32_MAX) throw EConvertError("Skin file too large");

    std::vector<uint8_t> out(static_cast<size_t>(total), 0);
    // Header record: a signature, the record length at 12, the entry count at 16
    // (informational) and the first entry's offset at 20.
    std::memcpy(out.data(), "VXSKIN\0\0", 8);
    PutLE32(out.data() + 8, 1);  // layout version
    PutLE32(out.data() + kHeaderLengthField, kHeaderSize);
    PutLE32(out.data() + 16, static_cast<uint32_t>(FEntries.size()));
    PutLE32(out.data() + kHeaderFirstEntryField, static_cast<uint32_t>(entriesStart));

    uint64_t dataPos = dataStart;
    for (size_t i = 0; i < FEntries.size(); ++i) {
        const TEntry& e = FEntries[i];
        uint8_t* entry = out.data() + entriesStart + i * kEntrySize;
        std::memcpy(entry, e.Name.data(), e.Name.size());
        entry[kEntryKindField] = e.Kind;
        PutLE32(entry + kEntryDataOffsetField, static_cast<uint32_t>(dataPos));
        PutLE32(entry + kEntryDataSizeField, static_cast<uint32_t>(e.Data.size()));
        // Each next offset points at the following slot, so the last real entry links to the zero
        // terminator that ends the chain.
        PutLE32(entry + kEntryNextField, static_cast<uint32_t>(entriesStart + (i + 1) * kEntrySize));
        if (!e.Data.empty()) std::memcpy(out.data() + dataPos, e.Data.data(), e.Data.size());
        dataPos += e.Data.size();
    }
    // The terminating entry stays all zero: no name, next offset 0.
    return out;
}

void TSkinWriter::SaveToFile(const std::string& fileName) const {
    std::vector<uint8_t> image = Build();
    WriteFileAtomic(fileName, image.data(), image.size());
}

}  // namespace vex
