/*
 * Holds the process-wide tables behind the picture layer: named clipboard formats, the replaceable
 * clipboard, and the picture registry that maps file extensions and clipboard formats to graphic
 * factories. Each table is a function-local static guarded by its own mutex. The registry starts
 * with TBitmap for "bmp" and CF_BITMAP. TPicture loads by looking up a factory, creating a fresh
 * graphic, loading it fully and only then swapping it in and firing OnChange. The TGraphic base
 * supplies file loading through TFileStream, notification helpers and clipboard hooks that reject
 * every format.
 */
#include "platform/Graphics.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/StringList.h"

namespace vex {

namespace {

// ---- clipboard format names
struct FormatNames {
    std::mutex Mutex;
    // Names and Shown are parallel: a registered name keeps its first spelling in Shown, while
    // Names holds the lower-case key used for matching.
    std::vector<std::string> Names;  // index i = id 0xC000 + i, stored lower-case
    std::vector<std::string> Shown;  // as first registered
};
FormatNames& Formats() {
    static FormatNames f;
    return f;
}

TMemoryClipboard& DefaultClipboard() {
    static TMemoryClipboard c;
    return c;
}
// Null means the built-in in-memory clipboard. Installed clipboards are not owned here.
std::atomic<TClipboard*> gClipboard{nullptr};

// ---- picture registry
struct Registry {
    std::mutex Mutex;
    std::vector<TFileFormatEntry> Files;
    std::vector<TClipboardFormatEntry> Clips;
    Registry() {
        Files.push_back({"bmp", "Bitmaps", "TBitmap", [] { return std::make_unique<TBitmap>(); }});
        Clips.push_back({CF_BITMAP, "TBitmap", [] { return std::make_unique<TBitmap>(); }});
    }
};
Registry& Reg() {
    static Registry r;
    return r;
}

// Takes the text after the last dot, but only when that dot lies in the last path component.
// "pic.GIF" gives "GIF", while "dir.v/name" gives "".
std::string ExtensionOf(const std::string& fileName) {
    size_t slash = fileName.find_last_of('/');
    size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return fileName.substr(dot + 1);
}

}  // namespace

// ---- clipboard

TClipboardFormat RegisterClipboardFormat(const std::string& name) {
    FormatNames& f = Formats();
    std::lock_guard<std::mutex> lock(f.Mutex);
    // Matching ignores case, so registering "PNG" and then "png" returns 0xC000 both times.
    std::string key = LowerCase(name);
    for (size_t i = 0; i < f.Names.size(); ++i)
        if (f.Names[i] == key) return static_cast<TClipboardFormat>(0xC000 + i);
    f.Names.push_back(key);
    f.Shown.push_back(name);
    return static_cast<TClipboardFormat>(0xC000 + f.Names.size() - 1);
}

std::string ClipboardFormatName(TClipboardFormat format) {
    FormatNames& f = Formats();
    std::lock_guard<std::mutex> lock(f.Mutex);
    // The unsigned subtraction is safe only after the first test. Ids below 0xC000 and ids past
    // the table both give "".
    if (format < 0xC000 || format - 0xC000 >= f.Shown.size()) return "";
    return f.Shown[format - 0xC000];
}

bool TMemoryClipboard::HasFormat(TClipboardFormat format) const {
    std::lock_guard<std::mutex> lock(FMutex);
    for (const auto& item : FItems)
        if (item.first == format) return true;
    return false;
}

std::vector<uint8_t> TMemoryClipboard::GetData(TClipboardFormat format) const {
    std::lock_guard<std::mutex> lock(FMutex);
    for (const auto& item : FItems)
        if (item.first == format) return item.second;
    return {};
}

void TMemoryClipboard::SetData(TClipboardFormat format, std::vector<uint8_t> data) {
    std::lock_guard<std::mutex> lock(FMutex);
    // Setting an existing format replaces its data in place; a new format is appended.
    for (auto& item : FItems)
        if (item.first == format) {
            item.second = std::move(data);
            return;
        }
    FItems.emplace_back(format, std::move(data));
}

void TMemoryClipboard::Clear() {
    std::lock_guard<std::mutex> lock(FMutex);
    FItems.clear();
}

TClipboard& Clipboard() {
    TClipboard* c = gClipboard.load();
    return c ? *c : DefaultClipboard();
}

TClipboard* SetClipboard(TClipboard* clipboard) {
    // Returns the previous clipboard, so a caller can restore it later.
    return gClipboard.exchange(clipboard);
}

// ---- TGraphic

void TGraphic::SetTransparent(bool value) {
    // Setting the same value again fires no change.
    if (value == FTransparent) return;
    FTransparent = value;
    Changed();
}

void TGraphic::LoadFromFile(const std::string& fileName) {
    // The stream is a local, so it is destroyed on a normal return and also when LoadFromStream
    // throws.
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) {
    TFileStream stream(fileName, fmCreate);
    SaveToStream(stream);
}

void TGraphic::PasteFromClipboard(TClipboardFormat, const std::vector<uint8_t>&, const TPalette*) {
    throw EInvalidGraphic("Unsupported clipboard format");
}

void TGraphic::CopyToClipboard(TClipboardFormat&, std::vector<uint8_t>&, TPalette&) {
    throw EInvalidGraphic("Unsupported clipboard format");
}

void TGraphic::Changed() {
    Fire(OnChange, this);
}

void TGraphic::Progress(TProgressStage stage, uint8_t percentDone, const std::string& msg) {
    if (OnProgress) OnProgress(this, stage, percentDone, msg);
}

// ---- TPicture registry

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  const std::string& className, TGraphicFactory create) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.Mutex);
    std::string key = LowerCase(extension);
    // Any entry with the same extension, in any case, is removed before the new one is appended,
    // so at most one entry per extension remains.
    std::erase_if(r.Files, [&](const TFileFormatEntry& e) { return LowerCase(e.Extension) == key; });
    r.Files.push_back({extension, description, className, std::move(create)});
}

