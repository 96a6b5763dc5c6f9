// Theme files and emoticon images of untrusted packs: parsing a theme file and
// checking image bytes must never crash or misbehave on any input, and the
// plain theme file written from an accepted one reads back unchanged.
#include <string>

#include "messenger/PackInstaller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        vex::TThemeInfo info = vex::ParseThemeFile(std::string(reinterpret_cast<const char*>(data), size));
        // Whatever passes names only bare files.
        for (const auto& s : info.Smileys)
            if (s.Image.find('/') != std::string::npos || s.Image == ".." || s.Shortcuts.empty()) __builtin_trap();
        // The plain form written for the messengers reads back as the same
        // theme and keeps every line under the messengers' line length.
        const std::string plain = vex::ThemeFileText(info);
        if (vex::ThemeFileText(vex::ParseThemeFile(plain)) != plain) __builtin_trap();
        for (size_t start = 0, end; start < plain.size(); start = end + 1) {
            end = plain.find('\n', start);
            if (end - start >= 255) __builtin_trap();
        }
    } catch (const vex::EPackError&) {}
    vex::IsImageData(data, size);
    return 0;
}
