// TSkinWriter: builds a skin file from named pictures (BMP file images),
// integers and bytes. Used by the mkskin developer command and by tests that
// need skin files; the reader never depends on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vex {

class TSkinWriter {
public:
    // Names longer than 64 bytes raise EConvertError "Skin entry name too long: <name>".
    void AddPicture(const std::string& name, std::vector<uint8_t> bmp);
    void AddInteger(const std::string& name, int32_t value);
    void AddByte(const std::string& name, uint8_t value);
    // Any kind with any data, for damaged-file fixtures.
    void AddRaw(const std::string& name, uint8_t kind, std::vector<uint8_t> data);

    int Count() const { return static_cast<int>(FEntries.size()); }

    // The file image: a 24-byte header record, the entries in the order added,
    // the entry that ends the chain, then the data of every entry. Raises
    // EConvertError when the image would exceed 4 GiB.
    std::vector<uint8_t> Build() const;
    // Writes Build() to fileName (through a temporary file renamed over it).
    void SaveToFile(const std::string& fileName) const;

private:
    struct TEntry {
        std::string Name;
        uint8_t Kind;
        std::vector<uint8_t> Data;
    };
    std::vector<TEntry> FEntries;
};

}  // namespace vex
