// The GIF codec's image model: a multi-frame GIF (87a/89a) held as a TGraphic.
// Frames keep their LZW data exactly as read and are decoded into palettized
// bitmaps on first use; image-wide data and per-frame encoded data are
// reference-counted, so copies of an image or a frame share them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Color.h"
#include "platform/Graphics.h"
#include "platform/Stream.h"
#include "platform/StringList.h"

namespace vex {

class TBitmap;
class TCanvas;
class TGIFImage;
class TPixelArena;

// ---- limits for untrusted input (checked before anything is allocated)
// A frame or a logical screen with more pixels than this is refused.
constexpr int64_t kMaxGifPixels = 64ll * 1024 * 1024;
// All frames of one file together may declare at most this many pixels, or
// kMaxGifPixelsPerByte per byte of the file when that is more.
constexpr int64_t kMaxGifTotalPixels = 256ll * 1024 * 1024;
constexpr int64_t kMaxGifPixelsPerByte = 1024;

// Codec-wide switch: repair damaged data instead of raising (on by default).
extern bool AcceptCorruptData;

// The clipboard format registered under "GIF Image" (registered on first use).
TClipboardFormat GifClipboardFormat();
// Registers the format with the picture registry ("gif", "CompuServe GIF Image")
// and the clipboard format; idempotent. Runs automatically at start-up.
void InitGifCodec();
// Removes TGIFImage from the picture registry.
void DoneGifCodec();

// ---- colour table
struct TGIFColorList {
    int32_t Count = 0;             // entries in use, 0 = no table
    uint8_t Entries[256][3] = {};  // red, green, blue; zero beyond Count

    TColor Color(int index) const { return RGBColor(Entries[index][0], Entries[index][1], Entries[index][2]); }
    // First entry whose RGB equals color (system colours resolved), -1 when none;
    // clNone always gives -1.
    int IndexOf(TColor color) const;
    void Clear() { *this = TGIFColorList{}; }
};

// ---- reference-counted shared data
class TSharedImage {
public:
    TSharedImage() = default;
    virtual ~TSharedImage() = default;
    TSharedImage(const TSharedImage&) = delete;
    TSharedImage& operator=(const TSharedImage&) = delete;

    int32_t RefCount() const { return FRefCount; }
    void Reference() const { ++FRefCount; }
    // Decrements; at 0 runs the release step (FreeHandle) and destroys the object.
    void Release() const;

protected:
    // The object's own release step: empties its contents.
    virtual void FreeHandle() = 0;

private:
    mutable int32_t FRefCount = 0;
};

// Image-wide data shared between copies of an image.
class TGIFData : public TSharedImage {
public:
    TStringList ImageComment;     // comment lines that follow the last frame
    uint8_t PixelAspect = 0;      // aspect byte of the screen descriptor
    uint8_t GlobalColorBits = 0;  // 1..8
    uint8_t ColorResolution = 0;  // 1..8
    TGIFColorList GlobalColors;   // Count 0: no global table

protected:
    void FreeHandle() override { ImageComment.Clear(); }
};

// One frame's encoded data, shared between copies of a frame.
class TGIFItem : public TSharedImage {
public:
    // Code size byte, data sub-blocks and their terminator, byte for byte as read
    // (or as encoded). Absent until read or encoded.
    std::optional<TMemoryStream> CodeStream;
    int32_t ImageWidth = 0;
    int32_t ImageHeight = 0;
    uint8_t DescriptorFlags = 0;  // packed byte of the image descriptor as read
    uint8_t ColorBits = 0;        // bits per pixel of FrameColors, 0 until known
    TGIFColorList FrameColors;    // local table, or a copy of the global one

protected:
    void FreeHandle() override {
        if (CodeStream) CodeStream->SetSize(0);
    }
};

// ---- extension blocks
enum class TExtensionKind : uint8_t { GraphicControl = 0, PlainText = 1, Application = 2, Comment = 3 };

class TExtension : public TPersistent {
public:
    TExtension() = default;
    explicit TExtension(TExtensionKind kind) : Kind(kind) {}
    std::string ClassName() const override { return "TExtension"; }

