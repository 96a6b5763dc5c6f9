// The catalogue update against curl on loopback: a static server (nginx in its
// own temporary configuration, or Python's http.server when nginx is absent)
// serves a count file listing 1,000 small preview images and a catalogue.
// "Update" clicks Upgrade on a main window whose image folder is empty;
// "SignedUpdate" does the same with "UpdateKey" set, so that it first fetches
// the tree's signed manifest and checks every file against it; "Curl" fetches
// the same 1,002 URLs one after another with one curl process. Prints the
// median seconds of each, the ratio update / curl and the cost of the check
// (signed / unsigned) at the end.
//
//   bench_update_gui [--images=1000] [--runs=5] [--benchmark_repetitions=...]
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/uMain.h"
#include "catalogue/EmoticonsGlobal.h"
#include "platform/Services.h"
#include "platform/qt/QtServices.h"
#include "trust/Manifest.h"
#include "trust/tests/TestSigner.h"

// Passed to posix_spawnp so the server inherits this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Overridden by --images=, never below 1; it sets both the files served and the CurrentWinks total
// a successful update must reach.
int gImages = 1000;
int gRuns = 5;
// Each timed iteration appends one duration here; main prints their medians.
std::vector<double> gUpdateSeconds, gSignedSeconds, gCurlSeconds;

