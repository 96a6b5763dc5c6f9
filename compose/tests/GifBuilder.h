// Builds small GIF89a files for tests from a plain description: a logical screen
// with a global colour table and frames given as rows of palette indices. The
// LZW data uses literal codes only, with a clearCode code often enough that the code
// width never grows, which every decoder must accept.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace testgif {

struct Frame {
    int left = 0, top = 0;          // origin on the logical screen
    std::vector<std::string> rows;  // one char per pixel: '0'..'9','a'..'f' = palette index
    int delayCs = 0;                // delay in hundredths of a second
    int disposal = 0;               // 0..7
    int transparent = -1;           // transparent index, -1 = none
};

struct Gif {
    int width = 0, height = 0;      // logical screen
    std::vector<uint32_t> palette;  // 0xRRGGBB entries; padded to a power of two
    int background = 0;             // background colour index
    std::vector<Frame> frames;
    int minCodeSize = 0;  // LZW minimum code size; 0: from the palette
};

inline void Put16(std::vector<uint8_t>& out, int v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

inline int IndexOf(char c) {
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

// LZW data of a frame: minimum code size byte, sub-blocks, terminator.
inline void PutPixels(std::vector<uint8_t>& out, const std::vector<int>& pixels, int minCodeSize) {
    const int clearCode = 1 << minCodeSize, endCode = clearCode + 1, width = minCodeSize + 1;
    std::vector<uint8_t> packed;
    uint32_t acc = 0;
    int bits = 0;
    auto putCode = [&](int code) {
        acc |= static_cast<uint32_t>(code) << bits;
        bits += width;
        while (bits >= 8) {
            packed.push_back(static_cast<uint8_t>(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    };
    const int run =
        clearCode - 3 > 0 ? clearCode - 3 : 1;  // literals per clearCode: the table never reaches the next width
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (i % run == 0) putCode(clearCode);
        putCode(pixels[i]);
    }
    putCode(endCode);
    if (bits > 0) packed.push_back(static_cast<uint8_t>(acc & 0xFF));
    out.push_back(static_cast<uint8_t>(minCodeSize));
    for (size_t i = 0; i < packed.size(); i += 255) {
        size_t n = std::min<size_t>(255, packed.size() - i);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), packed.begin() + static_cast<long>(i), packed.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
}

inline std::vector<uint8_t> Build(const Gif& g) {
    int bits = 1;
    while ((1 << bits) < static_cast<int>(g.palette.size())) ++bits;
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(out, g.width);
    Put16(out, g.height);
    out.push_back(static_cast<uint8_t>(0x80 | ((bits - 1) << 4) | (bits - 1)));  // global table, its size
    out.push_back(static_cast<uint8_t>(g.background));
    out.push_back(0);  // aspect
    for (int i = 0; i < (1 << bits); ++i) {
        uint32_t c = i < static_cast<int>(g.palette.size()) ? g.palette[static_cast<size_t>(i)] : 0;
        out.push_back(static_cast<uint8_t>(c >> 16));
        out.push_back(static_cast<uint8_t>(c >> 8));
        out.push_back(static_cast<uint8_t>(c));
    }
    for (const Frame& f : g.frames) {
        // graphic control extension
        out.insert(out.end(), {0x21, 0xF9, 0x04});
        out.push_back(static_cast<uint8_t>((f.disposal << 2) | (f.transparent >= 0 ? 1 : 0)));
        Put16(out, f.delayCs);
        out.push_back(static_cast<uint8_t>(f.transparent >= 0 ? f.transparent : 0));
        out.push_back(0);
        // image descriptor, no local table
        const int w = f.rows.empty() ? 0 : static_cast<int>(f.rows[0].size());
        const int h = static_cast<int>(f.rows.size());
        out.push_back(0x2C);
        Put16(out, f.left);
        Put16(out, f.top);
        Put16(out, w);
        Put16(out, h);
        out.push_back(0);
        std::vector<int> pixels;
        for (const auto& r : f.rows)
            for (char c : r) pixels.push_back(IndexOf(c));
        PutPixels(out, pixels, g.minCodeSize > 0 ? g.minCodeSize : bits < 2 ? 2 : bits);
    }
    out.push_back(0x3B);
    return out;
}

}  // namespace testgif
