// Picture formats: the TGraphic base every picture class derives from (change and
// progress notification, transparency and palette-modified flags, the virtual
// operations a format overrides), the TPicture registry of formats by file
// extension and clipboard format, and the small clipboard interface they use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Color.h"
#include "platform/Component.h"

namespace vex {

class TCanvas;
class TStream;

// ---- geometry
struct TPoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

// Rectangle with exclusive Right and Bottom.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    friend bool operator==(const TRect&, const TRect&) = default;
};
inline TRect Rect(int left, int top, int right, int bottom) {
    return TRect{left, top, right, bottom};
}
inline TRect Bounds(int left, int top, int width, int height) {
    return TRect{left, top, left + width, top + height};
}

// ---- palettes
struct TPaletteEntry {
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;
    TColor ToColor() const { return RGBColor(Red, Green, Blue); }
    static TPaletteEntry FromColor(TColor c) {
        TColor rgb = ColorToPlainRGB(c);
        return TPaletteEntry{GetRValue(rgb), GetGValue(rgb), GetBValue(rgb)};
    }
    friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};
using TPalette = std::vector<TPaletteEntry>;

// ---- clipboard
using TClipboardFormat = uint32_t;
constexpr TClipboardFormat CF_BITMAP = 2;  // a standard bitmap (data: a BMP file image)

// Registers a named clipboard format; the same name (case-insensitive) always gives
// the same id. Ids start at 0xC000.
TClipboardFormat RegisterClipboardFormat(const std::string& name);
// The name a format was registered under ("" for unknown ids).
std::string ClipboardFormatName(TClipboardFormat format);

// The clipboard as plain-C++ code sees it. The default is an in-memory clipboard
// (tests); the Qt layer may install one that talks to the desktop.
class TClipboard {
public:
    virtual ~TClipboard() = default;
    virtual bool HasFormat(TClipboardFormat format) const = 0;
    // Empty vector when the format is absent.
    virtual std::vector<uint8_t> GetData(TClipboardFormat format) const = 0;
    virtual void SetData(TClipboardFormat format, std::vector<uint8_t> data) = 0;
    virtual void Clear() = 0;
};

class TMemoryClipboard : public TClipboard {
public:
    bool HasFormat(TClipboardFormat format) const override;
    std::vector<uint8_t> GetData(TClipboardFormat format) const override;
    void SetData(TClipboardFormat format, std::vector<uint8_t> data) override;
    void Clear() override;

private:
    mutable std::mutex FMutex;
    std::vector<std::pair<TClipboardFormat, std::vector<uint8_t>>> FItems;
};

// The process clipboard. SetClipboard(nullptr) restores the built-in in-memory one.
// The caller keeps ownership of an installed clipboard.
TClipboard& Clipboard();
TClipboard* SetClipboard(TClipboard* clipboard);

// ---- graphics
enum class TProgressStage { psStarting, psRunning, psEnding };
// Progress report: stage, percent done (0..100) and a message.
using TProgressEvent =
    std::function<void(TObject* sender, TProgressStage stage, uint8_t percentDone, const std::string& msg)>;

// Base of every picture format. Width/height/emptiness, drawing and streaming are
// virtual so that a format (bitmap, GIF image) supplies them.
class TGraphic : public TPersistent {
public:
    TGraphic() = default;
    ~TGraphic() override = default;
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;

    std::string ClassName() const override { return "TGraphic"; }

    // Fired after the picture changed (Changed()).
    TNotifyEvent OnChange;
    // Fired by long operations (the GIF writer's encoding) through Progress, which
    // does nothing when no handler is assigned.
    TProgressEvent OnProgress;

    // ---- queries a format answers
    virtual bool IsEmpty() const = 0;
    virtual int ActiveWidth() const = 0;
    virtual int ActiveHeight() const = 0;
    // The picture's palette, or nullptr when it has none.
    virtual const TPalette* ActivePalette() const { return nullptr; }
    // True when the picture should be drawn with transparency; the base answers
    // the transparency flag.
    virtual bool HasTransparency() const { return FTransparent; }
    // True when other holds the same picture data.
    virtual bool SameData(const TGraphic* other) const { return other == this; }

