// GIF decoding speed: our codec (load + every frame bitmap, each frame in its own
// bitmap) against giflib's DGifSlurp (every frame in its own raster) on the same
// bytes, in the same process. Within every iteration each file is decoded by both,
// one right after the other (which goes first alternates), and the thread's CPU
// time of each decode is kept; the figures are the medians over the iterations.
//
// Rows: the bench files, wuffs/harvesters, wuffs/muybridge (15 small frames), the
// 380-frame wuffs/gifplayer-muybridge, and three classes over the whole corpus:
// every file both decoders read without error (aggregate: summed pixels over the
// summed median times, and the geometric mean of the per-file ratios), and the
// files of that set under 0.05 megapixels.
//
//   bench_gif_decode [--iterations=31] [google benchmark flags]
//   bench_gif_decode --files=N ...   also list the N files of each class row that
//       take us the longest (where the row's time goes)
//   bench_gif_decode --once=ours|giflib --row=<row>   decode each file of the row
//       once (for callgrind: bench/gif_decode_ipp.sh counts instructions per pixel)
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gif/GifImage.h"
#include "platform/Bitmap.h"
#include "platform/Stream.h"

#include "bench/BenchCommon.h"

namespace {

struct Input {
    std::string Name;
    std::vector<uint8_t> Bytes;
    double Megapixels = 0;  // sum of the frame areas
    int Repeats = 1;        // decodes per timed sample, so that a sample lasts ~1 ms
};

struct Row {
    std::string Label;
    std::vector<size_t> Files;  // indices into Inputs()
    bool GeoMean = false;       // also report the geometric mean of per-file ratios
};

std::vector<Input>& Inputs() {
    static std::vector<Input> inputs;
    return inputs;
}
std::vector<Row>& Rows() {
    static std::vector<Row> rows;
    return rows;
}

using bench::MemReader;
using bench::ReadMem;

// Both return the megapixels decoded (0 when the decoder refused the file). The
// names are fixed so that callgrind can count just these calls.
extern "C" __attribute__((noinline)) double vexamo_bench_decode_giflib(const Input& in) {
    MemReader r{in.Bytes.data(), in.Bytes.size(), 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&r, ReadMem, &err);
    if (!gif) return 0;
    double mp = 0;
    if (DGifSlurp(gif) == GIF_OK)
        for (int i = 0; i < gif->ImageCount; ++i)
            mp += static_cast<double>(gif->SavedImages[i].ImageDesc.Width) * gif->SavedImages[i].ImageDesc.Height / 1e6;
    benchmark::DoNotOptimize(gif->SavedImages);
    DGifCloseFile(gif, &err);
    return mp;
}

extern "C" __attribute__((noinline)) double vexamo_bench_decode_ours(const Input& in) {
    double mp = 0;
    try {
        vex::TGIFImage image;
        vex::TReadOnlyMemoryStream s(in.Bytes.data(), static_cast<int64_t>(in.Bytes.size()));
        image.LoadGifStream(s);
        for (int i = 0; i < image.FrameCount(); ++i) {
            vex::TBitmap* b = image.FrameAt(i)->FrameBitmap();
            mp += static_cast<double>(b->Width()) * b->Height() / 1e6;
            benchmark::DoNotOptimize(b->Bits());
        }
    } catch (const std::exception&) {
        return 0;
    }
    return mp;
}

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Seconds per decode of every file of a row, per iteration, for both decoders.
struct Samples {
    std::vector<std::vector<double>> Ours, Giflib;  // [file in row][iteration]
};

struct RowResult {
    double OursMPs = 0, GiflibMPs = 0, GeoMean = 0;
    std::vector<double> OursSeconds, GiflibSeconds;  // per file of the row, medians
};
std::vector<RowResult>& Results() {
    static std::vector<RowResult> results;
    return results;
}

RowResult Summarise(const Row& row, const Samples& s) {
    RowResult r;
    double mp = 0, ours = 0, gl = 0, logSum = 0;
    for (size_t k = 0; k < row.Files.size(); ++k) {
        double mo = Median(s.Ours[k]), mg = Median(s.Giflib[k]);
        r.OursSeconds.push_back(mo);
        r.GiflibSeconds.push_back(mg);
        mp += Inputs()[row.Files[k]].Megapixels;
        ours += mo;
        gl += mg;
        logSum += std::log(mg / mo);
    }
    r.OursMPs = mp / ours;
    r.GiflibMPs = mp / gl;
    r.GeoMean = std::exp(logSum / static_cast<double>(row.Files.size()));
    return r;
}

void RunRow(benchmark::State& state, size_t rowIndex) {
    const Row& row = Rows()[rowIndex];
    Samples s;
    s.Ours.resize(row.Files.size());
    s.Giflib.resize(row.Files.size());
    size_t iteration = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < row.Files.size(); ++k) {
            const Input& in = Inputs()[row.Files[k]];
            for (int turn = 0; turn < 2; ++turn) {
                const bool ours = ((iteration + k + turn) & 1) == 0;
                double t0 = ThreadSeconds();
                for (int r = 0; r < in.Repeats; ++r)
                    benchmark::DoNotOptimize(ours ? vexamo_bench_decode_ours(in) : vexamo_bench_decode_giflib(in));
                double t = (ThreadSeconds() - t0) / in.Repeats;
                (ours ? s.Ours : s.Giflib)[k].push_back(t);
            }
        }
        ++iteration;
    }
    RowResult r = Summarise(row, s);
    Results()[rowIndex] = r;
    state.counters["ours_MP/s"] = r.OursMPs;
    state.counters["giflib_MP/s"] = r.GiflibMPs;
    state.counters["ratio"] = r.OursMPs / r.GiflibMPs;
}

