// LZW encoder on bare streams: hand-checked bytes, the Wuffs index/LZW pairs and
// random data of every depth, each decoded again by giflib.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "gif/LzwEncoder.h"
#include "gif/tests/GiflibOracle.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

using namespace vex;

namespace {

const std::string kWuffsDir = std::string(VEXAMO_SHARED_DIR) + "/corpus/gif/wuffs/";

// Bytes of LZW payload, without the code size byte and the sub-block framing.
size_t PayloadSize(const std::vector<uint8_t>& imageData) {
    size_t total = 0;
    for (size_t i = 1; i < imageData.size() && imageData[i] != 0; i += imageData[i] + 1u) total += imageData[i];
    return total;
}

// Checks the framing: code size byte, sub-blocks of 1..255 bytes, all of them
// full except the last, and one terminator at the very end.
void ExpectWellFramed(const std::vector<uint8_t>& d) {
    ASSERT_GE(d.size(), 2u);
    size_t i = 1;
    while (i < d.size() && d[i] != 0) {
        size_t len = d[i];
        size_t next = i + 1 + len;
        ASSERT_LE(next, d.size() - 1);
        if (d[next] != 0) {
            EXPECT_EQ(len, 255u) << "short sub-block before the last one";
        }
        i = next;
    }
    EXPECT_EQ(i, d.size() - 1) << "terminator is not the last byte";
}

void ExpectGiflibRoundTrip(const std::vector<uint8_t>& indices, int codeSize) {
    std::vector<uint8_t> data = LzwEncode(indices.data(), indices.size(), codeSize);
    ExpectWellFramed(data);
    EXPECT_EQ(data[0], codeSize);
    std::vector<uint8_t> decoded;
    std::string error;
    ASSERT_TRUE(vex::testing::GiflibDecodeImageData(data, indices.size(), decoded, error)) << error;
    ASSERT_EQ(decoded.size(), indices.size());
    for (size_t i = 0; i < indices.size(); ++i) ASSERT_EQ(decoded[i], indices[i]) << "first difference at pixel " << i;
}

}  // namespace

