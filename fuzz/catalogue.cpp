// Arbitrary bytes as the catalogue file "EmoticonsList.dat": read from disk by
// the program's own catalogue reading, then every pack element is read for its
// name, count, preview and address. Nothing may crash, hang, allocate without
// bound, expand an entity or reach out to the network.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalogue/Catalogue.h"
#include "platform/Exceptions.h"
#include "platform/XmlDocument.h"

namespace {

const std::string& CatalogueFile() {
    static const std::string file = [] {
        char dir[] = "/tmp/vexamo-fuzz-catalogue-XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        return std::string(dir) + "/EmoticonsList.dat";
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& file = CatalogueFile();
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    // The program's own reading, with its bounds: the load at start-up and the
    // check of a downloaded catalogue both go through it.
    vex::TXMLDocument doc;
    vex::TCatalogueRead read;
    try {
        vex::ReadCatalogue(doc, file, read, [](const vex::TXMLNode& pack, const std::string& name) {
            if (name.size() > vex::kMaxPackTextLength) __builtin_trap();
            (void)pack.NodeName();
            (void)pack.Attribute("Missing");
            // A missing attribute raises, as the program expects (it shows
            // nothing for that pack or reports the install as failed).
            for (const char* attribute : {"LocalPath", "DownloadUrl"}) {
                try {
                    if (pack.AttributeText(attribute).size() > vex::kMaxPackTextLength) __builtin_trap();
                } catch (const vex::Exception&) {}
            }
        });
    } catch (const vex::Exception&) {
        // Not a catalogue, or one beyond the bounds: the program reports the load failure.
    }
    if (read.Counted > vex::kMaxCataloguePacks) __builtin_trap();
    if (!doc.Active()) return 0;
    const vex::TXMLNode root = doc.DocumentElement();
    if (!root) __builtin_trap();  // an active document always has a root
    const vex::TXMLNodeList packs = root.ChildNodes();
    // Reading past the end is an error, never a crash.
    try {
        (void)packs[packs.Count()];
        __builtin_trap();
    } catch (const vex::EListError&) {}
    return 0;
}
