// LZW decoder on bare code streams: golden streams from the shared corpus and
// hand-packed codes for the edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "gif/LzwDecoder.h"
#include "gif/LzwEncoder.h"
#include "testing/Files.h"

namespace vex {
namespace {

// Packs (code, width) pairs least significant bit first, as GIF does.
std::vector<uint8_t> Pack(const std::vector<std::pair<unsigned, unsigned>>& codes) {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    unsigned n = 0;
    for (auto [code, width] : codes) {
        acc |= static_cast<uint64_t>(code) << n;
        n += width;
        while (n >= 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    if (n) out.push_back(static_cast<uint8_t>(acc));
    return out;
}

// Reads a started decoder to its end, pulling chunk indices per Read call.
std::vector<uint8_t> ReadToEnd(TLzwDecoder& d, size_t chunk) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(chunk);
    for (;;) {
        size_t n = d.Read(buf.data(), chunk);
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(n));
        if (n < chunk) break;
    }
    return out;
}

// Decodes everything, pulling chunk indices per Read call.
std::vector<uint8_t> DecodeAll(int minCodeSize, const std::vector<uint8_t>& data, size_t chunk,
                               TLzwStatus* status = nullptr) {
    TLzwDecoder d;
    d.Start(minCodeSize, data.data(), data.size());
    std::vector<uint8_t> out = ReadToEnd(d, chunk);
    if (status) *status = d.Status();
    return out;
}

TEST(LzwDecoder, GoldenStreamsFromCorpus) {
    const std::string dir = std::string(VEXAMO_SHARED_DIR) + "/corpus/gif/wuffs/";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "shared corpus absent";
    const std::pair<const char*, const char*> cases[] = {
        {"pi.txt.giflzw", "pi.txt"},
        {"bricks-dither.indexes.giflzw", "bricks-dither.indexes"},
        {"bricks-gray.indexes.giflzw", "bricks-gray.indexes"},
        {"bricks-nodither.indexes.giflzw", "bricks-nodither.indexes"},
    };
    for (auto [lzw, expectedName] : cases) {
        std::vector<uint8_t> file = test::ReadBytes(dir + lzw);
        std::vector<uint8_t> expected = test::ReadBytes(dir + expectedName);
        ASSERT_GT(file.size(), 1u) << lzw;
        std::vector<uint8_t> codes(file.begin() + 1, file.end());
        // Chunk sizes below, around and above typical string lengths exercise
        // the path that parks a string which does not fit.
        for (size_t chunk : {size_t{1}, size_t{3}, size_t{8}, size_t{61}, size_t{4096}, expected.size() + 100}) {
            TLzwStatus st;
            std::vector<uint8_t> got = DecodeAll(file[0], codes, chunk, &st);
            EXPECT_EQ(got, expected) << lzw << " chunk " << chunk;
            EXPECT_EQ(st, TLzwStatus::EndCode) << lzw;
        }
    }
}

struct HandCase {
    const char* name;
    int minCodeSize;
    std::vector<std::pair<unsigned, unsigned>> codes;
    std::vector<uint8_t> expected;
    TLzwStatus status;
};

TEST(LzwDecoder, HandPackedStreams) {
    // Code size 2: clear 4, end 5, first free 6, codes 3 bits wide until 8.
    const HandCase cases[] = {
        {"clear and end only", 2, {{4, 3}, {5, 3}}, {}, TLzwStatus::EndCode},
        {"literals, no leading clear", 2, {{1, 3}, {2, 3}, {5, 3}}, {1, 2}, TLzwStatus::EndCode},
        // 1, then 6 = "1"+"1" (code equal to next free: previous + its first byte)
        {"string equal to next free", 2, {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, {1, 1, 1}, TLzwStatus::EndCode},
        // 1 defines nothing; 2 defines 6 = "1 2"; 6 defines 7 = "2 1"; width grows to 4 at next free 8
        {"width grows after code 7",
         2,
         {{1, 3}, {2, 3}, {6, 3}, {7, 4}, {5, 4}},
         {1, 2, 1, 2, 2, 1},
         TLzwStatus::EndCode},
        {"code beyond next free", 2, {{4, 3}, {1, 3}, {7, 3}, {5, 3}}, {1}, TLzwStatus::BadCode},
        {"table code right after clear", 2, {{4, 3}, {6, 3}}, {}, TLzwStatus::BadCode},
        // 9 bits of codes fill two bytes; the 7 padding bits read as two more zero codes.
        {"no end code", 2, {{4, 3}, {3, 3}, {2, 3}}, {3, 2, 0, 0}, TLzwStatus::Exhausted},
        {"clear resets the table",
         2,
         {{1, 3}, {1, 3}, {4, 3}, {2, 3}, {6, 3}, {5, 3}},
         {1, 1, 2, 2, 2},
         TLzwStatus::EndCode},
    };
    for (const HandCase& c : cases) {
        for (size_t chunk : {size_t{1}, size_t{2}, size_t{64}}) {
            TLzwStatus st;
            std::vector<uint8_t> got = DecodeAll(c.minCodeSize, Pack(c.codes), chunk, &st);
            EXPECT_EQ(got, c.expected) << c.name << " chunk " << chunk;
            EXPECT_EQ(st, c.status) << c.name;
        }
    }
}

// Fills the whole table with ever longer strings of zeros (each code is the
// next free one), then keeps sending codes at 12 bits once the table is full:
// entries stop being added, the width stays 12, and the longest string comes out whole.
TEST(LzwDecoder, FullTableKeepsWidthAndLongestString) {
    std::vector<std::pair<unsigned, unsigned>> codes{{256, 9}, {0, 9}};
    std::vector<uint8_t> expected{0};
    unsigned width = 9;
    size_t len = 1;
    for (unsigned next = 258; next < 4096; ++next) {
        codes.push_back({next, width});
        len += 1;
        expected.insert(expected.end(), len, 0);
        // After code `next` is read the decoder has defined it; the width grows
        // when the next free slot reaches the width's limit.
        if (next + 1 == (1u << width) && width < 12) ++width;
    }
    ASSERT_EQ(width, 12u);
    // Table full: code 4095 again (the longest string) and a literal, still 12 bits.
    codes.push_back({4095, 12});
    expected.insert(expected.end(), len, 0);
    codes.push_back({7, 12});
    expected.push_back(7);
    codes.push_back({257, 12});
    for (size_t chunk : {size_t{5}, size_t{5000}, size_t{1} << 24}) {
        TLzwStatus st;
        std::vector<uint8_t> got = DecodeAll(8, Pack(codes), chunk, &st);
        EXPECT_EQ(st, TLzwStatus::EndCode);
        ASSERT_EQ(got.size(), expected.size()) << chunk;
        EXPECT_EQ(got, expected) << chunk;
    }
    EXPECT_EQ(len, 4096u - 258u + 1u);
}

TEST(LzwDecoder, ReadNeverWritesPastCountAndClearsSpill) {
    // "1 2" then 6 = "1 2" repeated; buffer guarded on both sides.
    std::vector<uint8_t> data = Pack({{4, 3}, {1, 3}, {2, 3}, {6, 3}, {5, 4}});
    TLzwDecoder d;
    d.Start(2, data.data(), data.size());
    std::vector<uint8_t> buf(40, 0xEE);
    size_t n = d.Read(buf.data() + 8, 20);
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 8, buf.begin() + 12), (std::vector<uint8_t>{1, 2, 1, 2}));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[i], 0xEE);
    for (int i = 12; i < 19; ++i) EXPECT_EQ(buf[i], 0) << i;
    for (int i = 28; i < 40; ++i) EXPECT_EQ(buf[i], 0xEE);
}

