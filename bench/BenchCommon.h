// Pieces every benchmark program shares: reading GIF bytes held in memory with
// giflib (the peer decoder), and a console reporter that keeps the fastest
// repetition of each benchmark, since the machine is shared and the minimum is
// the figure least disturbed by other work.
#pragma once

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct MemReader {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

// giflib input function over a MemReader passed as the file's user data.
inline int ReadMem(GifFileType* gif, GifByteType* buf, int n) {
    auto* r = static_cast<MemReader*>(gif->UserData);
    size_t k = std::min(static_cast<size_t>(n), r->size - r->pos);
    std::memcpy(buf, r->data + r->pos, k);
    r->pos += k;
    return static_cast<int>(k);
}

// Reports as the console does and hands the best time per iteration of each
// benchmark (by function name) to the slot the caller keeps it in.
class TBestRunReporter : public benchmark::ConsoleReporter {
public:
    enum class TClock { Real, Cpu };
    TBestRunReporter(std::function<double&(const std::string& name)> slot, TClock clock = TClock::Real)
        : FSlot(std::move(slot)), FClock(clock) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
                double total = FClock == TClock::Cpu ? r.cpu_accumulated_time : r.real_accumulated_time;
                double s = total / double(r.iterations);
                double& best = FSlot(r.run_name.function_name);
                if (best <= 0 || s < best) best = s;
            }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::function<double&(const std::string&)> FSlot;
    TClock FClock;
};

}  // namespace bench
