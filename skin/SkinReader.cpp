#include "skin/SkinReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/Bitmap.h"
#include "platform/Conversion.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "skin/SkinFormat.h"

namespace vex {

namespace {

bool SameTextView(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x -= 'a' - 'A';
        if (y >= 'a' && y <= 'z') y -= 'a' - 'A';
        if (x != y) return false;
    }
    return true;
}

// True when [offset, offset + count) lies inside a file of fileSize bytes.
bool Inside(size_t fileSize, uint32_t offset, size_t count) {
    return offset <= fileSize && count <= fileSize - offset;
}

}  // namespace

TSkinReader::TSkinReader() = default;

TSkinReader::TSkinReader(const std::string& fileName) {
    LoadSkinFile(fileName);
}

TSkinReader::~TSkinReader() {
    OnSkinLoaded = nullptr;
}

void TSkinReader::Clear() {
    FFile.clear();
    FFile.shrink_to_fit();
    FPictures.clear();
    FIntegers.Clear();
    FBytes.Clear();
}

void TSkinReader::LoadSkinFile(const std::string& fileName) {
    // Only a regular file counts: a directory or a pipe of that name is no skin
    // file, and opening a pipe could block.
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        FLoaded = false;
        FLoadStop = TSkinLoadStop::slNoFile;
        return;
    }
    std::vector<uint8_t> data;
    try {
        TFileStream file(fileName, fmOpenRead | fmShareDenyNone);
        int64_t size = file.Size();
        if (size > kMaxSkinFileSize) {
            Clear();
            FLoadStop = TSkinLoadStop::slFileTooLarge;
            Finish();
            return;
        }
        data.resize(static_cast<size_t>(size));
        // The file may have shrunk since its size was taken: keep what was there.
        int64_t got = 0;
        while (got < size) {
            int64_t n = file.Read(data.data() + got, size - got);
            if (n <= 0) break;
            got += n;
        }
        data.resize(static_cast<size_t>(got));
    } catch (const Exception&) {
        // Could not be opened or read: treated like a missing file.
        FLoaded = false;
        FLoadStop = TSkinLoadStop::slNoFile;
        return;
    }
    LoadSkinData(std::move(data));
}

void TSkinReader::LoadSkinData(std::vector<uint8_t> data) {
    Clear();
    if (static_cast<int64_t>(data.size()) > kMaxSkinFileSize) {
        FLoadStop = TSkinLoadStop::slFileTooLarge;
    } else {
        FFile = std::move(data);
        Parse();
    }
    Finish();
}

void TSkinReader::Finish() {
    FLoaded = true;
    Fire(OnSkinLoaded, this);
}

// Walks the entry chain. Any damage ends the walk and keeps what was read so far.
void TSkinReader::Parse() {
    using namespace skin;
    const size_t size = FFile.size();
    const uint8_t* file = FFile.data();

    if (size < kHeaderFirstRead) {
        FLoadStop = TSkinLoadStop::slShortHeader;
        return;
    }
    // The header record is as long as its length field says; we hold 24 bytes of
    // it (fewer when it is shorter, the rest reading as 0) and skip the remainder.
    uint32_t length = GetLE32(file + kHeaderLengthField);
    if (length > size) {
        FLoadStop = TSkinLoadStop::slShortHeader;
        return;
    }
    uint8_t header[kHeaderSize] = {};
    std::memcpy(header, file, std::min<size_t>(std::max<size_t>(length, kHeaderFirstRead), kHeaderSize));
    uint32_t offset = GetLE32(header + kHeaderFirstEntryField);

    std::unordered_set<uint32_t> visited;
    size_t loaded = 0;
    for (;;) {
        if (!Inside(size, offset, kEntrySize)) {
            FLoadStop = TSkinLoadStop::slEntryOutside;
            return;
        }
        if (!visited.insert(offset).second) {
            FLoadStop = TSkinLoadStop::slCycle;
            return;
        }
        const uint8_t* entry = file + offset;
        const uint32_t next = GetLE32(entry + kEntryNextField);
        // The entry that ends the chain is not itself loaded.
        if (next == 0) {
            FLoadStop = TSkinLoadStop::slComplete;
            return;
        }
        if (loaded == kMaxSkinEntries) {
            FLoadStop = TSkinLoadStop::slTooManyEntries;
            return;
        }
        ++loaded;

        if (!LoadEntry(entry)) return;
        offset = next;
    }
}