TEST(LzwDecoder, DeframeSubBlocks) {
    struct Case {
        const char* name;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
        bool truncated;
    } cases[] = {
        {"two blocks and terminator", {2, 'a', 'b', 1, 'c', 0, 9}, {'a', 'b', 'c'}, false},
        {"no terminator", {1, 'a'}, {'a'}, false},
        {"last block cut short", {1, 'a', 5, 'b', 'c'}, {'a', 'b', 'c'}, true},
        {"empty", {}, {}, false},
    };
    for (const Case& c : cases) {
        bool t = !c.truncated;
        EXPECT_EQ(DeframeSubBlocks(c.in.data(), c.in.size(), &t), c.out) << c.name;
        EXPECT_EQ(t, c.truncated) << c.name;
    }
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

// Cuts bare codes into data sub-blocks of the given size, with a terminator and
// bytes after it that must not be read.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& codes, size_t blockSize) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < codes.size(); i += blockSize) {
        size_t n = std::min(blockSize, codes.size() - i);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), codes.begin() + static_cast<long>(i), codes.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
    out.insert(out.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    return out;
}

std::vector<uint8_t> DecodeSubBlocks(int minCodeSize, const std::vector<uint8_t>& data, size_t chunk, TLzwDecoder& d,
                                     TLzwStatus* status) {
    d.StartSubBlocks(minCodeSize, data.data(), data.size());
    std::vector<uint8_t> out = ReadToEnd(d, chunk);
    *status = d.Status();
    return out;
}

