// LZW encoding speed and output size: the writer's EncodePixels against giflib's
// EGifPutLine on the same frames (decoded from ../shared/corpus/gif/bench with
// giflib), as 8-bit bitmaps (code size 8) and, for 1- and 4-bit frames, at their
// own depth.
// Within every iteration each input is encoded by both, one right after the other
// (which goes first alternates), and the thread's CPU time of each is kept; the
// figures are the medians over the iterations. Before timing, our output is
// decoded by giflib and must give the same indices.
// Prints megapixels per second, output bytes and the ratios ours/giflib.
//   bench_gif_encode [--iterations=31] [google benchmark flags]
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gif/GifCodec.h"
#include "gif/GifImage.h"
#include "gif/LzwEncoder.h"
#include "platform/Stream.h"

#include "bench/BenchCommon.h"

namespace {

struct TFrame {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Pixels;  // one index per byte, top row first (for giflib)
    // The same pixels as the pixel area of a bitmap of 8 bits and of the frame's
    // own depth (bottom-up rows padded to 4 bytes), each with its BMP
    // information header.
    std::map<int, std::vector<uint8_t>> Area, Info;
};

void MakeArea(TFrame& f, int bits) {
    // Row length in bits rounded up to a multiple of 32, then turned into bytes. For example,
    // width 10 at 4 bits is 40 bits, which rounds to 64, so the stride is 8 bytes; at 1 bit, 10
    // bits rounds to 32, so 4 bytes.
    const size_t stride = ((size_t(f.Width) * size_t(bits) + 31) / 32) * 4;
    std::vector<uint8_t>& area = f.Area[bits];
    // The area must start zeroed because the 4- and 1-bit cases OR pixels into shared bytes, and
    // the row padding has to stay zero.
    area.assign(stride * size_t(f.Height), 0);
    for (int y = 0; y < f.Height; ++y) {
        // Rows are stored bottom-up: source row y lands in area row Height-1-y, so the top row of
        // Pixels is the last row of the area.
        uint8_t* row = area.data() + size_t(f.Height - 1 - y) * stride;
        const uint8_t* src = f.Pixels.data() + size_t(y) * size_t(f.Width);
        for (int x = 0; x < f.Width; ++x) {
            // At 4 bits an even x goes in the high nibble and an odd x in the low one; at 1 bit
            // x%8==0 takes the top bit. Only the low bits of each index are kept, and
            // GiflibReadsOurs compares with the same mask.
            if (bits == 8)
                row[x] = src[x];
            else if (bits == 4)
                row[x / 2] |= uint8_t((src[x] & 15) << (x % 2 ? 0 : 4));
            else
                row[x / 8] |= uint8_t((src[x] & 1) << (7 - x % 8));
        }
    }
    std::vector<uint8_t>& info = f.Info[bits];
    // The 40-byte BMP information header keeps size, width, a positive height (rows bottom-up),
    // one plane and the bit count; compression, image size and colour counts stay zero.
    info.assign(40, 0);
    // Writes v little-endian into four bytes starting at offset at.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) info[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, uint32_t(f.Width));
    put32(8, uint32_t(f.Height));
    info[12] = 1;
    info[14] = uint8_t(bits);
}

// NativeBits is the smallest n with 2^n at least the global table's colour count, or 8 when the
// file has no global table: 16 colours give 4, 2 give 1, 3 give 2.
struct TInput {
    std::string Name;
    int NativeBits = 8;
    std::vector<TFrame> Frames;
    // Sums the indices of all frames; used for the MP/s figures and to reserve giflib's output
    // buffer.
    size_t PixelCount() const {
        size_t n = 0;
        for (const auto& f : Frames) n += f.Pixels.size();
        return n;
    }
};

using bench::MemReader;
using bench::ReadMem;

// giflib's output callback: appends to the vector handed to EGifOpen as user data, and returns len
// so giflib sees every byte as written.
int WriteMem(GifFileType* gif, const GifByteType* buf, int len) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), buf, buf + len);
    return len;
}

// Every entry of the bench directory, in path order, is decoded with giflib; files it cannot open
// or slurp are skipped. When the directory is absent the result is empty and main measures
// nothing.
std::vector<TInput> LoadInputs() {
    std::vector<TInput> inputs;
    std::string dir = std::string(VEXAMO_SHARED_DIR) + "/corpus/gif/bench";
    if (!std::filesystem::exists(dir)) return inputs;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::vector<uint8_t> bytes = vex::ReadFileBytes(path.string());
        MemReader reader{bytes.data(), bytes.size(), 0};
        int err = 0;
        GifFileType* gif = DGifOpen(&reader, ReadMem, &err);
        if (!gif) continue;
        if (DGifSlurp(gif) == GIF_OK) {
            TInput in;
            in.Name = path.filename().string();
            int colours = gif->SColorMap ? gif->SColorMap->ColorCount : 256;
            // Grows the depth while 2^n is below the colour count; with 256 colours it stops at 8.
            in.NativeBits = 1;
            while ((1 << in.NativeBits) < colours) ++in.NativeBits;
            for (int i = 0; i < gif->ImageCount; ++i) {
                const SavedImage& si = gif->SavedImages[i];
                TFrame f;
                f.Width = si.ImageDesc.Width;
                f.Height = si.ImageDesc.Height;
                f.Pixels.assign(si.RasterBits, si.RasterBits + size_t(f.Width) * size_t(f.Height));
                MakeArea(f, 8);
                // Only 1- and 4-bit inputs are also measured at their own depth; other depths,
                // such as 2, run at 8 bits only.
                if (in.NativeBits == 1 || in.NativeBits == 4) MakeArea(f, in.NativeBits);
                in.Frames.push_back(std::move(f));
            }
            inputs.push_back(std::move(in));
        }
        DGifCloseFile(gif, &err);
    }
    return inputs;
}