    bool Empty() const { return IsEmpty(); }
    int Width() const { return ActiveWidth(); }
    int Height() const { return ActiveHeight(); }

    // ---- changes
    virtual void SetWidth(int value) = 0;
    virtual void SetHeight(int value) = 0;

    // The transparency flag (drawing keyed on a transparent colour when set).
    bool Transparent() const { return FTransparent; }
    virtual void SetTransparent(bool value);
    // Set when the palette changed and has not been realised yet.
    bool PaletteModified() const { return FPaletteModified; }
    void SetPaletteModified(bool value) { FPaletteModified = value; }

    // ---- drawing: draws the picture stretched into rect on canvas.
    virtual void DrawActive(TCanvas& canvas, const TRect& rect) = 0;

    // ---- streams and files
    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
    // Opens the file for reading, loads, closes on every path (share modes are
    // not enforced on this platform).
    virtual void LoadFromFile(const std::string& fileName);
    virtual void SaveToFile(const std::string& fileName);
    // Stored-property form; the base reads/writes the plain stream form.
    virtual void ReadLengthPrefixed(TStream& stream) { LoadFromStream(stream); }
    virtual void WriteLengthPrefixed(TStream& stream) { SaveToStream(stream); }

    // ---- clipboard hooks. The base supports no format and raises
    // EInvalidGraphic "Unsupported clipboard format".
    virtual void PasteFromClipboard(TClipboardFormat format, const std::vector<uint8_t>& data, const TPalette* palette);
    virtual void CopyToClipboard(TClipboardFormat& format, std::vector<uint8_t>& data, TPalette& palette);

    // Announces a change: fires OnChange when assigned.
    virtual void Changed();
    // Reports progress: fires OnProgress when assigned.
    void Progress(TProgressStage stage, uint8_t percentDone, const std::string& msg);

private:
    bool FTransparent = false;
    bool FPaletteModified = false;
};

using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

struct TFileFormatEntry {
    std::string Extension;    // without dot, as registered ("gif")
    std::string Description;  // "CompuServe GIF Image"
    std::string ClassName;    // used to unregister
    TGraphicFactory Create;
};

struct TClipboardFormatEntry {
    TClipboardFormat Format = 0;
    std::string ClassName;
    TGraphicFactory Create;
};

// A picture of any registered format, and the process-wide format registry.
// TBitmap is registered for "bmp" and CF_BITMAP from the start.
class TPicture : public TPersistent {
public:
    TPicture() = default;
    ~TPicture() override;
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;
    std::string ClassName() const override { return "TPicture"; }

    // ---- registry (thread-safe). Extensions compare without regard to case;
    // a later registration of the same extension or format replaces the earlier.
    static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                   const std::string& className, TGraphicFactory create);
    static void RegisterClipboardFormat(TClipboardFormat format, const std::string& className, TGraphicFactory create);
    // Removes every file and clipboard registration of the class.
    static void UnregisterGraphicClass(const std::string& className);
    static std::optional<TFileFormatEntry> FindFileFormat(const std::string& extension);
    static bool SupportsClipboardFormat(TClipboardFormat format);

    // ---- the picture
    TNotifyEvent OnChange;
    TGraphic* Graphic() const { return FGraphic.get(); }
    // Takes ownership of graphic (nullptr clears); fires OnChange.
    void SetGraphic(std::unique_ptr<TGraphic> graphic);
    int Width() const { return FGraphic ? FGraphic->Width() : 0; }
    int Height() const { return FGraphic ? FGraphic->Height() : 0; }
    // Loads by the file's extension; raises EInvalidGraphic
    // "Unknown picture file extension (.<ext>)" for unregistered extensions.
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);
    // Raises EInvalidGraphic "Unsupported clipboard format" for unregistered formats.
    void LoadFromClipboardFormat(TClipboardFormat format, const std::vector<uint8_t>& data, const TPalette* palette);

private:
    std::unique_ptr<TGraphic> FGraphic;
};

}  // namespace vex