void TPicture::RegisterClipboardFormat(TClipboardFormat format, const std::string& className, TGraphicFactory create) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.Mutex);
    std::erase_if(r.Clips, [&](const TClipboardFormatEntry& e) { return e.Format == format; });
    r.Clips.push_back({format, className, std::move(create)});
}

void TPicture::UnregisterGraphicClass(const std::string& className) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.Mutex);
    // Class names match exactly, case included.
    std::erase_if(r.Files, [&](const TFileFormatEntry& e) { return e.ClassName == className; });
    std::erase_if(r.Clips, [&](const TClipboardFormatEntry& e) { return e.ClassName == className; });
}

std::optional<TFileFormatEntry> TPicture::FindFileFormat(const std::string& extension) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.Mutex);
    std::string key = LowerCase(extension);
    // One leading dot is dropped, so ".gif" and "gif" find the same entry.
    if (!key.empty() && key[0] == '.') key.erase(0, 1);
    for (const auto& e : r.Files)
        if (LowerCase(e.Extension) == key) return e;
    return std::nullopt;
}

bool TPicture::SupportsClipboardFormat(TClipboardFormat format) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.Mutex);
    return std::any_of(r.Clips.begin(), r.Clips.end(),
                       [&](const TClipboardFormatEntry& e) { return e.Format == format; });
}

// ---- TPicture instance

TPicture::~TPicture() {
    OnChange = nullptr;
}

void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic) {
    FGraphic = std::move(graphic);
    Fire(OnChange, this);
}

void TPicture::LoadFromFile(const std::string& fileName) {
    std::string ext = ExtensionOf(fileName);
    auto entry = FindFileFormat(ext);
    // A registered entry with an empty factory is treated like an unknown extension.
    if (!entry || !entry->Create) throw EInvalidGraphic("Unknown picture file extension (." + ext + ")");
    // The new graphic is loaded fully before it replaces the current one. A load that throws
    // leaves the picture unchanged and fires nothing.
    std::unique_ptr<TGraphic> g = entry->Create();
    g->LoadFromFile(fileName);
    SetGraphic(std::move(g));
}

void TPicture::SaveToFile(const std::string& fileName) {
    if (FGraphic) FGraphic->SaveToFile(fileName);
}

void TPicture::LoadFromClipboardFormat(TClipboardFormat format, const std::vector<uint8_t>& data,
                                       const TPalette* palette) {
    TGraphicFactory create;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.Mutex);
        for (const auto& e : r.Clips)
            if (e.Format == format) create = e.Create;
    }
    if (!create) throw EInvalidGraphic("Unsupported clipboard format");
    std::unique_ptr<TGraphic> g = create();
    g->PasteFromClipboard(format, data, palette);
    SetGraphic(std::move(g));
}

}  // namespace vex
