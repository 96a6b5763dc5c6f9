// Arbitrary bytes as the catalogue file "EmoticonsList.dat": loaded from disk
// with the XML document as the program loads it, then every pack element is
// read for its name, count, preview and address. Nothing may crash, hang,
// allocate without bound or reach out to the network (no external entities).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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

    vex::TXMLDocument doc;
    doc.SetFileName(file);
    try {
        doc.SetActive(true);
    } catch (const vex::Exception&) {
        return 0;  // not a catalogue: the program reports the load failure
    }
    const vex::TXMLNode root = doc.DocumentElement();
    if (!root) __builtin_trap();  // an active document always has a root
    const vex::TXMLNodeList packs = root.ChildNodes();
    int total = 0;
    for (int i = 0; i < packs.Count(); ++i) {
        const vex::TXMLNode pack = packs[i];
        (void)pack.NodeName();
        (void)pack.Attribute("Missing");
        // A missing attribute raises, as the program expects (it reports the
        // load as failed or shows nothing for that pack).
        for (const char* name : {"EmoticonName", "LocalPath", "DownloadUrl"}) {
            try {
                (void)pack.AttributeText(name);
            } catch (const vex::Exception&) {
            }
        }
        try {
            const int count = vex::StrToInt(pack.AttributeText("EmoticonsCount"));
            if (__builtin_add_overflow(total, count, &total)) total = 0;
        } catch (const vex::Exception&) {
        }
    }
    // Reading past the end is an error, never a crash.
    try {
        (void)packs[packs.Count()];
        __builtin_trap();
    } catch (const vex::EListError&) {
    }
    return 0;
}
