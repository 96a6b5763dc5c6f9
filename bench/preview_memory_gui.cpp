// Memory of the pack preview: the program's main window (offscreen) plays a GIF
// in its preview control, and the peak resident memory of that process is
// compared with the same window idle (the built-in preview playing). The limit
// is 128 MB above idle for any GIF, whatever its header claims. The peer is
// giflib's DGifSlurp composed into an RGBA screen by a straightforward player
// loop, in a process of its own, against a bare process. Every measurement runs
// in a fresh child process (this program started again), so that one file's
// memory never counts for another. Also printed: the longest time the GUI
// thread was busy in one go while playing (the window's responsiveness).
//
// Inputs: hostile files made here (an 8192 x 8192 screen with one 1 x 1 frame,
// the same with 200 frames, one 8192 x 8192 frame, twelve 4096 x 4096 frames
// restored to the previous picture) and, when the shared corpus is present, a
// few real animations.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "animator/GifAnimator.h"
#include "app/uMain.h"
#include "bench/BenchCommon.h"
#include "catalogue/EmoticonsGlobal.h"
#include "gif/GifImage.h"
#include "gif/LzwEncoder.h"
#include "platform/Services.h"
#include "platform/Stream.h"
#include "platform/qt/QtServices.h"

extern char** environ;

namespace {

constexpr double kLimitMb = 128;
std::string gDir;  // temporary folder: program directory and hostile files

// ---- hostile files

void Put16(std::vector<uint8_t>& v, int x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

// A GIF with a global table of 2^bits colours; each frame (left, top, w, h,
// disposal) all of colour 1.
struct TSpec {
    int Left, Top, Width, Height, Disposal;
};
std::vector<uint8_t> MakeGif(int sw, int sh, const std::vector<TSpec>& frames, int bits = 1) {
    std::vector<uint8_t> v = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(v, sw);
    Put16(v, sh);
    v.insert(v.end(), {static_cast<uint8_t>(0x80 | (bits - 1)), 0, 0});
    for (int i = 0; i < (1 << bits); ++i)
        v.insert(v.end(), {static_cast<uint8_t>(i), 0, static_cast<uint8_t>(255 - i)});
    if (frames.size() > 1)
        v.insert(v.end(), {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    std::map<std::pair<int, int>, std::vector<uint8_t>> codes;
    for (const TSpec& f : frames) {
        v.insert(v.end(), {0x21, 0xF9, 4, static_cast<uint8_t>(f.Disposal << 2), 5, 0, 0, 0});
        v.push_back(0x2C);
        Put16(v, f.Left);
        Put16(v, f.Top);
        Put16(v, f.Width);
        Put16(v, f.Height);
        v.push_back(0);
        auto& c = codes[{f.Width, f.Height}];
        if (c.empty()) {
            std::vector<uint8_t> pixels(static_cast<size_t>(f.Width) * f.Height, 1);
            c = vex::LzwEncode(pixels.data(), pixels.size(), std::max(bits, 2));
        }
        v.insert(v.end(), c.begin(), c.end());
    }
    v.push_back(0x3B);
    return v;
}

std::vector<std::pair<std::string, std::string>> Inputs() {  // name, path
    std::vector<std::pair<std::string, std::string>> in;
    auto add = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = gDir + name;
        vex::WriteFileAtomic(path, bytes.data(), bytes.size());
        in.emplace_back(name + " (" + std::to_string(bytes.size()) + " B)", path);
    };
    add("screen8192-one1x1.gif", MakeGif(8192, 8192, {{0, 0, 1, 1, 0}}));
    std::vector<TSpec> dots;
    for (int i = 0; i < 200; ++i) dots.push_back({(i * 37) % 8192, (i * 53) % 8192, 1, 1, 0});
    add("screen8192-200x1x1.gif", MakeGif(8192, 8192, dots));
    add("frame8192x8192.gif", MakeGif(8192, 8192, {{0, 0, 8192, 8192, 0}, {0, 0, 1, 1, 0}}));
    add("frame8192x8192-256colours.gif", MakeGif(8192, 8192, {{0, 0, 8192, 8192, 0}, {0, 0, 1, 1, 0}}, 8));
    std::vector<TSpec> big;
    for (int i = 0; i < 12; ++i) big.push_back({0, 0, 4096, 4096, 3});
    add("twelve4096x4096-disposal3-256colours.gif", MakeGif(4096, 4096, big, 8));
    const std::string corpus = std::string(VEXAMO_SHARED_DIR) + "/corpus/gif/";
    for (const char* f : {"bench/anim-8x800x600.gif", "bench/two-colour-4096x4096.gif",
                          "image-gif/tests/samples/sample_big.gif", "wuffs/muybridge.gif"})
        if (std::ifstream(corpus + f)) in.emplace_back(f, corpus + f);
    return in;
}

// ---- children

// Peak resident memory of this process image in MB (VmHWM). Read by the child
// itself: what a parent learns from wait4 also counts the parent's own pages
// from before the exec.
double PeakMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// The main window plays path (or only its built-in preview when path is
// empty) until it has shown every frame once (at most 40) or 60 s passed.
int RunPreview(int argc, char** argv, const std::string& path, const std::string& out) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    vex::InstallQtServices();
    vex::SetMessageBoxHook([](vex::TMsgKind, const std::string&) {});
    vex::TGlobal global(gDir);
    vex::Global = &global;
    vex::TFrmMain frm;
    frm.show();
    QCoreApplication::processEvents();
    int ticks = 0, wanted = 0;
    if (!path.empty()) {
        frm.ImageGIF->Image()->LoadGifFile(path);
        frm.ImageGIF->SetAnimate(true);
        const int frames = frm.ImageGIF->Image()->FrameCount();
        wanted = frames > 1 ? std::min(frames, 40) : 0;
        frm.ImageGIF->OnFrameChanged = [&ticks](vex::TObject*) { ++ticks; };
    }
    QElapsedTimer clock;
    clock.start();
    qint64 longest = 0;
    // At least a second of playing (a single frame is painted, never ticked).
    while (clock.elapsed() < 1000 || (clock.elapsed() < 60000 && ticks < wanted)) {
        const qint64 t0 = clock.elapsed();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        longest = std::max(longest, clock.elapsed() - t0);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    frm.ImageGIF->SetAnimate(false);
    std::ofstream(out) << PeakMb() << " " << ticks << " " << longest << " " << frm.ImageGIF->BackBuffer().StorageBytes()
                       << "\n";
    return ticks >= wanted ? 0 : 1;
}

// giflib and a plain player loop over an RGBA screen, every frame once.
int RunPeer(const std::string& path, const std::string& out) {
    if (path.empty()) {
        std::ofstream(out) << PeakMb() << " 0 0 0\n";
        return 0;
    }
    std::vector<uint8_t> bytes = vex::ReadFileBytes(path);
    bench::MemReader reader{bytes.data(), bytes.size(), 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&reader, bench::ReadMem, &err);
    if (!gif || DGifSlurp(gif) != GIF_OK) return 1;
    const int sw = gif->SWidth, sh = gif->SHeight;
    std::vector<uint32_t> screen(static_cast<size_t>(sw) * sh, 0), saved;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& f = gif->SavedImages[i];
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &gcb);
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = screen;
        const GifImageDesc& d = f.ImageDesc;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                const int sx = d.Left + x, sy = d.Top + y;
                if (sx < sw && sy < sh && f.RasterBits[static_cast<size_t>(y) * d.Width + x] != gcb.TransparentColor)
                    screen[static_cast<size_t>(sy) * sw + sx] =
                        0xFF000000u | f.RasterBits[static_cast<size_t>(y) * d.Width + x];
            }
        benchmark::DoNotOptimize(screen.data());
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) screen = saved;
    }
    const int frames = gif->ImageCount;
    DGifCloseFile(gif, &err);
    std::ofstream(out) << PeakMb() << " " << frames << " 0 0\n";
    return 0;
}