// The same file framing around both encoders' image data: header, screen
// descriptor, global table, image descriptor per frame, trailer.
constexpr size_t kHeaderBytes = 6 + 7;
// One image descriptor: the ',' separator, four 16-bit fields and the flags byte.
constexpr size_t kDescriptorBytes = 10;

// No file is assembled here. The size is summed from the header, the 3<<bits global table and the
// 1-byte trailer, plus a descriptor and the encoder's output per frame. For bits 8 that is 13 +
// 768 + 1 = 782 bytes before the frames, so the total compares with giflib's whole file.
size_t EncodeOurs(const TInput& in, int bits) {
    size_t total = kHeaderBytes + (size_t(3) << bits) + 1;
    for (const TFrame& f : in.Frames) {
        // The writer's own path for a bitmap frame.
        vex::TMemoryStream out;
        // GiflibReadsOurs places this same output directly after the image descriptor's flags
        // byte, so its size counts all of the frame's image data.
        vex::EncodePixels(out, f.Info.at(bits).data(), f.Area.at(bits).data(), nullptr);
        total += kDescriptorBytes + size_t(out.Size());
    }
    return total;
}

// Writes a complete file to memory. The screen size comes from the first frame, each frame sits at
// 0,0 without interlace or a local table, and rows go in one line at a time. The colour map is
// made and freed on every call, so that work counts in giflib's time.
size_t EncodeGiflib(const TInput& in, int bits) {
    std::vector<uint8_t> out;
    // Reserving one byte per pixel keeps most growth of the vector out of the timed encode.
    out.reserve(in.PixelCount());
    int err = 0;
    GifFileType* gif = EGifOpen(&out, WriteMem, &err);
    ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
    const TFrame& first = in.Frames.front();
    EGifPutScreenDesc(gif, first.Width, first.Height, bits, 0, map);
    for (const TFrame& f : in.Frames) {
        EGifPutImageDesc(gif, 0, 0, f.Width, f.Height, false, nullptr);
        for (int y = 0; y < f.Height; ++y)
            EGifPutLine(gif, const_cast<GifPixelType*>(f.Pixels.data() + size_t(y) * size_t(f.Width)), f.Width);
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out.size();
}

// Our frames in a GIF file of their own, read back by giflib: every frame must
// give the indices it was made from.
bool GiflibReadsOurs(const TInput& in, int bits, std::string& why) {
    // Builds a GIF89a file by hand around our encoder's output. The screen takes the largest frame
    // width and height so that every frame fits at 0,0.
    std::vector<uint8_t> file = {'G', 'I', 'F', '8', '9', 'a'};
    auto put16 = [&](int v) {
        file.push_back(uint8_t(v));
        file.push_back(uint8_t(v >> 8));
    };
    int w = 0, h = 0;
    for (const TFrame& f : in.Frames) {
        w = std::max(w, f.Width);
        h = std::max(h, f.Height);
    }
    put16(w);
    put16(h);
    // 0x80 marks a global table, and the low three bits give its size as 2^(bits-1+1). For bits 4
    // this is 0x83, 16 entries, 48 bytes.
    file.push_back(uint8_t(0x80 | (bits - 1)));
    // Background colour index and pixel aspect ratio, both zero.
    file.push_back(0);
    file.push_back(0);
    file.insert(file.end(), size_t(3) << bits, 0);
    for (const TFrame& f : in.Frames) {
        file.push_back(',');
        put16(0);
        put16(0);
        put16(f.Width);
        put16(f.Height);
        // Image flags zero: no local table, not interlaced.
        file.push_back(0);
        vex::TMemoryStream out;
        vex::EncodePixels(out, f.Info.at(bits).data(), f.Area.at(bits).data(), nullptr);
        file.insert(file.end(), out.Data().begin(), out.Data().end());
    }
    file.push_back(';');
    MemReader reader{file.data(), file.size(), 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&reader, ReadMem, &err);
    if (!gif) {
        why = "giflib refused the file";
        return false;
    }
    // The frame count must also match, since the loop below indexes in.Frames by giflib's image
    // count.
    bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount == int(in.Frames.size());
    if (!ok) why = "giflib failed to decode it";
    for (int i = 0; ok && i < gif->ImageCount; ++i) {
        const TFrame& f = in.Frames[size_t(i)];
        // 8-bit frames compare with 255; at 1 or 4 bits the source index is cut to the bits that
        // were packed.
        const uint8_t mask = uint8_t((1u << bits) - 1);
        // Stops at the first mismatch and names its frame and index in why.
        for (size_t k = 0; ok && k < f.Pixels.size(); ++k)
            if (gif->SavedImages[i].RasterBits[k] != (f.Pixels[k] & mask)) {
                why = "frame " + std::to_string(i) + " differs at pixel " + std::to_string(k);
                ok = false;
            }
    }
    DGifCloseFile(gif, &err);
    return ok;
}

// CPU time of the calling thread only, so sleeping or other threads do not inflate a sample.
double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Sorts a copy. An even count averages the middle two, so {1,3,4,9} gives 3.5; an empty list gives
// 0, which the table in main skips.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct TResult {
    std::string Tag;
    double Ours = 0, Giflib = 0;  // median seconds per encode of the whole input
    size_t OursBytes = 0, GiflibBytes = 0, Pixels = 0;
};
// One slot per registered benchmark. All push_backs happen in main before RunSpecifiedBenchmarks,
// so the slot Run writes stays in place.
std::vector<TResult> gResults;

