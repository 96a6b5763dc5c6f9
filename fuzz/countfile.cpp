// Arbitrary bytes as the update server's count file "Emoticonscount.txt", read
// by the settings object as the update reads it: the total from the first line,
// then every other non-blank line (trimmed) turned into a preview file name,
// which must always be a plain name inside the image folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalogue/EmoticonsGlobal.h"
#include "platform/StringList.h"

namespace {

vex::TGlobal& Settings() {
    static vex::TGlobal* global = [] {
        char dir[] = "/tmp/vexamo-fuzz-countfile-XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        return new vex::TGlobal(dir);
    }();
    return *global;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vex::TGlobal& global = Settings();
    const std::string file = global.AppPath + "Emoticonscount.txt";
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    vex::TStringList list;
    int count = -1;
    if (global.ReadCountFile(file, count, list) != 0) {
        if (count != 0) __builtin_trap();
        return 0;
    }
    for (int i = 0; i < list.Count(); ++i) {
        const std::string entry = vex::Trim(list[i]);
        if (entry.empty()) continue;
        const std::string name = global.FileNameFromUrl(entry);
        if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
            name == "." || name == "..")
            __builtin_trap();
    }
    return 0;
}