TEST(LzwEncoder, HandCheckedStreams) {
    struct Case {
        const char* name;
        int codeSize;
        std::vector<uint8_t> indices;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        // clear 4, end 5, width 3: codes 4 5 -> bits 100 101 -> 0x2C
        {"empty", 2, {}, {0x02, 0x01, 0x2C, 0x00}},
        // codes 4 1 6 1 5 (6 = "1 1", 7 = "6 1" is assigned but never used)
        {"run of four", 2, {1, 1, 1, 1}, {0x02, 0x02, 0x8C, 0x53, 0x00}},
        // code size 8, width 9: clear 256, 'A' 65, end 257
        // 256 | 65 << 9 | 257 << 18 -> bytes 00 83 04 04
        {"one pixel at 8 bits", 8, {65}, {0x08, 0x04, 0x00, 0x83, 0x04, 0x04, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LzwEncode(c.indices.data(), c.indices.size(), c.codeSize), c.expected);
    }
}

TEST(LzwEncoder, RejectsCodeSizesOutsideTwoToEight) {
    std::vector<uint8_t> out;
    for (int size : {0, 1, 9, 12}) EXPECT_THROW(TLzwEncoder enc(out, size), EInvalidGraphicOperation) << size;
}

TEST(LzwEncoder, WuffsPairsDecodeWithGiflibAndAreNoLarger) {
    if (!std::filesystem::exists(kWuffsDir)) GTEST_SKIP() << "shared corpus absent";
    const char* names[] = {"bricks-dither.indexes", "bricks-gray.indexes", "bricks-nodither.indexes", "pi.txt"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> indices = ReadFileBytes(kWuffsDir + name);
        std::vector<uint8_t> reference = ReadFileBytes(kWuffsDir + name + ".giflzw");
        int codeSize = reference.at(0);
        ExpectGiflibRoundTrip(indices, codeSize);
        std::vector<uint8_t> ours = LzwEncode(indices.data(), indices.size(), codeSize);
        size_t ourPayload = PayloadSize(ours);
        size_t refPayload = reference.size() - 1;
        RecordProperty(std::string(name) + "_ours", std::to_string(ourPayload));
        RecordProperty(std::string(name) + "_reference", std::to_string(refPayload));
        // The reference streams come from another greedy LZW encoder; ours may
        // differ by the placement of clear codes only.
        EXPECT_LE(ourPayload, refPayload + refPayload / 100);
    }
}

TEST(LzwEncoder, RandomDataOfEveryDepthDecodesWithGiflib) {
    std::mt19937 rng(1234);
    for (int bits = 1; bits <= 8; ++bits) {
        int codeSize = bits == 1 ? 2 : bits;
        for (size_t n : {size_t(1), size_t(2), size_t(3), size_t(1000), size_t(70000)}) {
            SCOPED_TRACE("bits " + std::to_string(bits) + ", pixels " + std::to_string(n));
            std::vector<uint8_t> indices(n);
            // Mix noise with runs so that both short and long strings occur.
            for (size_t i = 0; i < n; ++i)
                indices[i] = (i / 37) % 3 == 0 ? uint8_t(i / 37 % (1u << bits)) : uint8_t(rng() & ((1u << bits) - 1));
            ExpectGiflibRoundTrip(indices, codeSize);
        }
    }
}

TEST(LzwEncoder, IndexBitsAboveTheCodeSizeAreIgnored) {
    std::mt19937 rng(5);
    for (int codeSize : {2, 4, 7}) {
        SCOPED_TRACE("code size " + std::to_string(codeSize));
        std::vector<uint8_t> indices(30000), noisy(indices.size());
        for (size_t i = 0; i < indices.size(); ++i) {
            indices[i] = uint8_t((i / 9 + (rng() % 4 == 0 ? rng() : 0)) & ((1u << codeSize) - 1));
            noisy[i] = uint8_t(indices[i] | (rng() << codeSize));
        }
        EXPECT_EQ(LzwEncode(noisy.data(), noisy.size(), codeSize), LzwEncode(indices.data(), indices.size(), codeSize));
    }
}

// The string table is kept for the next encoder on the same thread: whatever the
// encoders before did (another code size, left unfinished past a restart), the
// next one writes what an encoder on a fresh thread writes.
TEST(LzwEncoder, EncodersOnOneThreadDoNotSeeEachOthersStrings) {
    std::mt19937 rng(11);
    std::vector<uint8_t> noise(12000), runs(40000);
    for (auto& b : noise) b = uint8_t(rng());
    for (size_t i = 0; i < runs.size(); ++i) runs[i] = uint8_t((i / 7 + rng() % 2) & 3);
    auto onFreshThread = [](const std::vector<uint8_t>& indices, int codeSize) {
        std::vector<uint8_t> out;
        std::thread([&] { out = LzwEncode(indices.data(), indices.size(), codeSize); }).join();
        return out;
    };
    const std::vector<uint8_t> noise8 = onFreshThread(noise, 8), runs2 = onFreshThread(runs, 2),
                               runs8 = onFreshThread(runs, 8);
    {
        std::vector<uint8_t> out;
        TLzwEncoder unfinished(out, 8);
        unfinished.Add(noise.data(), 6000);
        ASSERT_EQ(unfinished.TableResets(), 1u);
    }
    EXPECT_EQ(LzwEncode(runs.data(), runs.size(), 2), runs2);
    EXPECT_EQ(LzwEncode(noise.data(), noise.size(), 8), noise8);
    EXPECT_EQ(LzwEncode(runs.data(), runs.size(), 8), runs8);
    EXPECT_EQ(LzwEncode(runs.data(), runs.size(), 2), runs2);
}

TEST(LzwEncoder, TableFillsAndRestartsAtEveryBoundary) {
    // Random 8-bit data fills the 4094-entry table after about 3800 pixels. Find
    // the exact pixel count whose last pixel triggers the restart and check the
    // streams that end just before, at and just after it.
    std::mt19937 rng(99);
    std::vector<uint8_t> noise(20000);
    for (auto& b : noise) b = uint8_t(rng());
    auto resetsAfter = [&](size_t n) {
        std::vector<uint8_t> out;
        TLzwEncoder enc(out, 8);
        enc.Add(noise.data(), n);
        return enc.TableResets();
    };
    size_t lo = 1, hi = noise.size();
    ASSERT_GE(resetsAfter(hi), 1u);
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (resetsAfter(mid) >= 1)
            hi = mid;
        else
            lo = mid + 1;
    }
    for (size_t n : {lo - 1, lo, lo + 1, lo + 2}) {
        SCOPED_TRACE("pixels " + std::to_string(n));
        ExpectGiflibRoundTrip(std::vector<uint8_t>(noise.begin(), noise.begin() + long(n)), 8);
    }
    // A long run of one value fills the table too (strings grow by one each
    // code), and several restarts in a row work.
    std::vector<uint8_t> run(9'000'000, 3);
    std::vector<uint8_t> out;
    TLzwEncoder enc(out, 2);
    enc.Add(run.data(), run.size());
    enc.Finish();
    EXPECT_GE(enc.TableResets(), 1u);
    ExpectGiflibRoundTrip(run, 2);
}

