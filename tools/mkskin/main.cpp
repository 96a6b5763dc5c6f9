// mkskin: writes a skin file from a folder of BMP pictures and a list of
// integers and bytes.
//
//   mkskin <bmp-folder> <output.skn> [values-file]
//
// Every *.bmp in the folder becomes a picture entry named after the file without
// its extension (in name order). The values file holds one entry per line:
//   integer <Name>=<value>     a 32-bit integer
//   byte <Name>=<value>        a byte, 0..255
// Blank lines and lines starting with # are ignored.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Conversion.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/StringList.h"
#include "skin/SkinWriter.h"

using namespace vex;

namespace {

void AddPictures(TSkinWriter& writer, const std::string& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        if (item.is_regular_file() && SameText(item.path().extension().string(), ".bmp")) files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::vector<uint8_t> bytes = ReadFileBytes(file.string());
        if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M') throw Exception(file.string() + ": not a BMP file");
        writer.AddPicture(file.stem().string(), std::move(bytes));
        std::printf("picture %s (%zu bytes)\n", file.stem().string().c_str(),
                    static_cast<size_t>(std::filesystem::file_size(file)));
    }
}

void AddValues(TSkinWriter& writer, const std::string& valuesFile) {
    TStringList lines;
    lines.LoadFromFile(valuesFile);
    int lineNo = 0;
    for (const std::string& raw : lines) {
        ++lineNo;
        std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') continue;
        const std::string where = valuesFile + ":" + std::to_string(lineNo) + ": ";
        size_t space = line.find(' ');
        size_t eq = line.rfind('=');
        if (space == std::string::npos || eq == std::string::npos || eq < space)
            throw Exception(where + "expected 'integer Name=value' or 'byte Name=value'");
        std::string kind = line.substr(0, space);
        std::string name = Trim(line.substr(space + 1, eq - space - 1));
        int value = StrToInt(Trim(line.substr(eq + 1)));
        if (SameText(kind, "integer")) {
            writer.AddInteger(name, value);
        } else if (SameText(kind, "byte")) {
            if (value < 0 || value > 255) throw Exception(where + "byte value outside 0..255");
            writer.AddByte(name, static_cast<uint8_t>(value));
        } else {
            throw Exception(where + "unknown kind '" + kind + "'");
        }
        std::printf("%s %s = %d\n", kind.c_str(), name.c_str(), value);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: mkskin <bmp-folder> <output.skn> [values-file]\n");
        return 2;
    }
    try {
        TSkinWriter writer;
        AddPictures(writer, argv[1]);
        if (argc == 4) AddValues(writer, argv[3]);
        writer.SaveToFile(argv[2]);
        std::printf("wrote %s: %d entries\n", argv[2], writer.Count());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkskin: %s\n", e.what());
        return 1;
    }
    return 0;
}