    TExtensionKind Kind = TExtensionKind::GraphicControl;
    std::unique_ptr<TStringList> SubBlocks;  // one string per data sub-block
    // Fixed part after the label, as read (block size first).
    uint8_t Header[13] = {};

    // Copies Kind, Header and, when the source has sub-blocks, the lines.
    void CopyFrom(const TPersistent* source) override;
};

using TExtensionList = std::vector<std::unique_ptr<TExtension>>;

// ---- frame
class TGIFFrame : public TPersistent {
public:
    explicit TGIFFrame(TGIFImage* owner);
    ~TGIFFrame() override;
    TGIFFrame(const TGIFFrame&) = delete;
    TGIFFrame& operator=(const TGIFFrame&) = delete;
    std::string ClassName() const override { return "TGIFFrame"; }

    TGIFImage* OwnerImage = nullptr;              // not owned
    std::unique_ptr<TBitmap> CachedBitmap;        // decoded pixels, built on first use
    TGIFItem* SharedItem = nullptr;               // always present; one reference held
    std::optional<TExtensionList> ExtensionList;  // graphic control and comment extensions
    int32_t ImageLeft = 0;
    int32_t ImageTop = 0;
    bool IsInterlaced = false;
    bool IsCorrupt = false;     // damaged data was tolerated
    bool UseGrayscale = false;  // grayscale colour reduction when encoding
    TColor TransparentColor = clNone;
    uint16_t DelayMs = 0;
    uint8_t Disposal = 0;  // 0..7 as in the graphic control extension
    bool HasLocalColors = false;

    // Releases the shared item for a fresh one and resets the fields; the cached
    // bitmap and the extensions stay.
    void ResetFrame();
    // The decoded bitmap (cached); an empty bitmap when there is no code stream.
    TBitmap* FrameBitmap();
    // 0 without bitmap and code stream; else the bitmap's size (decodes if needed).
    int FrameWidth();
    int FrameHeight();
    // Stretch-draws the bitmap into rect; with transparent true, exactly the
    // pixels of the transparent index are left out (keyed on a colour no other
    // entry of the bitmap's table uses), or, for a frame without a colour
    // table index (a true-colour bitmap), the pixels of TransparentColor.
    void DrawFrame(TCanvas& canvas, const TRect& rect, bool transparent);
    // The palette index whose pixels are transparent, -1 when none. The graphic
    // control extension's index counts while it agrees with TransparentColor,
    // and also when it lies beyond the colour table (TransparentColor then
    // stays clNone, yet browsers show those pixels transparent); a colour set
    // by other means gives its first entry in the table.
    int TransparentIndex() const;
    // Whether some pixels of the frame are transparent.
    bool HasTransparentPixels() const { return TransparentColor != clNone || TransparentIndex() >= 0; }
    // Lines of the last comment extension (see the .cpp for create).
    TStringList* CommentLines(bool create);
    // The comment as CR LF separated text; setting replaces the lines.
    std::string Comment();
    void SetComment(const TStringList& lines);

    void CopyFrom(const TPersistent* source) override;
    void CopyTo(TPersistent* dest) const override;

    // Convenience accessors for the shared item.
    TMemoryStream* CodeStream() const { return SharedItem->CodeStream ? &*SharedItem->CodeStream : nullptr; }
    int ColorBits() const { return SharedItem->ColorBits; }
    const TGIFColorList& FrameColors() const { return SharedItem->FrameColors; }
};

// ---- image
class TGIFImage : public TGraphic {
public:
    TGIFImage();
    ~TGIFImage() override;
    std::string ClassName() const override { return "TGIFImage"; }

    // ---- model
    TGIFData* SharedData() const { return FSharedData; }
    uint8_t GifVersion = 0;    // 0 none, 1 "87a", 2 "89a"
    int32_t ActiveIndex = -1;  // current frame, -1 when none
    TColor ScreenBackground = clNone;
    bool HasLoopExtension = false;
    uint16_t LoopCount = 1;

