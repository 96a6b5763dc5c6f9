// Replays fuzz inputs without libFuzzer, so that every build runs the seeds of
// each fuzz target as a test: LLVMFuzzerTestOneInput is called once for every
// file below the folders given (sorted, recursively), each input in a buffer of
// exactly its size so that the sanitizers see a read past its end.
//
// Usage: fuzz_replay_<name> [--max-size=<bytes>] [--extension=<.ext>] [--optional] <folder>...
//   --max-size   skips files of that size or larger, and --extension files
//                with another extension (the fuzzing script seeds only the
//                smaller GIFs of the shared corpus, not its descriptions)
//   --optional  a missing folder skips the test (exit 77) instead of failing it
// Exit status: 0 when every input ran, 1 on a broken setup (missing or empty
// folder, unreadable file), 77 when an optional folder is absent. A fault in
// the target aborts the program through the sanitizers, or through an uncaught
// exception, after the name of the input has been printed.
#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace {

constexpr int kSkipped = 77;

bool ReadFile(const fs::path& path, std::vector<char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    uintmax_t maxSize = UINTMAX_MAX;
    std::string extension;
    bool optional = false;
    std::vector<fs::path> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--max-size=")) {
            maxSize = std::strtoumax(arg.c_str() + 11, nullptr, 10);
        } else if (arg.starts_with("--extension=")) {
            extension = arg.substr(12);
        } else if (arg == "--optional") {
            optional = true;
        } else if (arg.starts_with("--")) {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            return 1;
        } else {
            folders.emplace_back(arg);
        }
    }
    if (folders.empty()) {
        std::fprintf(stderr, "usage: %s [--max-size=<bytes>] [--extension=<.ext>] [--optional] <folder>...\n", argv[0]);
        return 1;
    }

    std::vector<fs::path> inputs;
    size_t skipped = 0;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            std::printf("%s: no such folder%s\n", folder.c_str(), optional ? ", skipped" : "");
            return optional ? kSkipped : 1;
        }
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            if (!extension.empty() && it->path().extension() != extension) continue;
            if (it->file_size(ec) >= maxSize) {
                ++skipped;
                continue;
            }
            inputs.push_back(it->path());
        }
        if (ec) {
            std::fprintf(stderr, "%s: %s\n", folder.c_str(), ec.message().c_str());
            return 1;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs in the folders given\n");
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());

    std::vector<char> bytes;
    for (const fs::path& input : inputs) {
        if (!ReadFile(input, bytes)) {
            std::fprintf(stderr, "%s: cannot read\n", input.c_str());
            return 1;
        }
        std::printf("%s (%zu bytes)\n", input.c_str(), bytes.size());
        std::fflush(stdout);
        // A copy of its own per input: a read past the end hits the heap
        // redzone instead of the vector's spare capacity.
        std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), data.get());
        LLVMFuzzerTestOneInput(data.get(), bytes.size());
    }
    std::printf("%zu inputs replayed, %zu over the size limit left out\n", inputs.size(), skipped);
    return 0;
}