// Creates missing parent folders first; binary mode so the image bytes, including the zeros, are
// written as given.
void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Binding to port 0 lets the kernel choose a free loopback port, which getsockname reads back. The
// socket is then closed so the server can bind that number itself.
int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// connect succeeds only once something is listening on the port; this is used to wait for the
// server to come up.
bool PortOpen(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// stdin comes from /dev/null, and stdout and stderr both go to the truncated log file.
// posix_spawnp searches PATH, so a bare "python3" resolves. Returns -1 if the spawn fails.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// The update server's tree, the server process and a program folder.
class TSetup {
public:
    // The steps run in order: build the served tree and its signed manifest, start a server on the
    // chosen port, wait for it, then create both program folders and the curl configuration, which
    // needs the finished URL list.
    TSetup() {
        char tmpl[] = "/tmp/vexamo-bench-update-XXXXXX";
        FDir = mkdtemp(tmpl);
        FPort = FreeLoopbackPort();
        const std::string base = "http://127.0.0.1:" + std::to_string(FPort);
        // Small image files of 206 to 305 bytes (the update does not decode them).
        const std::string gif = "GIF89a";
        // The count file is the image count on the first line, then one absolute URL per line,
        // with CRLF line endings.
        std::string count = std::to_string(gImages) + "\r\n";
        for (int i = 0; i < gImages; ++i) {
            const std::string name = "/download/pic/e" + std::to_string(i) + ".gif";
            // Each file is 6 header bytes plus 200 + i % 100 zeros; for example, i = 150 gives 256
            // bytes.
            WriteFile(Root() / name.substr(1), gif + std::string(200 + i % 100, '\0'));
            count += base + name + "\r\n";
            FUrls.push_back(base + name);
        }
        WriteFile(Root() / "download/Emoticonscount.txt", count);
        WriteFile(Root() / "download/nmpEmoticonsList.dat",
                  "<?xml version=\"1.0\"?>\n<EmoticonsList>\n  <Pack EmoticonName=\"All\" EmoticonsCount=\"" +
                      std::to_string(gImages) + "\" LocalPath=\"e0.gif\" DownloadUrl=\"" + base +
                      "/p.zip\"/>\n</EmoticonsList>\n");
        // The manifest of the download folder, signed by a key made for this run.
        std::string manifest;
        // Each manifest line is the SHA-256 in hex, two spaces, then the path relative to
        // download/. The manifest and its signature file are not listed in it.
        for (const char* top : {"Emoticonscount.txt", "nmpEmoticonsList.dat"})
            manifest += vex::Sha256Hex(vex::Sha256OfFile((Root() / "download" / top).string())) + "  " + top + "\n";
        for (int i = 0; i < gImages; ++i) {
            const std::string name = "pic/e" + std::to_string(i) + ".gif";
            manifest += vex::Sha256Hex(vex::Sha256OfFile((Root() / "download" / name).string())) + "  " + name + "\n";
        }
        // A fresh key per run; its public half goes only into the signed program's Config.ini, so
        // only SignedUpdate checks the signature.
        const vex::test::TTestKey key = vex::test::TTestKey::Make();
        WriteFile(Root() / "download/Emoticons.sha256", manifest);
        WriteFile(Root() / "download/Emoticons.sha256.minisig", vex::test::SignMinisign(key, manifest));
        // Final order: count file first, then the images, then the catalogue; with the default
        // 1,000 images that is 1,002 URLs.
        FUrls.insert(FUrls.begin(), base + "/download/Emoticonscount.txt");
        FUrls.push_back(base + "/download/nmpEmoticonsList.dat");

        // "daemon off" and "master_process off" keep nginx as the spawned process itself, so FPid
        // is the server the destructor stops. All temp paths point under FDir, so no system
        // folders are needed.
        if (fs::exists("/usr/sbin/nginx")) {
            fs::create_directories(FDir / "nginx-temp");
            std::ofstream(FDir / "nginx.conf")
                << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << (FDir / "nginx.pid").string()
                << ";\nerror_log " << (FDir / "error.log").string()
                << ";\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n"
                << "  client_body_temp_path " << (FDir / "nginx-temp").string() << ";\n"
                << "  proxy_temp_path " << (FDir / "nginx-temp").string() << ";\n"
                << "  fastcgi_temp_path " << (FDir / "nginx-temp").string() << ";\n"
                << "  uwsgi_temp_path " << (FDir / "nginx-temp").string() << ";\n"
                << "  scgi_temp_path " << (FDir / "nginx-temp").string() << ";\n"
                << "  server { listen 127.0.0.1:" << FPort << "; root " << Root().string() << "; }\n}\n";
            FServer = "nginx";
            FPid = Spawn({"/usr/sbin/nginx", "-p", FDir.string(), "-c", (FDir / "nginx.conf").string()},
                         (FDir / "server.log").string());
        } else {
            FServer = "python3 http.server";
            FPid = Spawn({"python3", "-m", "http.server", std::to_string(FPort), "--bind", "127.0.0.1", "--directory",
                          Root().string()},
                         (FDir / "server.log").string());
        }
        // Waits at most 500 x 10 ms = 5 s; main checks Ready() afterwards and stops if the port is
        // still closed.
        for (int i = 0; i < 500 && !PortOpen(FPort); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

        // The program folder: an empty catalogue, so that every run fetches everything.
        fs::create_directories(Program() / "image");
        WriteFile(Program() / "EmoticonsList.dat", "<EmoticonsList/>\n");
        WriteFile(Program() / "Config.ini", "[Config]\nUpdateServer=" + base + "\n");
        fs::create_directories(SignedProgram() / "image");
        WriteFile(SignedProgram() / "EmoticonsList.dat", "<EmoticonsList/>\n");
        WriteFile(SignedProgram() / "Config.ini",
                  "[Config]\nUpdateServer=" + base + "\nUpdateKey=" + key.PublicBase64() + "\n");
        WriteFile(FDir / "curl.cfg", CurlConfig());
    }
    // SIGTERM followed by waitpid reaps the server; remove_all takes an error_code so cleanup
    // cannot throw.
    ~TSetup() {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(FDir, ec);
    }
    fs::path Root() const { return FDir / "root"; }
    fs::path Program() const { return FDir / "program"; }
    fs::path SignedProgram() const { return FDir / "program-signed"; }
    fs::path CurlDir() const { return FDir / "curl"; }
    const std::string& ServerName() const { return FServer; }
    bool Ready() const { return PortOpen(FPort); }
    // -K reads the url/output pairs from the file; --fail turns HTTP errors into a non-zero exit
    // status; -s hides progress while -S still prints errors.
    std::string CurlCommand() const { return "curl --http1.0 -s -S --fail -K '" + (FDir / "curl.cfg").string() + "'"; }
    const std::vector<std::string>& Urls() const { return FUrls; }

private:
    // Writes one output file per URL, named f0, f1, ... in CurlDir, matching FUrls order.
    std::string CurlConfig() const {
        std::string cfg;
        for (size_t i = 0; i < FUrls.size(); ++i)
            cfg +=
                "url = \"" + FUrls[i] + "\"\noutput = \"" + (CurlDir() / ("f" + std::to_string(i))).string() + "\"\n";
        return cfg;
    }

    fs::path FDir;
    int FPort = 0;
    pid_t FPid = -1;
    std::string FServer;
    std::vector<std::string> FUrls;
};

// Set in main before any benchmark runs, and cleared before setup is destroyed.
TSetup* gSetup = nullptr;

// remove_all ignores a missing folder; the folder is then recreated empty.
void ClearFolder(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
}

// Updates the program folder from scratch once per iteration.
void RunUpdates(benchmark::State& state, const fs::path& program, std::vector<double>& seconds, int files) {
    // vex::Global points at a TGlobal for this program folder during the runs. The inner block
    // destroys the window before the previous Global is restored.
    vex::TGlobal global(program.string());
    vex::TGlobal* previous = vex::Global;
    vex::Global = &global;
    {
        vex::TFrmMain frm;
        for (auto _ : state) {
            state.PauseTiming();
            // The folder is emptied and the counter reset outside the timing, so each iteration
            // downloads every image again.
            ClearFolder(program / "image");
            global.CurrentWinks = 0;
            state.ResumeTiming();
            const auto t0 = std::chrono::steady_clock::now();
            // Only this call falls between the two clock readings that produce the recorded
            // sample.
            frm.btnUpgradeClick();
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            seconds.push_back(s);
            // Success means CurrentWinks reached gImages; otherwise the run is marked as failed,
            // with the window's status text.
            if (global.CurrentWinks != gImages) state.SkipWithError(("update failed: " + frm.StatusText()).c_str());
        }
    }
    vex::Global = previous;
    state.counters["files"] = static_cast<double>(files);
}

void BM_Update(benchmark::State& state) {
    RunUpdates(state, gSetup->Program(), gUpdateSeconds, gImages + 2);
}
// Two more files: the manifest and its signature.
void BM_SignedUpdate(benchmark::State& state) {
    RunUpdates(state, gSetup->SignedProgram(), gSignedSeconds, gImages + 4);
}

// std::system runs the curl command through the shell; a non-zero return marks the run as failed.
void BM_Curl(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        ClearFolder(gSetup->CurlDir());
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = std::system(gSetup->CurlCommand().c_str());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        gCurlSeconds.push_back(s);
        if (rc != 0) state.SkipWithError("curl failed");
    }
    state.counters["files"] = static_cast<double>(gImages + 2);
}

// Takes its own copy to sort. For even sizes it returns the upper middle value: {1, 2, 3, 4} gives
// 3.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Runs without a display unless the caller chose a platform.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::vector<char*> args;
    // --images= and --runs= are consumed here, so neither QApplication nor benchmark::Initialize
    // sees them.
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--images=", 9) == 0)
            gImages = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--runs=", 7) == 0)
            gRuns = std::max(1, std::atoi(argv[i] + 7));
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    // QApplication keeps references to n and args, so both must outlive app; they live until main
    // returns.
    QApplication app(n, args.data());
    vex::InstallQtServices();
    vex::SetMessageBoxHook(
        [](vex::TMsgKind, const std::string& text) { std::fprintf(stderr, "box: %s\n", text.c_str()); });

    // Lives for the whole of main; its destructor stops the server and removes the temporary tree.
    TSetup setup;
    gSetup = &setup;
    if (!setup.Ready()) {
        std::fprintf(stderr, "the static server did not start\n");
        return 1;
    }
    // Alternating runs, so that both clients see the same state of the machine.
    for (int i = 0; i < gRuns; ++i) {
        benchmark::RegisterBenchmark("Update", BM_Update)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("SignedUpdate", BM_SignedUpdate)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Curl", BM_Curl)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // For example, update 2.0 s against curl 1.6 s prints a ratio of 1.25; the zero checks avoid
    // dividing by an empty median.
    const double ours = Median(gUpdateSeconds), signedUpdate = Median(gSignedSeconds), curl = Median(gCurlSeconds);
    std::printf("\nserver: %s, %d images + count file + catalogue, %zu runs each\n", setup.ServerName().c_str(),
                gImages, gUpdateSeconds.size());
    std::printf("median seconds: update %.3f, curl %.3f; ratio update / curl = %.2f\n", ours, curl,
                curl > 0 ? ours / curl : 0.0);
    std::printf("signed update %.3f: ratio signed / unsigned = %.3f\n", signedUpdate,
                ours > 0 ? signedUpdate / ours : 0.0);
    // Cleared before setup goes out of scope, so no pointer to the destroyed setup remains.
    gSetup = nullptr;
    return 0;
}