// Even iterations time ours first, odd ones giflib first, so any advantage of going second is
// split evenly. The byte counts kept are from the last encode of each. speed above 1 means ours is
// faster; size below 1 means our output is smaller.
void Run(benchmark::State& state, const TInput* in, int bits, size_t slot) {
    std::vector<double> ours, giflib;
    size_t ob = 0, gb = 0, iteration = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool mine = ((iteration + size_t(turn)) & 1) == 0;
            const double t0 = ThreadSeconds();
            const size_t bytes = mine ? EncodeOurs(*in, bits) : EncodeGiflib(*in, bits);
            const double t = ThreadSeconds() - t0;
            benchmark::DoNotOptimize(bytes);
            (mine ? ours : giflib).push_back(t);
            (mine ? ob : gb) = bytes;
        }
        ++iteration;
    }
    TResult& r = gResults[slot];
    r.Ours = Median(ours);
    r.Giflib = Median(giflib);
    r.OursBytes = ob;
    r.GiflibBytes = gb;
    r.Pixels = in->PixelCount();
    state.counters["ours_MP/s"] = double(r.Pixels) / r.Ours / 1e6;
    state.counters["giflib_MP/s"] = double(r.Pixels) / r.Giflib / 1e6;
    state.counters["speed"] = r.Giflib / r.Ours;
    state.counters["size"] = double(ob) / double(gb);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<TInput> inputs = LoadInputs();
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs: ../shared/corpus/gif/bench is absent\n");
        return 0;
    }
    int iterations = 31;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--iterations=", 13) == 0)
            iterations = std::max(1, std::atoi(argv[i] + 13));
        else
            rest.push_back(argv[i]);
    }
    // Each input is checked at 8 bits and, if it is a 1- or 4-bit input, at its own depth. A
    // combination giflib cannot read back is reported, not registered, and makes the exit status
    // 1.
    bool allDecode = true;
    for (const TInput& in : inputs) {
        std::vector<int> depths = {8};
        if (in.NativeBits == 1 || in.NativeBits == 4) depths.push_back(in.NativeBits);
        for (int bits : depths) {
            std::string tag = in.Name + "/bits:" + std::to_string(bits), why;
            if (!GiflibReadsOurs(in, bits, why)) {
                std::fprintf(stderr, "%s: our output does not decode to the same indices: %s\n", tag.c_str(),
                             why.c_str());
                allDecode = false;
                continue;
            }
            gResults.push_back({tag});
            // &in points into inputs, which is left unchanged from here until main returns.
            benchmark::RegisterBenchmark(("interleaved/" + tag).c_str(), Run, &in, bits, gResults.size() - 1)
                ->Iterations(iterations)
                ->Unit(benchmark::kMillisecond);
        }
    }
    int n = int(rest.size());
    // rest still holds argv[0], because the loop started at 0 and the name never matches, so the
    // benchmark library sees the program name first.
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf(
        "\nmedians of %d interleaved iterations, thread CPU time; giflib decodes our output to the same "
        "indices: %s\n",
        iterations, allDecode ? "yes" : "NO");
    std::printf("%-40s %10s %10s %12s %12s %7s %7s\n", "input", "ours MP/s", "giflib", "ours bytes", "giflib bytes",
                "speed", "size");
    for (const TResult& r : gResults) {
        // Rows whose benchmark did not run, for example when filtered out by benchmark flags, keep
        // zero medians and are left out.
        if (r.Ours <= 0 || r.Giflib <= 0) continue;
        std::printf("%-40s %10.1f %10.1f %12zu %12zu %6.2fx %7.4f\n", r.Tag.c_str(), double(r.Pixels) / r.Ours / 1e6,
                    double(r.Pixels) / r.Giflib / 1e6, r.OursBytes, r.GiflibBytes, r.Giflib / r.Ours,
                    double(r.OursBytes) / double(r.GiflibBytes));
    }
    // Fails when any round-trip check failed, even though the other rows were measured.
    return allDecode ? 0 : 1;
}
