// Playing speed of the preview control's composition: every frame composed in
// playing order (wrapping to frame 0, as the control loops), frame bitmaps
// already decoded, as they are after the first loop. The peer is giflib's
// DGifSlurp output composed into an RGBA screen by a straightforward player
// loop (disposal 0-3, transparent index; the reference composer the
// composition tests check against), in the same run on the same files.
// Prints milliseconds per frame for both, the ratio, and the memory the frame
// bitmaps keep per pixel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compose/FrameComposer.h"
#include "compose/tests/reference/GiflibComposer.h"
#include "gif/GifImage.h"
#include "platform/Bitmap.h"
#include "platform/Stream.h"

namespace {

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<Input>& Inputs() {
    static std::vector<Input> inputs;
    return inputs;
}

// Best CPU seconds per frame seen for (player, file).
std::map<std::pair<std::string, std::string>, double>& Best() {
    static std::map<std::pair<std::string, std::string>, double> best;
    return best;
}

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// ---- ours

struct Ours {
    vex::TGIFImage image;
    std::unique_ptr<vex::TFrameComposer> composer;
    explicit Ours(const Input& in) {
        vex::TReadOnlyMemoryStream s(in.bytes.data(), static_cast<int64_t>(in.bytes.size()));
        image.LoadGifStream(s);
        composer = std::make_unique<vex::TFrameComposer>(&image);
        Loop();  // decodes every frame bitmap once
    }
    int Loop() {
        for (int i = 0; i < image.FrameCount(); ++i) {
            vex::TColor key = vex::clNone;
            benchmark::DoNotOptimize(composer->ComposeFrame(i, key)->Bits());
        }
        return image.FrameCount();
    }
};

// ---- giflib and a plain player loop

struct Peer {
    vex::test::TGiflibComposer reference;
    explicit Peer(const Input& in) : reference(in.bytes) {}
    int Loop() {
        reference.Rewind();
        for (int i = 0; i < reference.FrameCount(); ++i) benchmark::DoNotOptimize(reference.Next().data());
        return reference.FrameCount();
    }
};

template <typename Player>
void Run(benchmark::State& state, const char* who, size_t index) {
    const Input& in = Inputs()[index];
    Player player(in);
    int frames = 0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        frames = player.Loop();
        const double perFrame = (ThreadSeconds() - t0) / std::max(frames, 1);
        auto& best = Best()[{who, in.name}];
        if (best == 0 || perFrame < best) best = perFrame;
    }
    state.counters["frames"] = frames;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string corpus = std::string(VEXAMO_SHARED_DIR) + "/corpus/gif/";
    for (const char* f : {"bench/anim-8x800x600.gif", "image-gif/tests/samples/sample_big.gif",
                          "wuffs/animated-red-blue.gif", "wuffs/muybridge.gif"}) {
        std::ifstream s(corpus + f, std::ios::binary);
        if (!s) {
            std::fprintf(stderr, "missing %s (shared corpus absent?)\n", f);
            continue;
        }
        Inputs().push_back({f, {std::istreambuf_iterator<char>(s), std::istreambuf_iterator<char>()}});
    }
    for (size_t i = 0; i < Inputs().size(); ++i) {
        const std::string& n = Inputs()[i].name;
        benchmark::RegisterBenchmark(("ours/" + n).c_str(), [i](benchmark::State& s) {
            Run<Ours>(s, "ours", i);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("giflib+loop/" + n).c_str(), [i](benchmark::State& s) {
            Run<Peer>(s, "peer", i);
        })->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-42s %7s %10s %10s %7s %9s %9s\n", "file (best loop, CPU time)", "frames", "ours ms/f", "peer ms/f",
                "ratio", "bmp B/px", "comp B/px");
    for (const Input& in : Inputs()) {
        const double ours = Best()[{"ours", in.name}], peer = Best()[{"peer", in.name}];
        Ours o(in);
        // Memory the decoded frames keep, per pixel of frame area.
        double bytes = 0, pixels = 0;
        for (int i = 0; i < o.image.FrameCount(); ++i) {
            vex::TBitmap* b = o.image.FrameAt(i)->FrameBitmap();
            bytes += static_cast<double>(b->StorageBytes());
            pixels += static_cast<double>(b->Width()) * b->Height();
        }
        const vex::TBitmap* comp = o.composer->CacheBitmap();
        const double compPerPixel = comp ? static_cast<double>(comp->Height()) * comp->Stride() /
                                               (static_cast<double>(comp->Width()) * comp->Height())
                                         : 0;
        std::printf("%-42s %7d %10.3f %10.3f %6.2fx %9.3f %9.1f\n", in.name.c_str(), o.image.FrameCount(), ours * 1e3,
                    peer * 1e3, ours > 0 ? peer / ours : 0.0, pixels > 0 ? bytes / pixels : 0.0, compPerPixel);
    }
    std::printf(
        "ratio = peer time / our time (above 1: ours is faster). bmp B/px: bytes the cached frame\n"
        "bitmaps keep per frame pixel; comp B/px: the one retained composition bitmap (32-bit).\n");
    return 0;
}