// One entry: a picture is recorded by place, an integer or byte by value.
bool TSkinReader::LoadEntry(const uint8_t* entry) {
    using namespace skin;
    const size_t size = FFile.size();
    const uint8_t* file = FFile.data();

    size_t nameLength = 0;
    while (nameLength < kNameSize && entry[nameLength] != 0) ++nameLength;
    std::string name(reinterpret_cast<const char*>(entry), nameLength);
    const uint8_t kind = entry[kEntryKindField];
    const uint32_t dataOffset = GetLE32(entry + kEntryDataOffsetField);
    const uint32_t dataSize = GetLE32(entry + kEntryDataSizeField);

    switch (kind) {
    case skPicture:
        // A picture without data is skipped.
        if (dataSize == 0) break;
        if (!Inside(size, dataOffset, dataSize)) {
            FLoadStop = TSkinLoadStop::slDataOutside;
            return false;
        }
        FPictures.push_back({std::move(name), dataOffset, dataSize});
        break;
    case skInteger:
    case skByte: {
        // Room for 4 (or 1) bytes: shorter data reads as that many low bytes,
        // longer data is ignored past them.
        const size_t room = kind == skInteger ? 4 : 1;
        const size_t count = std::min<size_t>(dataSize, room);
        if (!Inside(size, dataOffset, count)) {
            FLoadStop = TSkinLoadStop::slDataOutside;
            return false;
        }
        uint32_t value = 0;
        for (size_t i = 0; i < count; ++i) value |= uint32_t(file[dataOffset + i]) << (8 * i);
        if (kind == skInteger)
            FIntegers.Add(name + "=" + std::to_string(static_cast<int32_t>(value)));
        else
            FBytes.Add(name + "=" + std::to_string(value));
        break;
    }
    default:
        // Unknown kinds are skipped.
        break;
    }
    return true;
}

const TSkinReader::TPictureEntry* TSkinReader::FindPicture(std::string_view name) const {
    for (const TPictureEntry& p : FPictures)
        if (SameTextView(p.Name, name)) return &p;
    return nullptr;
}

std::string_view TSkinReader::PictureData(std::string_view name) const {
    const TPictureEntry* p = FindPicture(name);
    if (!p) return {};
    return {reinterpret_cast<const char*>(FFile.data() + p->Offset), p->Size};
}

bool TSkinReader::FindValue(const TStringList& list, std::string_view name, std::string_view& value) {
    for (const std::string& line : list) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string_view view(line);
        if (SameTextView(view.substr(0, eq), name)) {
            value = view.substr(eq + 1);
            return true;
        }
    }
    return false;
}

bool TSkinReader::GetSkinBitmap(std::string_view name, TBitmap& bitmap) const {
    if (!FLoaded) return false;
    const TPictureEntry* p = FindPicture(name);
    if (!p) return false;
    // Decoded afresh from the encoded bytes at every lookup. A picture that does
    // not decode is not found; the bitmap loader leaves the bitmap unchanged then.
    try {
        bitmap.LoadFromBmpBytes(FFile.data() + p->Offset, p->Size);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool TSkinReader::GetSkinBitmapPiece(std::string_view name, TBitmap& bitmap, int count, int index) const {
    if (!FLoaded) return false;
    // A count below 1 has no pieces, and an index outside 1..count would copy
    // from outside the picture.
    if (count < 1 || index < 1 || index > count) return false;
    TBitmap picture;
    const bool found = GetSkinBitmap(name, picture);
    // A missing picture is empty, so the bitmap becomes empty too.
    const int w = picture.Width() / count;
    const int h = picture.Height();
    try {
        bitmap.SetSize(w, h);
        if (w > 0 && h > 0)
            bitmap.Canvas().CopyRect(Rect(0, 0, w, h), picture.Canvas(), Rect(w * (index - 1), 0, w * index, h));
    } catch (const std::exception&) {
        return false;
    }
    return found;
}

int32_t TSkinReader::GetSkinInteger(std::string_view name) const {
    std::string_view value;
    if (!FLoaded || !FindValue(FIntegers, name, value)) return -1;
    return StrToIntDef(std::string(value), -1);
}

uint8_t TSkinReader::GetSkinByte(std::string_view name) const {
    std::string_view value;
    if (!FLoaded || !FindValue(FBytes, name, value)) return 0;
    int v = StrToIntDef(std::string(value), 0);
    return v >= 0 && v <= 255 ? static_cast<uint8_t>(v) : 0;
}

}  // namespace vex
