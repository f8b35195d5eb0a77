// The text rules against plain byte scans over the same bytes, and on hostile shapes against the
// same rules on ordinary texts.
#include "actions/diskutil_output.hpp"
#include "actions/texts.hpp"
#include "bench/corpus.hpp"
#include "text/text.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

const std::string& french() {
    static const std::string text = corpus::frenchText(256 * kMiB);
    return text;
}

const std::string& listing() {
    static const std::string text = corpus::listing(64 * kMiB);
    return text;
}

void setBytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The speed of reading the bytes at all: memchr for a byte that well-formed UTF-8 never holds.
void utf8Floor(benchmark::State& state) {
    const auto& text = french();
    for (auto _ : state) benchmark::DoNotOptimize(std::memchr(text.data(), 0xFF, text.size()));
    setBytes(state, text.size());
}

void utf8Ours(benchmark::State& state) {
    const auto& text = french();
    for (auto _ : state) {
        // Not const: Google Benchmark 1.8 (Debian 13) deprecates DoNotOptimize on a const value.
        bool good = text::isWellFormedUtf8(text);
        benchmark::DoNotOptimize(good);
        if (!good) state.SkipWithError("the corpus should be well-formed");
    }
    setBytes(state, text.size());
}

// A line split that knows nothing of grapheme clusters: memchr, and a view for each non-empty line.
std::vector<std::string_view> plainSplit(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const void* hit = std::memchr(text.data() + start, separator, text.size() - start);
        const std::size_t end = hit == nullptr
                                    ? text.size()
                                    : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

void splitFloor(benchmark::State& state) {
    const auto& text = listing();
    for (auto _ : state) {
        auto pieces = plainSplit(text, '\n');
        benchmark::DoNotOptimize(pieces.data());
    }
    setBytes(state, text.size());
}

void splitOurs(benchmark::State& state) {
    const auto& text = listing();
    for (auto _ : state) {
        auto pieces = text::split(text, '\n');
        benchmark::DoNotOptimize(pieces.data());
    }
    setBytes(state, text.size());
}

// The same last line after 1, 10 or 100 MiB of other lines: the time should not grow with the size.
constexpr std::string_view kLastLine =
    "Échec du démontage : le volume « Clé 📁 » est occupé par un autre programme";

const std::string& output(std::size_t mebibytes) {
    static const std::string one = corpus::commandOutput(1 * kMiB, kLastLine);
    static const std::string ten = corpus::commandOutput(10 * kMiB, kLastLine);
    static const std::string hundred = corpus::commandOutput(100 * kMiB, kLastLine);
    return mebibytes == 1 ? one : mebibytes == 10 ? ten : hundred;
}

void failureFloor(benchmark::State& state) {
    const auto& text = output(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The last line, found from the end: what any reader must at least do.
        std::string_view rest(text.data(), text.size() - 1);
        const void* hit = memrchr(rest.data(), '\n', rest.size());
        const std::size_t start =
            hit == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(hit) - rest.data()) + 1;
        auto line = rest.substr(start);
        benchmark::DoNotOptimize(line);
    }
}

void failureOurs(benchmark::State& state) {
    const auto& text = output(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto shown = failureText(text, "\u26A0\uFE0F ", "erreur");
        benchmark::DoNotOptimize(shown);
    }
}

// Hostile shapes: characters of many combining marks, where a rule that looks at a character more
// than once, or hands it on whole, pays for its size again and again. A failed command whose last
// line is 60 characters of 16 or 32 KiB each: the failure text keeps them whole, so its time grows
// with their size, and should grow no faster.
void longFailureText(benchmark::State& state) {
    const std::string output =
        corpus::outputOfLongCharacters(60, static_cast<std::size_t>(state.range(0)) << 10);
    for (auto _ : state) {
        auto shown = failureText(output, texts::kFailurePrefix, texts::kNoReason);
        benchmark::DoNotOptimize(shown);
    }
}

// What a label draws of a text: the ordinary success text, then the hostile ones.
void drawnLine(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto line = text::oneLineForDisplay(text);
        benchmark::DoNotOptimize(line);
    }
}

const std::string kOrdinary = texts::disconnected("Cl\u00E9 USB");
const std::string kSuccess = corpus::successOfLongCharacter();
const std::string kFailure = corpus::failureOfLongCharacters();
const std::string kMarks = corpus::markPile();

// The device node, from an "info" output whose node line holds the field name 1,000 times inside
// other characters before it holds it whole, against the same size of filler that holds none.
void deviceNodeOf(benchmark::State& state, std::string_view filler) {
    const std::string info = corpus::infoWithFillers(1000, filler);
    for (auto _ : state) {
        auto node = deviceNode(info);
        benchmark::DoNotOptimize(node);
        if (node != "/dev/disk4s1") state.SkipWithError("the node should be /dev/disk4s1");
    }
}

}  // namespace

BENCHMARK(utf8Floor)->Name("utf8/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(utf8Ours)->Name("utf8/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(splitFloor)->Name("split/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(splitOurs)->Name("split/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(failureFloor)->Name("failure/floor")->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(failureOurs)->Name("failure/ours")->Arg(1)->Arg(10)->Arg(100);

BENCHMARK(longFailureText)->Name("overlong/failure")->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(drawnLine, ordinary, kOrdinary)->Name("overlong/line/ordinary");
BENCHMARK_CAPTURE(drawnLine, success, kSuccess)->Name("overlong/line/success");
BENCHMARK_CAPTURE(drawnLine, failure, kFailure)->Name("overlong/line/failure");
BENCHMARK_CAPTURE(drawnLine, marks, kMarks)->Name("overlong/line/marks");
BENCHMARK_CAPTURE(deviceNodeOf, plain, corpus::kPlainFiller)
    ->Name("overlong/node/plain")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(deviceNodeOf, decoys, corpus::kDecoyField)
    ->Name("overlong/node/decoys")
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
