// Arbitrary bytes as a skin file, then every lookup on the names it holds and on
// a few fixed ones.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "skin/SkinReader.h"

namespace {

void LookUp(const vex::TSkinReader& reader, const std::string& name) {
    (void)reader.GetSkinInteger(name);
    (void)reader.GetSkinByte(name);
    (void)reader.PictureData(name);
    vex::TBitmap bitmap;
    (void)reader.GetSkinBitmap(name, bitmap);
    for (int count : {1, 3, 4})
        for (int index : {0, 1, count, count + 1}) {
            vex::TBitmap piece;
            (void)reader.GetSkinBitmapPiece(name, piece, count, index);
        }
}

// Name part of a name=value line.
std::string NameOf(const std::string& line) {
    return line.substr(0, line.find('='));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vex::TSkinReader reader;
    reader.LoadSkinData(std::vector<uint8_t>(data, data + size));
    // Lookups are linear: bound the names tried so that long chains stay quick.
    constexpr int kNames = 16;
    for (int i = 0; i < reader.PictureCount() && i < kNames; ++i) LookUp(reader, reader.PictureName(i));
    for (int i = 0; i < reader.Integers().Count() && i < kNames; ++i) LookUp(reader, NameOf(reader.Integers()[i]));
    for (int i = 0; i < reader.Bytes().Count() && i < kNames; ++i) LookUp(reader, NameOf(reader.Bytes()[i]));
    for (const char* name : {"", "Height", "TitleBar", "="}) LookUp(reader, name);
    return 0;
}
