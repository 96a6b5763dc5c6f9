// Colour reduction of a 1920 x 1080 true-colour picture to 256 colours: our
// histogram method (and grayscale) against giflib's median-cut GifQuantizeBuffer
// on the same pixels. Inputs: the photo of ../shared/corpus/gif/bench as 24-bit
// pixels ("256c", 256 distinct colours), and the same photo with a small
// position-dependent offset on every channel ("noisy", far more than 2049
// colours, so the histogram needs several counting passes).
// Prints megapixels per second (fastest repetition), the counting passes and the
// speed ratio. Suggested: --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "graphics/ColorReduction.h"
#include "platform/Bitmap.h"
#include "platform/Stream.h"

#include "bench/BenchCommon.h"

namespace {

// One picture held twice, filled in the same pixel order from the same colours: as a 32-bit bitmap
// for our reduction and as three byte planes for giflib, so both methods see identical pixels.
struct TInput {
    std::string Name;
    std::unique_ptr<vex::TBitmap> Bitmap;  // 32-bit
    std::vector<uint8_t> R, G, B;          // planes for giflib
    int Width = 0, Height = 0;
};

using bench::MemReader;
using bench::ReadMem;

// Returns an empty list when the corpus file is absent or giflib cannot open or read it; main then
// prints a note and exits with 0. Only the first frame of the file is used.
std::vector<TInput> LoadInputs() {
    std::vector<TInput> inputs;
    std::string path = std::string(VEXAMO_SHARED_DIR) + "/corpus/gif/bench/photo-1920x1080-256c.gif";
    if (!std::filesystem::exists(path)) return inputs;
    std::vector<uint8_t> bytes = vex::ReadFileBytes(path);
    MemReader reader{bytes.data(), bytes.size(), 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&reader, ReadMem, &err);
    if (!gif || DGifSlurp(gif) != GIF_OK) return inputs;
    const SavedImage& si = gif->SavedImages[0];
    // A frame's own colour table takes precedence over the screen's global one.
    const ColorMapObject* map = si.ImageDesc.ColorMap ? si.ImageDesc.ColorMap : gif->SColorMap;
    const int w = si.ImageDesc.Width, h = si.ImageDesc.Height;
    // Both variants come from the same decoded frame: variant 0 keeps its colours, variant 1 adds
    // the offset below.
    for (int variant = 0; variant < 2; ++variant) {
        TInput in;
        in.Name = variant == 0 ? "photo-256c" : "photo-noisy";
        in.Width = w;
        in.Height = h;
        in.Bitmap = std::make_unique<vex::TBitmap>(w, h, vex::pf32bit);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(in.Bitmap->ScanLine(y));
            for (int x = 0; x < w; ++x) {
                const GifColorType c = map->Colors[si.RasterBits[size_t(y) * size_t(w) + size_t(x)]];
                // The offset runs from -4 to +4 and is the same on all three channels. For
                // example, x = 1, y = 0 gives 7 % 9 - 4 = 3, and x = 0, y = 1 gives 13 % 9 - 4 =
                // 0. The clamp keeps channels near 0 or 255 from wrapping.
                int d = variant == 0 ? 0 : (x * 7 + y * 13) % 9 - 4;
                auto ch = [d](int v) { return uint8_t(std::clamp(v + d, 0, 255)); };
                uint8_t r = ch(c.Red), g = ch(c.Green), b = ch(c.Blue);
                row[x] = vex::ColorToPixel(vex::RGBColor(r, g, b));
                in.R.push_back(r);
                in.G.push_back(g);
                in.B.push_back(b);
            }
        }
        inputs.push_back(std::move(in));
    }
    DGifCloseFile(gif, &err);
    return inputs;
}

// gSeconds is filled by the reporter, keyed by benchmark name; gPasses is filled by Ours for the
// histogram runs only.
std::map<std::string, double> gSeconds;
std::map<std::string, int> gPasses;

// key is the benchmark's own name, so the counting passes can be matched to its row in the final
// table.
void Ours(benchmark::State& state, const TInput* in, uint8_t method, std::string key) {
    for (auto _ : state) {
        auto s = vex::ReduceBitmapToStream(*in->Bitmap, vex::pf8bit, method);
        benchmark::DoNotOptimize(s->Data().data());
    }
    // Items are pixels, so Google Benchmark's items-per-second column reads directly as pixels per
    // second.
    state.SetItemsProcessed(int64_t(state.iterations()) * in->Width * in->Height);
    // The statistics come from the last reduction of the loop, and only the histogram method
    // records them.
    if (method == vex::rmHistogram) {
        gPasses[key] = vex::LastHistogramStats().CountingPasses;
        state.counters["passes"] = vex::LastHistogramStats().CountingPasses;
        state.counters["colours"] = vex::LastHistogramStats().DistinctColors;
    }
}

// The output buffer and the colour map are allocated once, outside the timed loop.
void Giflib(benchmark::State& state, const TInput* in) {
    std::vector<GifByteType> out(in->R.size());
    std::vector<GifColorType> map(256);
    for (auto _ : state) {
        // The colour count is passed in and out through this pointer, so it is reset to 256 before
        // every call.
        int size = 256;
        // giflib's parameters are non-const pointers, hence the casts on the planes.
        GifQuantizeBuffer(unsigned(in->Width), unsigned(in->Height), &size, const_cast<uint8_t*>(in->R.data()),
                          const_cast<uint8_t*>(in->G.data()), const_cast<uint8_t*>(in->B.data()), out.data(),
                          map.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * in->Width * in->Height);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<TInput> inputs = LoadInputs();
    if (inputs.empty()) {
        std::fprintf(stderr, "no input: ../shared/corpus/gif/bench is absent\n");
        return 0;
    }
    // &in points into inputs, which is not resized afterwards, so the pointer stays valid while
    // the benchmarks run.
    for (const TInput& in : inputs) {
        std::string h = "histogram/" + in.Name, g = "grayscale/" + in.Name, q = "giflib-quantize/" + in.Name;
        benchmark::RegisterBenchmark(h.c_str(), Ours, &in, uint8_t(vex::rmHistogram), h)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(g.c_str(), Ours, &in, uint8_t(vex::rmGrayScale), g)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(q.c_str(), Giflib, &in)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    // The reporter writes a time for each benchmark name into gSeconds through this callback.
    bench::TBestRunReporter reporter([](const std::string& n) -> double& { return gSeconds[n]; });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-14s %14s %14s %14s %8s %16s\n", "input", "histogram MP/s", "grayscale MP/s", "giflib MP/s",
                "passes", "histogram/giflib");
    for (const TInput& in : inputs) {
        // For 1920 x 1080 this is 2.0736 megapixels, so the MP/s figures are px divided by
        // seconds.
        double px = double(in.Width) * in.Height / 1e6;
        double h = gSeconds["histogram/" + in.Name], g = gSeconds["grayscale/" + in.Name],
               q = gSeconds["giflib-quantize/" + in.Name];
        // A row is skipped when any of its three benchmarks left no time (for example, filtered
        // out), which avoids a division by zero.
        if (h <= 0 || g <= 0 || q <= 0) continue;
        // The last column is giflib time over histogram time: h = 0.01 s and q = 0.04 s print
        // 4.00x, so values above 1 mean the histogram method is faster.
        std::printf("%-14s %14.1f %14.1f %14.1f %8d %15.2fx\n", in.Name.c_str(), px / h, px / g, px / q,
                    gPasses["histogram/" + in.Name], q / h);
    }
    return 0;
}