// ---- the parent

struct TResult {
    double PeakMb = 0;
    long Ticks = 0, LongestMs = 0, BufferBytes = 0;
    bool Ok = false;
};

TResult Spawn(const std::string& mode, const std::string& path) {
    const std::string out = gDir + "result.txt";
    std::remove(out.c_str());
    std::string self = "/proc/self/exe";
    std::vector<std::string> args = {"bench_preview_memory_gui", "--child=" + mode, "--file=" + path, "--out=" + out,
                                     "--dir=" + gDir};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    TResult r;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return r;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return r;
    r.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::ifstream(out) >> r.PeakMb >> r.Ticks >> r.LongestMs >> r.BufferBytes;
    return r;
}

std::map<std::string, TResult>& Results() {
    static std::map<std::string, TResult> results;
    return results;
}

}  // namespace

int main(int argc, char** argv) {
    std::string child, file, out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--child=", 0) == 0) child = a.substr(8);
        if (a.rfind("--file=", 0) == 0) file = a.substr(7);
        if (a.rfind("--out=", 0) == 0) out = a.substr(6);
        if (a.rfind("--dir=", 0) == 0) gDir = a.substr(6);
    }
    if (child == "ours") return RunPreview(1, argv, file, out);
    if (child == "peer") return RunPeer(file, out);

    char tmpl[] = "/tmp/vexamo-bench-memory-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    gDir = std::string(tmpl) + "/";
    const auto inputs = Inputs();
    for (const auto& [name, path] : inputs) {
        for (const char* who : {"ours", "peer"}) {
            const std::string key = std::string(who) + "/" + name;
            const std::string p = path, w = who;
            benchmark::RegisterBenchmark(key.c_str(),
                                         [key, w, p](benchmark::State& state) {
                                             for (auto _ : state) Results()[key] = Spawn(w, p);
                                             state.counters["peak_MB"] = Results()[key].PeakMb;
                                         })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    const TResult idle = Spawn("ours", "");
    const TResult bare = Spawn("peer", "");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf(
        "\npeak resident memory above idle (MB): ours = the main window previewing the file, idle %.1f MB;\n"
        "peer = giflib + player loop, bare process %.1f MB. Limit for ours: %.0f MB.\n",
        idle.PeakMb, bare.PeakMb, kLimitMb);
    std::printf("%-52s %9s %9s %7s %10s %9s  %s\n", "file", "ours MB", "peer MB", "frames", "longest ms", "buffer KB",
                "verdict");
    bool allOk = true;
    for (const auto& [name, path] : inputs) {
        const TResult& o = Results()["ours/" + name];
        const TResult& p = Results()["peer/" + name];
        const double ours = o.PeakMb - idle.PeakMb, peer = p.PeakMb - bare.PeakMb;
        const bool ok = o.Ok && ours <= kLimitMb;
        allOk = allOk && ok;
        std::printf("%-52s %9.1f %9.1f %7ld %10ld %9ld  %s\n", name.c_str(), ours, p.Ok ? peer : 0.0, o.Ticks,
                    o.LongestMs, o.BufferBytes / 1024,
                    ok     ? "ok"
                    : o.Ok ? "OVER"
                           : "did not play");
    }
    std::system(("rm -rf '" + gDir + "'").c_str());
    return allOk ? 0 : 1;
}
