// Loading a catalogue of 10,000 packs into the main window's pack tree, against
// parsing the same file with libxml2 alone (the floor). Prints both medians and
// their ratio.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "app/uMain.h"
#include "catalogue/EmoticonsGlobal.h"
#include "platform/Services.h"
#include "platform/Stream.h"

namespace {

constexpr int kPacks = 10000;
std::string gDir;

void WriteCatalogue() {
    char tmpl[] = "/tmp/vexamo-bench-XXXXXX";
    // mkdtemp replaces the trailing "XXXXXX" in place with a unique name and creates the folder;
    // without it nothing below has a place to write, so the run stops at once.
    if (!mkdtemp(tmpl)) std::abort();
    // The trailing "/" matters because every file path below is built by appending a bare name to
    // this folder.
    gDir = std::string(tmpl) + "/";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EmoticonsList>\n";
    for (int i = 0; i < kPacks; ++i) {
        // Each pack gets a count from 10 to 99, for example 10 + 123 % 90 = 43 for pack 123, so
        // that the rows are not all alike.
        xml += "  <Pack EmoticonName=\"Pack number " + std::to_string(i) + "\" EmoticonsCount=\"" +
               std::to_string(10 + i % 90) +
               "\" LocalPath=\"myface\" DownloadUrl=\"http://www.vexamo.example/download/packs/pack" +
               std::to_string(i) + ".zip\"/>\n";
    }
    xml += "</EmoticonsList>\n";
    vex::WriteFileAtomic(gDir + "EmoticonsList.dat", xml.data(), xml.size());
}

void BM_Libxml2ParseOnly(benchmark::State& state) {
    const std::string file = gDir + "EmoticonsList.dat";
    for (auto _ : state) {
        std::vector<uint8_t> bytes = vex::ReadFileBytes(file);
        // The parse-only floor reads the same bytes the tree load reads, with network access
        // turned off and blank text nodes dropped.
        xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                                      file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
}

void BM_LoadWinksListIntoTree(benchmark::State& state) {
    vex::TGlobal global(gDir);
    vex::Global = &global;
    vex::TFrmMain frm;
    frm.show();
    // The first show and layout happen here, outside the timed loop, so every iteration times a
    // reload only.
    QCoreApplication::processEvents();
    for (auto _ : state) {
        frm.LoadWinksList(false);
        QCoreApplication::processEvents();  // the tree lays out its new rows
    }
    // This is checked after the loop, so a load that produced the wrong number of rows marks the
    // results as an error instead of passing as a fast run.
    if (frm.treWinksList->Model()->Count() != kPacks || global.CurrentWinks == 0) state.SkipWithError("load failed");
}

// Only the aggregates are reported, and TMedianReporter picks the "median" one of the 15
// repetitions.
BENCHMARK(BM_Libxml2ParseOnly)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_LoadWinksListIntoTree)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

// Keeps the medians so that the ratio can be printed at the end.
class TMedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                Medians[r.run_name.function_name] = r.GetAdjustedRealTime();
                CpuMedians[r.run_name.function_name] = r.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Medians;
    std::map<std::string, double> CpuMedians;
};

}  // namespace

int main(int argc, char** argv) {
    // An already set platform is respected; otherwise Qt draws offscreen, so no display is needed.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    vex::SetMessageBoxHook(
        [](vex::TMsgKind, const std::string& text) { std::fprintf(stderr, "message: %s\n", text.c_str()); });
    WriteCatalogue();
    benchmark::Initialize(&argc, argv);
    TMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (auto* m : {&reporter.Medians, &reporter.CpuMedians}) {
        const double parse = (*m)["BM_Libxml2ParseOnly"];
        const double load = (*m)["BM_LoadWinksListIntoTree"];
        // operator[] yields 0 for a benchmark that did not run, for example one left out by a
        // filter, and then no ratio is printed.
        if (parse > 0 && load > 0)
            std::printf(
                "catalogue of %d packs, %s median: tree load %.3f ms, libxml2 parse %.3f ms, ratio %.2fx "
                "(target <= 2x)\n",
                kPacks, m == &reporter.Medians ? "wall" : "cpu", load, parse, load / parse);
    }
    std::system(("rm -rf '" + gDir + "'").c_str());
    return 0;
}