// One decode of each file of the row with the chosen decoder; callgrind counts
// the instructions of this call alone (--toggle-collect=vexamo_bench_once).
extern "C" __attribute__((noinline)) double vexamo_bench_once(const Row& row, bool giflib) {
    double mp = 0;
    for (size_t i : row.Files)
        mp += giflib ? vexamo_bench_decode_giflib(Inputs()[i]) : vexamo_bench_decode_ours(Inputs()[i]);
    return mp;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream s(path, std::ios::binary);
    if (!s) return false;
    bytes.assign(std::istreambuf_iterator<char>(s), std::istreambuf_iterator<char>());
    return true;
}

size_t Find(const std::string& name) {
    for (size_t i = 0; i < Inputs().size(); ++i)
        if (Inputs()[i].Name == name) return i;
    return SIZE_MAX;
}

// only: a single file to load (its own row), or empty for every row.
void BuildRows(const std::string& corpus, const std::string& only, bool calibrate) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(corpus))
        if (e.is_regular_file() && e.path().extension() == ".gif")
            files.push_back(std::filesystem::relative(e.path(), corpus).string());
    if (!only.empty()) files.assign(1, only);
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
        Input in;
        in.Name = f;
        if (!ReadFile(corpus + f, in.Bytes)) continue;
        // Only files both decoders read completely, with the same pixel count.
        double gl = vexamo_bench_decode_giflib(in), ours = vexamo_bench_decode_ours(in);
        if (gl <= 0 || std::fabs(gl - ours) > 1e-9) continue;
        in.Megapixels = ours;
        if (!calibrate) {
            Inputs().push_back(std::move(in));
            continue;
        }
        double t0 = ThreadSeconds();
        vexamo_bench_decode_giflib(in);
        double t = ThreadSeconds() - t0;
        in.Repeats = std::clamp(static_cast<int>(1e-3 / std::max(t, 1e-7)), 1, 1000);
        Inputs().push_back(std::move(in));
    }
    for (const char* name :
         {"bench/anim-8x800x600.gif", "bench/photo-1920x1080-256c.gif", "bench/two-colour-4096x4096.gif",
          "wuffs/harvesters.gif", "wuffs/muybridge.gif", "wuffs/gifplayer-muybridge.gif"}) {
        size_t i = Find(name);
        if (i != SIZE_MAX) Rows().push_back({name, {i}, false});
    }
    // A file asked for by name is a row of its own.
    if (const size_t i = only.empty() ? SIZE_MAX : Find(only); i != SIZE_MAX && Rows().empty())
        Rows().push_back({only, {i}, false});
    Row all{"whole corpus, files all decoders read", {}, true};
    Row small{"files under 0.05 megapixels", {}, true};
    for (size_t i = 0; i < Inputs().size(); ++i) {
        all.Files.push_back(i);
        if (Inputs()[i].Megapixels < 0.05) small.Files.push_back(i);
    }
    if (!all.Files.empty()) Rows().push_back(all);
    if (!small.Files.empty()) Rows().push_back(small);
    Results().resize(Rows().size());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string corpus = std::string(VEXAMO_SHARED_DIR) + "/corpus/gif/";
    if (!std::filesystem::exists(corpus)) {
        std::fprintf(stderr, "shared corpus absent: nothing to measure\n");
        return 0;
    }
    int iterations = 31;
    size_t listFiles = 0;
    std::string once, rowName;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--iterations=", 0) == 0)
            iterations = std::max(1, std::atoi(a.c_str() + 13));
        else if (a.rfind("--files=", 0) == 0)
            listFiles = static_cast<size_t>(std::max(0, std::atoi(a.c_str() + 8)));
        else if (a.rfind("--once=", 0) == 0)
            once = a.substr(7);
        else if (a.rfind("--row=", 0) == 0)
            rowName = a.substr(6);
        else
            rest.push_back(argv[i]);
    }
    // A callgrind run of one file's row loads just that file.
    const bool oneFile = !once.empty() && rowName.size() > 4 && rowName.compare(rowName.size() - 4, 4, ".gif") == 0;
    BuildRows(corpus, oneFile ? rowName : std::string(), once.empty());

    if (!once.empty()) {
        // One decode of each file of the row, nothing else inside the counted calls.
        for (const Row& row : Rows()) {
            if (row.Label != rowName) continue;
            std::printf("megapixels %.6f\n", vexamo_bench_once(row, once == "giflib"));
            return 0;
        }
        std::fprintf(stderr, "no row %s\n", rowName.c_str());
        return 1;
    }

    for (size_t i = 0; i < Rows().size(); ++i)
        benchmark::RegisterBenchmark(("interleaved/" + Rows()[i].Label).c_str(),
                                     [i](benchmark::State& s) { RunRow(s, i); })
            ->Iterations(iterations)
            ->Unit(benchmark::kMillisecond);
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nmedians of %d interleaved iterations, thread CPU time, megapixels per second\n", iterations);
    std::printf("%-42s %6s %10s %10s %8s %8s\n", "row", "files", "ours", "giflib", "ratio", "geomean");
    for (size_t i = 0; i < Rows().size(); ++i) {
        const RowResult& r = Results()[i];
        if (r.OursMPs <= 0) continue;
        std::printf("%-42s %6zu %10.1f %10.1f %7.2fx", Rows()[i].Label.c_str(), Rows()[i].Files.size(), r.OursMPs,
                    r.GiflibMPs, r.OursMPs / r.GiflibMPs);
        if (Rows()[i].GeoMean) std::printf(" %7.2fx", r.GeoMean);
        std::printf("\n");
    }
    for (size_t i = 0; i < Rows().size() && listFiles > 0; ++i) {
        const Row& row = Rows()[i];
        const RowResult& r = Results()[i];
        if (!row.GeoMean || r.OursSeconds.empty()) continue;
        double total = 0;
        for (double t : r.OursSeconds) total += t;
        std::vector<size_t> order(row.Files.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return r.OursSeconds[a] > r.OursSeconds[b]; });
        std::printf("\n%s: the files that take us longest\n%-60s %9s %9s %8s %7s\n", row.Label.c_str(), "file",
                    "ours ms", "giflib ms", "ratio", "share");
        for (size_t j = 0; j < std::min(listFiles, order.size()); ++j) {
            const size_t k = order[j];
            std::printf("%-60s %9.3f %9.3f %7.2fx %6.1f%%\n", Inputs()[row.Files[k]].Name.c_str(),
                        r.OursSeconds[k] * 1e3, r.GiflibSeconds[k] * 1e3, r.GiflibSeconds[k] / r.OursSeconds[k],
                        100 * r.OursSeconds[k] / total);
        }
    }
    return 0;
}
