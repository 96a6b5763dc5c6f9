// The desktop clipboard behind the platform's TClipboard interface (see
// platform/Graphics.h). A registered format travels as a custom MIME type named
// after it (the GIF codec's "GIF Image" as
// application/x-qt-windows-mime;value="GIF Image", the form Qt uses for such
// formats on every desktop); the standard bitmap travels as the clipboard image.
// Use from the GUI thread only.
#pragma once

#include <string>

#include "platform/Graphics.h"

namespace vex {

class TQtClipboard : public TClipboard {
public:
    bool HasFormat(TClipboardFormat format) const override;
    // CF_BITMAP gives the clipboard image as a BMP file image.
    std::vector<uint8_t> GetData(TClipboardFormat format) const override;
    // Adds the format to what the clipboard holds (CF_BITMAP data is a BMP file
    // image and becomes the clipboard image).
    void SetData(TClipboardFormat format, std::vector<uint8_t> data) override;
    void Clear() override;
};

// The MIME type that carries a format: the custom type for a registered name,
// "application/x-vexamo-format-<id>" for an unnamed id, "" for CF_BITMAP (which
// is the image).
std::string MimeTypeForFormat(TClipboardFormat format);

// Makes a TQtClipboard the process clipboard; call once after the QApplication
// exists. The object lives until the process ends.
TClipboard* InstallQtClipboard();

}  // namespace vex
