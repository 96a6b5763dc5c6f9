// Fixtures for tests of the program folder: a temporary program folder with
// its own settings object, and catalogue texts (plain and hostile).
#pragma once

#include <memory>
#include <string>

#include "catalogue/EmoticonsGlobal.h"
#include "testing/TempDir.h"

namespace vex::test {

// Installs Global for a temporary program folder and restores the previous one.
class TTestProgram {
public:
    TTestProgram() : FPrevious(Global) {}
    ~TTestProgram() { Global = FPrevious; }
    // Creates the settings object after the test has written its files.
    TGlobal& Start() {
        FGlobal = std::make_unique<TGlobal>(Dir.Path());
        Global = FGlobal.get();
        return *FGlobal;
    }
    TTempDir Dir;

private:
    TGlobal* FPrevious;
    std::unique_ptr<TGlobal> FGlobal;
};

// A catalogue element line for a pack; an attribute given as nullptr is left out.
inline std::string PackXml(const char* name, const char* count, const char* localPath = "myface",
                           const char* url = "http://www.vexamo.example/download/packs/p.zip") {
    std::string s = "<Pack";
    if (name) s += std::string(" EmoticonName=\"") + name + "\"";
    if (count) s += std::string(" EmoticonsCount=\"") + count + "\"";
    if (localPath) s += std::string(" LocalPath=\"") + localPath + "\"";
    if (url) s += std::string(" DownloadUrl=\"") + url + "\"";
    return s + "/>\n";
}

inline std::string CatalogueXml(const std::string& packs) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EmoticonsList>\n" + packs + "</EmoticonsList>\n";
}

// A catalogue of about 1 MB that declares an internal entity of 1000
// characters and uses it 250,000 times in the first pack's name: expanded, the
// name would be 250,000,000 characters long.
inline std::string EntityInAttributeCatalogue() {
    std::string refs;
    refs.reserve(1000000);
    while (refs.size() < 1000000) refs += "&e;";
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE EmoticonsList [<!ENTITY e \"" + std::string(1000, 'x') +
           "\">]>\n<EmoticonsList>\n<Pack EmoticonName=\"" + refs +
           "\" EmoticonsCount=\"500\" LocalPath=\"myface\" DownloadUrl=\"http://127.0.0.1:9/p.zip\"/>\n" +
           PackXml("Second", "5") + "</EmoticonsList>\n";
}

// A catalogue of about 110 KB whose packs use nested entities: each reference
// in the names stands for 10,000 characters.
inline std::string NestedEntityCatalogue() {
    std::string b;
    for (int i = 0; i < 100; ++i) b += "&a;";
    std::string packs;
    while (packs.size() < 108000) {
        std::string name;
        for (int i = 0; i < 100; ++i) name += "&b;";
        packs += PackXml(name.c_str(), "1");
    }
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE EmoticonsList [<!ENTITY a \"" + std::string(100, 'y') +
           "\"><!ENTITY b \"" + b + "\">]>\n<EmoticonsList>\n" + packs + "</EmoticonsList>\n";
}

}  // namespace vex::test
