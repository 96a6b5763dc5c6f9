// Hostile pack archives: unpacking and checking an arbitrary .tar.gz or .zip
// must never crash, hang or write outside its staging folder. A sibling folder
// is watched; anything appearing there aborts the run.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "messenger/PackInstaller.h"

namespace fs = std::filesystem;

namespace {

struct TScratch {
    std::string Root, Into, Outside;
    TScratch() {
        std::string templ = (fs::temp_directory_path() / "vexamo-fuzz-pack-XXXXXX").string();
        if (!mkdtemp(templ.data())) std::abort();
        Root = templ;
        Into = Root + "/into";
        Outside = Root + "/outside";
        fs::create_directory(Outside);
    }
};

TScratch& Scratch() {
    static TScratch s;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TScratch& s = Scratch();
    std::error_code ec;
    fs::remove_all(s.Into, ec);
    fs::create_directory(s.Into);
    vex::TPackLimits limits;
    limits.MaxEntries = 200;  // small caps keep each run quick
    limits.MaxFileBytes = 256 * 1024;
    limits.MaxTotalBytes = 1024 * 1024;
    try {
        const std::string folder = vex::ExtractPackMemory(data, size, s.Into, limits);
        vex::CheckThemeFolder(s.Into + "/" + folder);
    } catch (const vex::EPackError&) {}
    // Nothing may have been written beside the staging folder.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(s.Root)) {
        (void)e;
        ++entries;
    }
    if (entries != 2 || !fs::is_empty(s.Outside)) std::abort();
    fs::remove_all(s.Into, ec);
    return 0;
}
