// GIF decoding speed: our codec (load + every frame bitmap) against giflib's
// DGifSlurp on the same bytes, in the same run. Prints megapixels per second per
// decoder and, at the end, the speed ratio ours / giflib per file.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gif/GifImage.h"
#include "platform/Bitmap.h"
#include "platform/Stream.h"

#include "bench/BenchCommon.h"

namespace {

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
    double megapixels = 0;  // sum of frame areas
};

std::vector<Input>& Inputs() {
    static std::vector<Input> inputs;
    return inputs;
}

// Best seconds per iteration seen for (decoder, file).
std::map<std::pair<std::string, std::string>, double>& Best() {
    static std::map<std::pair<std::string, std::string>, double> best;
    return best;
}

void Record(const std::string& who, const std::string& file, double seconds) {
    auto& b = Best()[{who, file}];
    if (b == 0 || seconds < b) b = seconds;
}

using bench::MemReader;
using bench::ReadMem;

double GiflibDecode(const Input& in) {
    MemReader r{in.bytes.data(), in.bytes.size(), 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&r, ReadMem, &err);
    if (!gif) return 0;
    DGifSlurp(gif);
    double mp = 0;
    for (int i = 0; i < gif->ImageCount; ++i)
        mp += static_cast<double>(gif->SavedImages[i].ImageDesc.Width) * gif->SavedImages[i].ImageDesc.Height / 1e6;
    benchmark::DoNotOptimize(gif->SavedImages);
    DGifCloseFile(gif, &err);
    return mp;
}

double OurDecode(const Input& in) {
    vex::TGIFImage image;
    vex::TReadOnlyMemoryStream s(in.bytes.data(), static_cast<int64_t>(in.bytes.size()));
    image.LoadGifStream(s);
    double mp = 0;
    for (int i = 0; i < image.FrameCount(); ++i) {
        vex::TBitmap* b = image.FrameAt(i)->FrameBitmap();
        mp += static_cast<double>(b->Width()) * b->Height() / 1e6;
        benchmark::DoNotOptimize(b->Bits());
    }
    return mp;
}

template <double (*Decode)(const Input&)>
void Run(benchmark::State& state, const char* who, size_t index) {
    const Input& in = Inputs()[index];
    double mp = 0;
    for (auto _ : state) {
        // Thread CPU time: the machine is shared, wall time is noisy.
        timespec t0, t1;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        mp = Decode(in);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        Record(who, in.name, static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
    }
    state.counters["MP/s"] = benchmark::Counter(mp * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string corpus = std::string(VEXAMO_SHARED_DIR) + "/corpus/gif/";
    std::vector<std::string> files;
    if (std::filesystem::exists(corpus + "bench")) {
        for (const auto& e : std::filesystem::directory_iterator(corpus + "bench"))
            if (e.path().extension() == ".gif") files.push_back("bench/" + e.path().filename().string());
        std::sort(files.begin(), files.end());
        files.push_back("wuffs/harvesters.gif");
    } else {
        std::fprintf(stderr, "shared corpus absent: nothing to measure\n");
    }
    for (const std::string& f : files) {
        std::ifstream s(corpus + f, std::ios::binary);
        if (!s) continue;
        Inputs().push_back({f, {std::istreambuf_iterator<char>(s), std::istreambuf_iterator<char>()}, 0});
    }
    for (size_t i = 0; i < Inputs().size(); ++i) {
        const std::string& n = Inputs()[i].name;
        benchmark::RegisterBenchmark(("ours/" + n).c_str(), [i](benchmark::State& s) { Run<OurDecode>(s, "ours", i); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("giflib/" + n).c_str(),
                                     [i](benchmark::State& s) { Run<GiflibDecode>(s, "giflib", i); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-45s %12s %12s %8s\n", "file (best run, CPU time)", "ours MP/s", "giflib MP/s", "ratio");
    for (const Input& in : Inputs()) {
        double ours = Best()[{"ours", in.name}], gl = Best()[{"giflib", in.name}];
        if (ours <= 0 || gl <= 0) continue;
        double mp = OurDecode(in);
        std::printf("%-45s %12.1f %12.1f %7.2fx\n", in.name.c_str(), mp / ours, mp / gl, gl / ours);
    }
    return 0;
}
