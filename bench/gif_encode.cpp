// LZW encoding speed and output size: the writer's EncodePixels against giflib's
// EGifPutLine on the same frames (decoded from ../shared/corpus/gif/bench with
// giflib), as 8-bit bitmaps (code size 8) and, for 1- and 4-bit frames, at their
// own depth.
// Prints megapixels per second (fastest repetition), output bytes and the ratios
// ours/giflib. Suggested: --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

void MakeArea(TFrame& f, int bits)
{
    const size_t stride = ((size_t(f.Width) * size_t(bits) + 31) / 32) * 4;
    std::vector<uint8_t>& area = f.Area[bits];
    area.assign(stride * size_t(f.Height), 0);
    for (int y = 0; y < f.Height; ++y) {
        uint8_t* row = area.data() + size_t(f.Height - 1 - y) * stride;
        const uint8_t* src = f.Pixels.data() + size_t(y) * size_t(f.Width);
        for (int x = 0; x < f.Width; ++x) {
            if (bits == 8) row[x] = src[x];
            else if (bits == 4) row[x / 2] |= uint8_t((src[x] & 15) << (x % 2 ? 0 : 4));
            else row[x / 8] |= uint8_t((src[x] & 1) << (7 - x % 8));
        }
    }
    std::vector<uint8_t>& info = f.Info[bits];
    info.assign(40, 0);
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) info[at + size_t(i)] = uint8_t(v >> (8 * i)); };
    put32(0, 40);
    put32(4, uint32_t(f.Width));
    put32(8, uint32_t(f.Height));
    info[12] = 1;
    info[14] = uint8_t(bits);
}

struct TInput {
    std::string Name;
    int NativeBits = 8;
    std::vector<TFrame> Frames;
    size_t PixelCount() const
    {
        size_t n = 0;
        for (const auto& f : Frames) n += f.Pixels.size();
        return n;
    }
};

using bench::MemReader;
using bench::ReadMem;

int WriteMem(GifFileType* gif, const GifByteType* buf, int len)
{
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), buf, buf + len);
    return len;
}

std::vector<TInput> LoadInputs()
{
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
            in.NativeBits = 1;
            while ((1 << in.NativeBits) < colours) ++in.NativeBits;
            for (int i = 0; i < gif->ImageCount; ++i) {
                const SavedImage& si = gif->SavedImages[i];
                TFrame f;
                f.Width = si.ImageDesc.Width;
                f.Height = si.ImageDesc.Height;
                f.Pixels.assign(si.RasterBits, si.RasterBits + size_t(f.Width) * size_t(f.Height));
                MakeArea(f, 8);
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
constexpr size_t kDescriptorBytes = 10;

size_t EncodeOurs(const TInput& in, int bits)
{
    size_t total = kHeaderBytes + (size_t(3) << bits) + 1;
    for (const TFrame& f : in.Frames) {
        // The writer's own path for a bitmap frame.
        vex::TMemoryStream out;
        vex::EncodePixels(out, f.Info.at(bits).data(), f.Area.at(bits).data(), nullptr);
        total += kDescriptorBytes + size_t(out.Size());
    }
    return total;
}

size_t EncodeGiflib(const TInput& in, int bits)
{
    std::vector<uint8_t> out;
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

struct TResult {
    double Seconds = 0;  // per iteration
    size_t Bytes = 0;
    size_t Pixels = 0;
};
std::map<std::string, TResult> gResults;

void Run(benchmark::State& state, const TInput* in, int bits, bool ours, const std::string& key)
{
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = ours ? EncodeOurs(*in, bits) : EncodeGiflib(*in, bits);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in->PixelCount()));
    state.counters["bytes"] = double(bytes);
    gResults[key].Bytes = bytes;
    gResults[key].Pixels = in->PixelCount();
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<TInput> inputs = LoadInputs();
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs: ../shared/corpus/gif/bench is absent\n");
        return 0;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const TInput& in : inputs) {
        std::vector<int> depths = {8};
        if (in.NativeBits == 1 || in.NativeBits == 4) depths.push_back(in.NativeBits);
        for (int bits : depths) {
            std::string tag = in.Name + "/bits:" + std::to_string(bits);
            std::string a = "ours/" + tag, b = "giflib/" + tag;
            benchmark::RegisterBenchmark(a.c_str(), Run, &in, bits, true, a)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(b.c_str(), Run, &in, bits, false, b)->Unit(benchmark::kMillisecond);
            pairs.emplace_back(a, b);
        }
    }
    benchmark::Initialize(&argc, argv);
    bench::TBestRunReporter reporter([](const std::string& n) -> double& { return gResults[n].Seconds; });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-44s %10s %10s %12s %12s %7s %7s\n", "input", "ours MP/s", "giflib", "ours bytes",
                "giflib bytes", "speed", "size");
    for (const auto& [a, b] : pairs) {
        const TResult& ra = gResults[a];
        const TResult& rb = gResults[b];
        if (ra.Seconds <= 0 || rb.Seconds <= 0) continue;
        double mpa = double(ra.Pixels) / ra.Seconds / 1e6, mpb = double(rb.Pixels) / rb.Seconds / 1e6;
        std::printf("%-44s %10.1f %10.1f %12zu %12zu %6.2fx %6.4f\n", a.substr(5).c_str(), mpa, mpb, ra.Bytes,
                    rb.Bytes, mpa / mpb, double(ra.Bytes) / double(rb.Bytes));
    }
    return 0;
}