// The sub-blocks are read where they lie: block sizes around the 8-byte loads
// of the bit reader, codes that straddle length bytes, and one decoder reused
// for every stream (its table is set up once) give the same indices as the
// bare codes.
TEST(LzwDecoder, SubBlocksReadInPlaceWithOneDecoder) {
    const std::string dir = std::string(VEXAMO_SHARED_DIR) + "/corpus/gif/wuffs/";
    std::vector<std::pair<int, std::vector<uint8_t>>> streams;
    // Hand-packed: "1 2", then 6 = "1 2" again, then the end code.
    streams.push_back({2, Pack({{4, 3}, {1, 3}, {2, 3}, {6, 3}, {5, 4}})});
    if (std::filesystem::exists(dir)) {
        for (const char* name : {"bricks-gray.indexes.giflzw", "pi.txt.giflzw"}) {
            std::vector<uint8_t> file = test::ReadBytes(dir + name);
            ASSERT_GT(file.size(), 1u) << name;
            streams.push_back({file[0], std::vector<uint8_t>(file.begin() + 1, file.end())});
        }
    }
    TLzwDecoder reused;
    for (const auto& [size, codes] : streams) {
        TLzwStatus bareStatus;
        std::vector<uint8_t> expected = DecodeAll(size, codes, 4096, &bareStatus);
        for (size_t block : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{16}, size_t{255}}) {
            for (size_t chunk : {size_t{3}, size_t{100000}}) {
                TLzwStatus st;
                EXPECT_EQ(DecodeSubBlocks(size, Frame(codes, block), chunk, reused, &st), expected)
                    << "block " << block << " chunk " << chunk;
                EXPECT_EQ(st, bareStatus);
            }
        }
    }
    // Without an end code the terminator ends the data: nothing past it is read.
    std::vector<uint8_t> noEnd = Frame(Pack({{4, 3}, {3, 3}, {2, 3}}), 1);
    TLzwStatus st;
    EXPECT_EQ(DecodeSubBlocks(2, noEnd, 64, reused, &st), (std::vector<uint8_t>{3, 2, 0, 0}));
    EXPECT_EQ(st, TLzwStatus::Exhausted);
    EXPECT_EQ(reused.Consumed(), 5u);  // two one-byte sub-blocks with their lengths, and the terminator
    // A last sub-block cut short by the end of data gives the bytes present.
    std::vector<uint8_t> cut = {3, Pack({{4, 3}, {1, 3}, {5, 3}})[0], Pack({{4, 3}, {1, 3}, {5, 3}})[1]};
    EXPECT_EQ(DecodeSubBlocks(2, cut, 64, reused, &st), (std::vector<uint8_t>{1}));
    EXPECT_EQ(st, TLzwStatus::EndCode);
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

// Decodes into bottom-up rows of width indices with a stride of width + padding
// and spare bytes after the area (padding and spare bytes hold a guard value),
// in two ReadRows calls of firstRows and the rest, and returns the rows in
// decode order; *written gets the indices reported.
std::vector<uint8_t> DecodeRows(int minCodeSize, const std::vector<uint8_t>& codes, size_t width, size_t rows,
                                size_t firstRows, size_t* written, bool* guardsKept, size_t padding = 5,
                                size_t spare = 0) {
    const size_t stride = width + padding;
    std::vector<uint8_t> image(stride * rows + spare, 0xEE);
    TLzwDecoder d;
    d.Start(minCodeSize, codes.data(), codes.size());
    uint8_t* top = image.data() + (rows - 1) * stride;
    const ptrdiff_t step = -static_cast<ptrdiff_t>(stride);
    *written = d.ReadRows(top, step, width, firstRows, padding + spare);
    if (*written == firstRows * width && rows > firstRows)
        *written += d.ReadRows(top + step * static_cast<ptrdiff_t>(firstRows), step, width, rows - firstRows,
                               firstRows * stride + padding + spare);
    std::vector<uint8_t> out;
    *guardsKept =
        std::all_of(image.end() - static_cast<ptrdiff_t>(spare), image.end(), [](uint8_t b) { return b == 0xEE; });
    for (size_t y = 0; y < rows; ++y) {
        const uint8_t* row = image.data() + (rows - 1 - y) * stride;
        out.insert(out.end(), row, row + width);
        for (size_t i = width; i < stride; ++i) *guardsKept = *guardsKept && row[i] == 0xEE;
    }
    return out;
}

