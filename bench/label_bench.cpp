// The status label on the hostile texts that a toolkit's text layout cannot take whole (one
// character of many combining marks), against the same label on an ordinary text, on whichever
// toolkit the build has. Each round sets the text and has the label drawn: Qt measures and cuts
// the line when it paints, so the round paints it; AppKit does so when the text is set.
#include "bench/corpus.hpp"
#include "toolkit/toolkit.hpp"

#ifdef DD_BENCH_QT
#include "toolkit/qt/native.hpp"

#include <QImage>
#include <QPixmap>
#include <QWidget>
#endif

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

namespace {

void label(benchmark::State& state, const std::string& text) {
    // The window's status label: a plain one in the bold system font, 300 points wide.
    toolkit::TextField field({20, 104, 300, 24});
    field.setEditable(false);
    field.setBordered(false);
    field.setDrawsBackground(false);
    field.setFont(toolkit::Font::boldSystemFontOfSize(13));
    for (auto _ : state) {
        field.setStringValue(text);
#ifdef DD_BENCH_QT
        const QPixmap drawn = toolkit::Native::widget(field)->grab();
        benchmark::DoNotOptimize(drawn.cacheKey());
#endif
    }
    if (field.stringValue() != text) state.SkipWithError("the label does not hold the text");
}

// One character more than a label draws, each of as many code points as it draws: the most that
// it ever lays out.
std::string widestDrawn() {
    const std::string character = corpus::longCharacter(1 + 2 * (text::kDrawnCodePoints - 1));
    std::string line;
    for (std::size_t i = 0; i <= text::kDrawnCharacters; ++i) line += character;
    return line;
}

const std::string kOrdinary = texts::disconnected("Cl\u00E9 USB");
const std::string kSuccess = corpus::successOfLongCharacter();
const std::string kFailure = corpus::failureOfLongCharacters();
const std::string kMarks = corpus::markPile();
const std::string kWidest = widestDrawn();

}  // namespace

BENCHMARK_CAPTURE(label, ordinary, kOrdinary)->Name("label/ordinary")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(label, success, kSuccess)->Name("label/success")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(label, failure, kFailure)->Name("label/failure")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(label, marks, kMarks)->Name("label/marks")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(label, widest, kWidest)->Name("label/widest")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // The label needs the toolkit's session; Qt's offscreen platform needs no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const toolkit::Session session("dd-bench-label", "dd-bench-label");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
