// The picker with 2,000 entries, on whichever toolkit the build has (Qt, or AppKit): its refill
// alone; and the refresh, our own part (the controller's rafraichir, fed the script's recorded
// output, so splitting the listing, making the names and filling the pop-up list) against the
// listing script that it runs, over a directory of 2,000 entries that stands in for /Volumes.
#include "actions/actions.hpp"
#include "process/shell.hpp"
#include "toolkit/toolkit.hpp"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kEntries = 2000;

// The controller's own volume-listing script, with /Volumes replaced by the directory made here.
std::string listingScript(const std::string& directory) {
    std::string script(kVolumesScript);
    const std::string_view volumes = "/Volumes/";
    script.replace(script.find(volumes), volumes.size(), directory + "/");
    return script;
}

// A directory of kEntries names like those under /Volumes, removed when the program ends.
class Volumes {
public:
    Volumes() {
        char pattern[] = "/tmp/dd-bench-volumes-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        path_ = pattern;
        static const char* const kStems[] = {"Clé USB", "Sauvegarde",   "Photos été",
                                             "NO NAME", "Macintosh HD", "com.apple.TimeMachine",
                                             "Données", "📁 Projets",    "Untitled"};
        for (int i = 0; i < kEntries; ++i) {
            const std::string name = std::string(kStems[i % 9]) + " " + std::to_string(i);
            ::mkdir((path_ + "/" + name).c_str(), 0755);
        }
    }
    ~Volumes() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const Volumes& volumes() {
    static const Volumes directory;
    return directory;
}

const std::string& listing() {
    static const std::string output = shell("/bin/bash", {"-c", listingScript(volumes().path())}).output;
    return output;
}

void script(benchmark::State& state) {
    const std::vector<std::string> arguments{"-c", listingScript(volumes().path())};
    for (auto _ : state) {
        auto result = shell("/bin/bash", arguments);
        benchmark::DoNotOptimize(result);
        if (result.output.empty()) state.SkipWithError("the script listed nothing");
    }
}

// A controller whose runner answers with the recorded listing instead of running the script. The
// script runs once here, outside any timed loop.
Actions controllerFedTheListing() {
    const std::string& output = listing();
    return Actions([&output](const std::string&, const std::vector<std::string>&) {
        return CommandResult{0, output};
    });
}

// volumes(): the split on line feeds and one string per name.
void ourSplit(benchmark::State& state) {
    Actions actions = controllerFedTheListing();
    for (auto _ : state) {
        auto list = actions.volumes();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["names"] = static_cast<double>(actions.volumes().size());
}

// rafraichir(): volumes(), then removeAllItems and addItemsWithTitles on the toolkit's pop-up list.
void ourPart(benchmark::State& state) {
    Actions actions = controllerFedTheListing();
    actions.setPopup(std::make_shared<toolkit::PopUpButton>(toolkit::Rect{20, 70, 300, 26}));
    for (auto _ : state) actions.rafraichir();
}

// The refill alone: removeAllItems, then addItemsWithTitles of 2,000 names on the toolkit's pop-up
// list, doubles and decomposed accents among them.
void refill(benchmark::State& state) {
    std::vector<std::string> titles;
    titles.reserve(kEntries);
    static const char* const kStems[] = {"Clé USB", "Cle\u0301 USB", "Photos été", "📁 Projets", "NO NAME"};
    for (int i = 0; i < kEntries; ++i)
        titles.push_back(std::string(kStems[i % 5]) + " " + std::to_string(i % 1000));
    toolkit::PopUpButton popup({20, 70, 300, 26});
    for (auto _ : state) {
        popup.removeAllItems();
        popup.addItemsWithTitles(titles);
    }
    if (popup.itemTitles() != titles) state.SkipWithError("the list does not hold the titles");
}

}  // namespace

BENCHMARK(refill)->Name("refill/2000")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(script)->Name("refresh/script")->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(ourSplit)->Name("refresh/split")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(ourPart)->Name("refresh/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // The controls need the toolkit's session; Qt's offscreen platform needs no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const toolkit::Session session("dd-bench-refresh", "dd-bench-refresh");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (volumes().path().empty()) {
        std::fprintf(stderr, "cannot make the temporary directory\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
