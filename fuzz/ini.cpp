// Arbitrary bytes as an INI file ("Config.ini"): every section and key named in
// the file is read, then two settings are written as the program writes them
// and the file is read again: the written values read back exactly, and every
// other key keeps its value.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/StringList.h"

namespace {

const std::string& IniFile() {
    static const std::string file = [] {
        char dir[] = "/tmp/vexamo-fuzz-ini-XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        return std::string(dir) + "/Config.ini";
    }();
    return file;
}

// (section, key) pairs as the lines of the input name them, at most 64.
std::vector<std::pair<std::string, std::string>> NamesIn(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> names;
    std::string section;
    size_t start = 0;
    while (start < text.size() && names.size() < 64) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = vex::Trim(text.substr(start, end - start));
        start = end + 1;
        if (!line.empty() && line[0] == '[') {
            size_t close = line.find(']');
            section = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        } else if (size_t eq = line.find('='); eq != std::string::npos) {
            names.emplace_back(section, vex::Trim(line.substr(0, eq)));
        }
    }
    return names;
}

bool IsWritten(const std::pair<std::string, std::string>& name) {
    return vex::SameText(vex::Trim(name.first), "Config") &&
           (vex::SameText(name.second, "CurrentWinks") || vex::SameText(name.second, "SkinFile"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& file = IniFile();
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    const auto names = NamesIn(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<std::string> before;
    {
        vex::TIniFile ini(file);
        (void)ini.ReadInteger("Config", "CurrentWinks", 0);
        (void)ini.ReadString("Config", "SkinFile", "MacOS.skn");
        (void)ini.ReadString("Config", "UpdateServer", "");
        for (const auto& [section, key] : names) {
            (void)ini.SectionExists(section);
            (void)ini.ValueExists(section, key);
            (void)ini.ReadInteger(section, key, -1);
            before.push_back(ini.ReadString(section, key, "\x01missing"));
        }
    }
    try {
        vex::TIniFile ini(file);
        ini.WriteInteger("Config", "CurrentWinks", 1234);
        ini.WriteString("Config", "SkinFile", "Mac OS.skn");
    } catch (const vex::Exception&) {
        return 0;  // the file could not be rewritten; it was left as it was
    }
    vex::TIniFile again(file);
    if (again.ReadInteger("Config", "CurrentWinks", 0) != 1234) __builtin_trap();
    if (again.ReadString("Config", "SkinFile", "") != "Mac OS.skn") __builtin_trap();
    for (size_t i = 0; i < names.size(); ++i)
        if (!IsWritten(names[i]) && again.ReadString(names[i].first, names[i].second, "\x01missing") != before[i])
            __builtin_trap();
    return 0;
}