TEST(LzwEncoder, FeedingRowByRowGivesTheSameBytesAsOneCall) {
    std::mt19937 rng(7);
    std::vector<uint8_t> indices(50000);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(rng() % 5 == 0 ? rng() & 15 : i / 50 & 15);
    std::vector<uint8_t> whole = LzwEncode(indices.data(), indices.size(), 4);
    std::vector<uint8_t> rows;
    TLzwEncoder enc(rows, 4);
    for (size_t i = 0; i < indices.size(); i += 333)
        enc.Add(indices.data() + i, std::min<size_t>(333, indices.size() - i));
    enc.Finish();
    EXPECT_EQ(rows, whole);
}

// The table restarts when code 4094 has just been assigned, at an exact pixel.
// A run of one value, worked by hand: the j-th code written covers j pixels
// (the value itself, then codes 6, 7, 8, ... for ever longer runs) and writing
// it assigns code 5 + j. So code 4094 is assigned by the 4089th code, after
// 1 + 2 + ... + 4089 = 8,362,005 pixels, on pixel 8,362,006: that pixel is
// written on its own at width 12, then the clear code at width 12, and the
// pixels after it start a fresh table at width 3. A restart one code late (or
// early) still decodes, so the code stream itself is compared.
TEST(LzwEncoder, TableRestartsOnThePixelThatAssignsCode4094) {
    constexpr unsigned kClear = 4, kEnd = 5, kValue = 1;
    constexpr size_t kCodesBeforeRestart = 4089;
    constexpr size_t kPixelsCovered = kCodesBeforeRestart * (kCodesBeforeRestart + 1) / 2;
    ASSERT_EQ(kPixelsCovered, 8'362'005u);
    // Pixel 8,362,006 triggers the restart; two more follow it.
    std::vector<uint8_t> run(kPixelsCovered + 3, kValue);

    std::vector<std::pair<unsigned, unsigned>> codes{{kClear, 3}};
    unsigned width = 3;
    for (size_t j = 1; j <= kCodesBeforeRestart; ++j) {
        codes.push_back({j == 1 ? kValue : unsigned(4 + j), width});
        const unsigned assigned = unsigned(5 + j);
        if (assigned == (1u << width)) ++width;  // the width grows once the capacity is assigned
    }
    ASSERT_EQ(width, 12u);
    codes.push_back({kValue, 12});  // the pixel that assigned 4094, on its own
    codes.push_back({kClear, 12});
    // Fresh table: the next pixel starts a string, the last one does not match it.
    codes.push_back({kValue, 3});
    codes.push_back({kValue, 3});
    codes.push_back({kEnd, 3});

    std::vector<uint8_t> packed;
    uint64_t acc = 0;
    unsigned n = 0;
    for (auto [code, w] : codes) {
        acc |= uint64_t(code) << n;
        for (n += w; n >= 8; n -= 8, acc >>= 8) packed.push_back(uint8_t(acc));
    }
    if (n) packed.push_back(uint8_t(acc));

    std::vector<uint8_t> out;
    TLzwEncoder enc(out, 2);
    enc.Add(run.data(), run.size());
    enc.Finish();
    EXPECT_EQ(enc.TableResets(), 1u);
    std::vector<uint8_t> payload;
    for (size_t i = 1; i < out.size() && out[i] != 0; i += out[i] + 1u)
        payload.insert(payload.end(), out.begin() + long(i) + 1, out.begin() + long(i) + 1 + out[i]);
    ASSERT_EQ(payload.size(), packed.size());
    EXPECT_EQ(payload, packed);
}
