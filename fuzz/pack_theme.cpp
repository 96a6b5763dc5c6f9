// Theme files and emoticon images of untrusted packs: parsing a theme file and
// checking image bytes must never crash or misbehave on any input.
#include <string>

#include "messenger/PackInstaller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        vex::TThemeInfo info = vex::ParseThemeFile(std::string(reinterpret_cast<const char*>(data), size));
        // Whatever passes names only bare files.
        for (const auto& s : info.Smileys)
            if (s.Image.find('/') != std::string::npos || s.Image == ".." || s.Shortcuts.empty()) __builtin_trap();
    } catch (const vex::EPackError&) {
    }
    vex::IsImageData(data, size);
    return 0;
}