// Strings run on from one row into the next (also across calls and over many
// narrow rows); nothing is written into the padding between the rows; an early
// end reports the indices decoded and leaves index 0 after them.
TEST(LzwDecoder, ReadRowsFollowsRowsAndKeepsPadding) {
    const std::string dir = std::string(VEXAMO_SHARED_DIR) + "/corpus/gif/wuffs/";
    std::vector<std::pair<int, std::vector<uint8_t>>> streams;
    streams.push_back({2, Pack({{4, 3}, {1, 3}, {2, 3}, {6, 3}, {7, 3}, {8, 4}, {9, 4}, {5, 4}})});
    if (std::filesystem::exists(dir)) {
        for (const char* name : {"bricks-gray.indexes.giflzw", "pi.txt.giflzw"}) {
            std::vector<uint8_t> file = test::ReadBytes(dir + name);
            ASSERT_GT(file.size(), 1u) << name;
            streams.push_back({file[0], std::vector<uint8_t>(file.begin() + 1, file.end())});
        }
    }
    for (const auto& [size, codes] : streams) {
        const std::vector<uint8_t> expected = DecodeAll(size, codes, 4096);
        ASSERT_FALSE(expected.empty());
        for (size_t width : {size_t{1}, size_t{3}, size_t{7}, size_t{8}, size_t{13}, size_t{64}}) {
            // Exactly enough rows, and two rows more than the data fills.
            const size_t fit = (expected.size() + width - 1) / width;
            for (size_t rows : {fit, fit + 2}) {
                for (size_t firstRows : {size_t{1}, rows / 2 + 1}) {
                    size_t written = 0;
                    bool guards = false;
                    std::vector<uint8_t> got = DecodeRows(size, codes, width, rows, firstRows, &written, &guards);
                    const std::string where = "width " + std::to_string(width) + " rows " + std::to_string(rows) +
                                              " first " + std::to_string(firstRows);
                    EXPECT_EQ(written, expected.size()) << where;
                    EXPECT_TRUE(guards) << where;
                    std::vector<uint8_t> want = expected;
                    want.resize(rows * width, 0);
                    // Past the spill that the decoder clears, the rows keep what they held.
                    for (size_t i = expected.size() + 7; i < want.size(); ++i)
                        if (i / width == (expected.size()) / width) want[i] = 0xEE;
                    for (size_t i = 0; i < want.size(); ++i)
                        if (i / width > expected.size() / width) want[i] = 0xEE;
                    EXPECT_EQ(got, want) << where;
                }
            }
        }
    }
}

// Top-down rows (a positive step): strings still run on from row to row, and
// the padding after every row, which lies before the next row, keeps its value.
TEST(LzwDecoder, ReadRowsTopDownKeepsPadding) {
    const std::vector<uint8_t> codes = Pack({{4, 3}, {1, 3}, {2, 3}, {6, 3}, {7, 3}, {8, 4}, {9, 4}, {5, 4}});
    const std::vector<uint8_t> expected = DecodeAll(2, codes, 4096);
    ASSERT_FALSE(expected.empty());
    for (size_t width : {size_t{1}, size_t{3}, size_t{7}, size_t{8}, size_t{13}}) {
        const size_t rows = (expected.size() + width - 1) / width;
        const size_t stride = width + 5;
        std::vector<uint8_t> image(stride * rows, 0xEE);
        TLzwDecoder d;
        d.Start(2, codes.data(), codes.size());
        EXPECT_EQ(d.ReadRows(image.data(), static_cast<ptrdiff_t>(stride), width, rows), expected.size());
        std::vector<uint8_t> got;
        for (size_t y = 0; y < rows; ++y) {
            const uint8_t* row = image.data() + y * stride;
            got.insert(got.end(), row, row + width);
            for (size_t i = width; i < stride; ++i)
                EXPECT_EQ(row[i], 0xEE) << "width " << width << " row " << y << " byte " << i;
        }
        got.resize(expected.size());
        EXPECT_EQ(got, expected) << "width " << width;
    }
}

