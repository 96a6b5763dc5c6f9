// TSkinReader: loads the named entries of a skin file once and answers lookups
// of a picture, a piece of a picture, an integer and a byte by name. Pictures
// stay in memory as their encoded BMP bytes and are decoded at each lookup.
// A damaged or hostile file ends the load with the entries read up to the damage.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Component.h"
#include "platform/StringList.h"

namespace vex {

class TBitmap;
class TSkinReader;

using TSkinLoadedEvent = std::function<void(TSkinReader* reader)>;

// Why the last load ended; anything but slComplete means the file was damaged
// and the lists hold what was read before the damage.
enum class TSkinLoadStop {
    slComplete,        // the chain ended with its terminating entry
    slNoFile,          // no readable file of that name; the lists were left alone
    slFileTooLarge,    // the file is larger than any skin file can sensibly be
    slShortHeader,     // the file ends inside the header record
    slEntryOutside,    // an entry lies (partly) outside the file
    slDataOutside,     // an entry's data lies (partly) outside the file
    slCycle,           // the chain came back to an entry already read
    slTooManyEntries,  // more than kMaxSkinEntries entries
};

class TSkinReader : public TObject {
public:
    // Files larger than this are not read at all.
    static constexpr int64_t kMaxSkinFileSize = int64_t(256) << 20;

    // Creates the empty lists; nothing is loaded.
    TSkinReader();
    // Creates the lists, then LoadSkinFile(fileName).
    explicit TSkinReader(const std::string& fileName);
    ~TSkinReader() override;
    TSkinReader(const TSkinReader&) = delete;
    TSkinReader& operator=(const TSkinReader&) = delete;

    std::string ClassName() const override { return "TSkinReader"; }

    // Loads the skin file. A missing (or unreadable) file sets Loaded to false
    // and leaves the lists as an earlier load left them. Never raises for the
    // file's content.
    void LoadSkinFile(const std::string& fileName);
    // Loads skin file bytes that are already in memory, by the same rules.
    void LoadSkinData(std::vector<uint8_t> data);

    bool Loaded() const { return FLoaded; }
    TSkinLoadStop LoadStop() const { return FLoadStop; }

    // False when not Loaded, when no picture has that name or when the picture
    // cannot be decoded; else loads the bitmap from the picture and answers true.
    bool GetSkinBitmap(std::string_view name, TBitmap& bitmap) const;
    // Piece index (from 1) of count pieces of equal width: the bitmap becomes
    // (picture width div count) x picture height holding that column range. A
    // missing picture leaves the bitmap empty (0 x 0) and answers false. Count
    // below 1 or an index outside 1..count answers false and leaves the bitmap alone.
    bool GetSkinBitmapPiece(std::string_view name, TBitmap& bitmap, int count, int index) const;
    // -1 when not Loaded, when the name is missing or its value is not a number.
    int32_t GetSkinInteger(std::string_view name) const;
    // 0 in the same cases.
    uint8_t GetSkinByte(std::string_view name) const;

    // Called with the reader after each successful load, when assigned.
    TSkinLoadedEvent OnSkinLoaded;

    // What the lists hold (kept across a load of a missing file).
    int PictureCount() const { return static_cast<int>(FPictures.size()); }
    const std::string& PictureName(int index) const { return FPictures.at(index).Name; }
    // The encoded bytes of the first picture of that name (empty when none).
    std::string_view PictureData(std::string_view name) const;
    // Lines name=value, in file order.
    const TStringList& Integers() const { return FIntegers; }
    const TStringList& Bytes() const { return FBytes; }

private:
    // A picture is a range of the file image kept by the reader.
    struct TPictureEntry {
        std::string Name;
        size_t Offset;
        size_t Size;
    };

    void Clear();
    void Parse();
    // Takes one entry's value; false (with FLoadStop set) when its data lies outside the file.
    bool LoadEntry(const uint8_t* entry);
    void Finish();
    const TPictureEntry* FindPicture(std::string_view name) const;
    // Value text of the first line whose name part matches (without regard to case).
    static bool FindValue(const TStringList& list, std::string_view name, std::string_view& value);

    bool FLoaded = false;
    TSkinLoadStop FLoadStop = TSkinLoadStop::slNoFile;
    // The whole file as read by the last successful load; pictures point into it.
    std::vector<uint8_t> FFile;
    std::vector<TPictureEntry> FPictures;
    TStringList FIntegers;
    TStringList FBytes;
};

// Entries a chain may have before it is treated as damaged.
inline constexpr size_t kMaxSkinEntries = 100000;

}  // namespace vex
