// Every GIF of the shared corpus, read by this codec, against giflib 5.2.1's
// description of the same file. Fields differ only where a row of kExplained
// says why. Skips when the shared corpus is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gif/GifDescribe.h"
#include "gif/GifImage.h"
#include "platform/Bitmap.h"
#include "platform/Stream.h"
#include "testing/Files.h"

namespace vex {
namespace {

const std::string kCorpus = std::string(VEXAMO_SHARED_DIR) + "/corpus/gif/";

// Differences between giflib and this codec that are deliberate.
struct Explained {
    const char* file;
    const char* fields;  // space-separated field names that may differ ("*" = whole file's frames/status)
    const char* why;
};
const Explained kExplained[] = {
    {"gifsicle/001-transexpand__x.gif", "transparent oor fnv",
     "transparent index past the global table gives no transparent colour; indices past the table are "
     "masked to the table's bit depth"},
    {"image-gif/tests/samples/anim-gr.gif", "delay",
     "a delay of 100 s does not fit 16-bit milliseconds; 65535 ms is stored (6553 hundredths)"},
    {"pillow/duplicate_number_of_loops.gif", "loop", "giflib takes the first loop extension, we take the last"},
    {"wuffs/artificial-gif/multiple-loop-counts.gif", "loop", "giflib takes the first loop extension, we the last"},
    {"wuffs/artificial-gif/multiple-graphic-controls.gif", "delay",
     "several graphic control extensions: the largest delay wins (giflib: the first)"},
    {"gifsicle/007-alltransp__x.gif", "*",
     "no colour table at all: building frame 0's bitmap raises \"Wrong number of colors\", the load fails and "
     "drops frame 0"},
    {"pillow/no_palette.gif", "*", "no colour table: as above"},
    {"pillow/no_palette_after_rgb.gif", "oor fnv pixels=none",
     "frames without any colour table have no bitmap (\"Wrong number of colors\")"},
    {"wuffs/artificial-gif/empty-palette.gif", "oor fnv pixels=none", "frame without any colour table, as above"},
    {"libnsgif/ns-afl-gif/id_000449_src_000448_op_havoc_rep_4.gif", "transparent oor fnv pixels=none",
     "fuzzer file: frame without colour table, and a transparent index past the (absent) table"},
};

using Block = std::vector<std::string>;

std::map<std::string, Block> ParseDescriptions(std::istream& in) {
    std::map<std::string, Block> out;
    std::string line, cur;
    while (std::getline(in, line)) {
        if (line.rfind("file ", 0) == 0) {
            std::istringstream ls(line);
            std::string word;
            ls >> word >> cur;
            out[cur] = {};
        } else if (!line.empty() && !cur.empty()) {
            out[cur].push_back(line);
        }
    }
    return out;
}

std::map<std::string, std::string> Fields(const std::string& line) {
    std::map<std::string, std::string> f;
    std::istringstream ls(line);
    std::string word;
    int i = 0;
    while (ls >> word) {
        auto eq = word.find('=');
        if (eq == std::string::npos)
            f["#" + std::to_string(i++)] = word;
        else
            f[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return f;
}

// Compares two description lines field by field, ignoring the allowed fields.
// "pixels=none" on our side stands in for oor and fnv when allowed.
std::string CompareLines(const std::string& ref, const std::string& ours, const std::set<std::string>& allowed) {
    auto a = Fields(ref), b = Fields(ours);
    std::string diff;
    for (auto& [k, v] : a) {
        if (allowed.count(k)) continue;
        auto it = b.find(k);
        if (it == b.end() || it->second != v) diff += " " + k + ":" + v + "/" + (it == b.end() ? "-" : it->second);
    }
    for (auto& [k, v] : b)
        if (!a.count(k) && !allowed.count(k) && !allowed.count(k + "=" + v)) diff += " extra " + k + "=" + v;
    return diff;
}

TEST(GifCorpus, MatchesGiflibDescriptions) {
    std::ifstream refFile(kCorpus + "reference-giflib-5.2.1.txt");
    if (!refFile) GTEST_SKIP() << "shared corpus absent";
    auto reference = ParseDescriptions(refFile);
    ASSERT_GT(reference.size(), 200u);
    std::map<std::string, std::set<std::string>> explained;
    for (const Explained& e : kExplained) {
        std::istringstream ls(e.fields);
        std::string w;
        while (ls >> w) explained[e.file].insert(w);
    }
    int compared = 0;
    for (const auto& [file, ref] : reference) {
        std::istringstream ourText(DescribeGif(file, test::ReadBytes(kCorpus + file)));
        Block ours = ParseDescriptions(ourText)[file];
        ASSERT_GE(ours.size(), 2u) << file;
        const std::set<std::string>& allowed = explained[file];
        if (allowed.count("*")) continue;
        const bool giflibOk = ref.back() == "status ok";
        if (giflibOk) {
            // Header, every frame and the status agree.
            ASSERT_EQ(ours.size(), ref.size()) << file << ": frame count";
            for (size_t i = 0; i < ref.size(); ++i)
                EXPECT_EQ(CompareLines(ref[i], ours[i], allowed), "")
                    << file << "\n  giflib: " << ref[i] << "\n  ours:   " << ours[i];
            ++compared;
        } else {
            // giflib gave up: the frames it fully described (all but its last)
            // must agree with ours where we have them; we may keep more.
            size_t refFrames = ref.size() - 2, ourFrames = ours.size() - 2;
            for (size_t i = 0; i + 1 < refFrames && i < ourFrames; ++i)
                EXPECT_EQ(CompareLines(ref[1 + i], ours[1 + i], allowed), "") << file;
        }
    }
    EXPECT_EQ(compared, 101 - 2);  // giflib's successes, minus the two table-less files listed above
}

// Frame indices of the Wuffs images against their golden .indexes files.
TEST(GifCorpus, WuffsGoldenIndexes) {
    const std::string dir = kCorpus + "wuffs/";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "shared corpus absent";
    struct Case {
        std::string gif;
        int frame;
        std::string indexes;
    };
    std::vector<Case> cases = {{"bricks-dither.gif", 0, "bricks-dither.indexes"},
                               {"bricks-gray.gif", 0, "bricks-gray.indexes"},
                               {"bricks-nodither.gif", 0, "bricks-nodither.indexes"}};
    for (int i = 0; i < 15; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "muybridge-frame-%03d.indexes", i);
        cases.push_back({"muybridge.gif", i, name});
    }
    for (const Case& c : cases) {
        TGIFImage image;
        image.LoadGifFile(dir + c.gif);
        TBitmap* bmp = image.FrameAt(c.frame)->FrameBitmap();
        ASSERT_EQ(bmp->BitsPerPixel(), 8) << c.gif;
        std::vector<uint8_t> got;
        for (int y = 0; y < bmp->Height(); ++y)
            got.insert(got.end(), bmp->ScanLine(y), bmp->ScanLine(y) + bmp->Width());
        EXPECT_EQ(got, test::ReadBytes(dir + c.indexes)) << c.gif << " frame " << c.frame;
    }
}

}  // namespace
}  // namespace vex