// A picture of long repeats (stripes that shift every few rows, a little noise)
// gives long strings, many of them running on from one row into the next: in
// one call or two, over rows of many widths (narrow ones included), bottom-up
// and top-down, the indices are those of a decode one index at a time, and the
// padding after every row keeps its value.
TEST(LzwDecoder, LongStringsOverRowsOfEveryShape) {
    const size_t total = 240000;
    std::vector<uint8_t> pixels(total);
    for (size_t i = 0; i < total; ++i) {
        const size_t x = i % 997, y = i / 997;
        pixels[i] = static_cast<uint8_t>((x / 37 + y / 5) % 7 + ((x * y) % 211 == 0 ? 9 : 0));
    }
    std::vector<uint8_t> encoded;
    {
        TLzwEncoder e(encoded, 8);
        e.Add(pixels.data(), pixels.size());
        e.Finish();
    }
    const std::vector<uint8_t> codes = DeframeSubBlocks(encoded.data() + 1, encoded.size() - 1);
    ASSERT_GE(total, 16 * codes.size()) << "the picture must give long strings";
    ASSERT_EQ(DecodeAll(8, codes, 1), pixels);

    for (size_t width : {size_t{8}, size_t{13}, size_t{64}, size_t{333}, size_t{997}, size_t{4000}}) {
        const size_t rows = (total + width - 1) / width;
        // The last row: zeros for the spill the decoder clears, then what it held.
        std::vector<uint8_t> want = pixels;
        want.resize(rows * width, 0xEE);
        std::fill(want.begin() + total, want.begin() + std::min(rows * width, total + 7), uint8_t{0});
        // (A padding of 1 puts 7 bytes of the row decoded before into the 8
        // bytes after each row's end, which the decoder writes over for a while;
        // 8 spare bytes after the area let it do so after the first row too.)
        for (auto [firstRows, padding, spare] :
             {std::tuple{rows, size_t{1}, size_t{0}}, std::tuple{rows / 2 + 1, size_t{5}, size_t{0}},
              std::tuple{rows, size_t{1}, size_t{8}}, std::tuple{rows / 2 + 1, size_t{5}, size_t{8}}}) {
            size_t written = 0;
            bool guards = false;
            std::vector<uint8_t> got = DecodeRows(8, codes, width, rows, firstRows, &written, &guards, padding, spare);
            const std::string where = "width " + std::to_string(width) + " first " + std::to_string(firstRows) +
                                      " spare " + std::to_string(spare);
            EXPECT_EQ(written, total) << where;
            EXPECT_TRUE(guards) << where;
            EXPECT_EQ(got, want) << where;
        }
        // Top-down rows, the padding before each next row, without and with
        // spare bytes after the last.
        for (size_t spare : {size_t{0}, size_t{8}}) {
            const size_t stride = width + 3;
            std::vector<uint8_t> image(stride * rows + spare, 0xEE);
            TLzwDecoder d;
            d.Start(8, codes.data(), codes.size());
            EXPECT_EQ(d.ReadRows(image.data(), static_cast<ptrdiff_t>(stride), width, rows, 3 + spare), total) << width;
            for (size_t y = 0; y < rows; ++y) {
                const uint8_t* row = image.data() + y * stride;
                const size_t n = std::min(width, total - std::min(total, y * width));
                ASSERT_TRUE(std::equal(row, row + n, pixels.begin() + static_cast<ptrdiff_t>(y * width)))
                    << "width " << width << " row " << y;
                for (size_t i = width; i < stride + (y + 1 == rows ? spare : 0); ++i)
                    ASSERT_EQ(row[i], 0xEE) << "width " << width << " row " << y << " spare " << spare;
            }
        }
    }
}

}  // namespace
}  // namespace vex