    int FrameCount() const { return static_cast<int>(FFrames.size()); }
    // Raises EListError "List index out of bounds (<i>)" outside the list.
    TGIFFrame* FrameAt(int index) const;
    // The frame list itself (owned frames, in order).
    std::vector<std::unique_ptr<TGIFFrame>>& FrameList() { return FFrames; }
    const std::vector<std::unique_ptr<TGIFFrame>>& FrameList() const { return FFrames; }

    // 0 when IsEmpty, else the logical screen size.
    int LogicalWidth() const;
    int LogicalHeight() const;
    // The stored fields, whatever IsEmpty says.
    uint16_t RawLogicalWidth() const { return FLogicalWidth; }
    uint16_t RawLogicalHeight() const { return FLogicalHeight; }
    void SetLogicalWidth(uint16_t value) { FLogicalWidth = value; }
    void SetLogicalHeight(uint16_t value) { FLogicalHeight = value; }

    // Empties the image (new shared data, no frames); sends no notification.
    void ClearImage();
    // Makes a frame owned by this image from graphic, appends it and makes it
    // current; returns its index.
    virtual int AppendFrame(const TGraphic* graphic);
    // Logical size from the frames' extents (decodes frames to learn their size).
    void RecalcLogicalSize();
    // The current frame's bitmap (frame 0 when ActiveIndex is out of range); on an
    // image without frames appends one empty frame first.
    TBitmap* ActiveBitmap();

    // ---- TGraphic
    bool IsEmpty() const override;
    int ActiveWidth() const override;
    int ActiveHeight() const override;
    const TPalette* ActivePalette() const override;
    bool HasTransparency() const override;
    bool SameData(const TGraphic* other) const override;
    // Raise "Cannot change the Size of a GIF image".
    void SetWidth(int value) override;
    void SetHeight(int value) override;
    void DrawActive(TCanvas& canvas, const TRect& rect) override;
    void CopyFrom(const TPersistent* source) override;
    void CopyTo(TPersistent* dest) const override;

    // ---- reading
    void LoadGifFile(const std::string& fileName) { TGraphic::LoadFromFile(fileName); }
    // Parses from the stream's position to its end.
    void LoadGifStream(TStream& stream);
    void LoadFromStream(TStream& stream) override { LoadGifStream(stream); }
    // Signed 32-bit little-endian byte count, then that many bytes of GIF file.
    void ReadLengthPrefixed(TStream& stream) override;
    // The one loader: parses count bytes of source. buildFirstBitmap decodes
    // frame 0 at the end. Ends with the palette-modified flag and a change
    // notification (not on failure; frames read before a failure stay).
    void ParseGif(int64_t count, TStream& source, bool buildFirstBitmap);

    // ---- writing (GifWriter.cpp)
    void SaveGifStream(TStream& stream);
    void SaveToStream(TStream& stream) override { SaveGifStream(stream); }
    void SaveToFile(const std::string& fileName) override;
    void WriteLengthPrefixed(TStream& stream) override;
    // Gives every frame a code stream and up-to-date extensions.
    void EncodeAll();
    // Encodes one frame from its cached bitmap.
    void EncodeFrame(TGIFFrame& frame);
    // Brings the frame's graphic control extension in line with its fields.
    void SyncExtensions(TGIFFrame& frame);

    // ---- clipboard (GifWriter.cpp)
    void PasteFromClipboard(TClipboardFormat format, const std::vector<uint8_t>& data,
                            const TPalette* palette) override;
    void CopyToClipboard(TClipboardFormat& format, std::vector<uint8_t>& data, TPalette& palette) override;

    // Where the frames' bitmaps take their pixels from: one arena for all the
    // frames of a loaded image when they need enough memory together (see
    // platform/PixelArena.h), else nullptr (each bitmap its own allocation).
    TPixelArena* PixelArena() const { return FPixelArena.get(); }
    // Sizes the arena for the frames as they are now (GifBitmap.cpp).
    void PlanPixelArena();

private:
    TGIFData* FSharedData = nullptr;
    std::vector<std::unique_ptr<TGIFFrame>> FFrames;
    std::shared_ptr<TPixelArena> FPixelArena;
    uint16_t FLogicalWidth = 0;
    uint16_t FLogicalHeight = 0;
};

// The reader, decoder and writer entry points the model is built on are in
// gif/GifCodec.h.

}  // namespace vex
