// How the window reads the disk utility's output, against plain readings on ICU: the device node
// of the "info" form, and the failure text of a failed run. The input is the output.
#include "actions/diskutil_output.hpp"
#include "base/contract.hpp"
#include "fuzz/oracle.hpp"
#include "tests/actions/failure_reference.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kField = macos::kDeviceNodeField;
constexpr std::string_view kWarning = "\u26A0\uFE0F ";

// The first line (LF clusters) whose NFD holds the field on whole clusters; the last piece of
// that line on blank clusters; empty when no line holds the field, or when nothing but blank
// clusters follows the line's first occurrence of the field name (the last piece would then be
// the field name's own word).
std::string referenceDeviceNode(std::string_view info) {
    for (const auto line : oracle::split(info, '\n')) {
        const std::string decomposed = oracle::nfd(line);
        std::vector<bool> boundary(decomposed.size() + 1, false);
        const auto boundaries = oracle::clusterBoundaries(decomposed);
        for (const auto at : boundaries) boundary[at] = true;
        std::size_t end = std::string::npos;
        for (std::size_t at = 0; at + kField.size() <= decomposed.size(); ++at) {
            if (decomposed.compare(at, kField.size(), kField) == 0 && boundary[at] &&
                boundary[at + kField.size()]) {
                end = at + kField.size();
                break;
            }
        }
        if (end == std::string::npos) continue;
        bool onlyBlanks = true;
        for (std::size_t i = 1; i < boundaries.size(); ++i) {
            if (boundaries[i - 1] < end) continue;
            if (decomposed.substr(boundaries[i - 1], boundaries[i] - boundaries[i - 1]) != " ")
                onlyBlanks = false;
        }
        if (onlyBlanks) return {};
        return std::string(oracle::split(line, ' ').back());
    }
    return {};
}

// The failure line over ICU's clusters, cut to 60 clusters after the warning sign.
std::string referenceFailureText(std::string_view output) {
    const std::string shown =
        std::string(kWarning) + failure_reference::failureLine(oracle::split(output, '\n'), oracle::clusters);
    std::string cut;
    const auto clusters = oracle::clusters(shown);
    for (std::size_t i = 0; i < clusters.size() && i < 60; ++i) cut.append(clusters[i]);
    return cut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)deviceNode(input);  // any bytes at all: only the sanitizers judge
    const std::string raw = failureText(input, kWarning, "erreur");
    if (!raw.starts_with(kWarning) || raw.size() == kWarning.size())
        oracle::difference("failureText (raw bytes)", input, oracle::shown(raw), "the warning and a line");
    // The command runner hands over well-formed text only; an ill-formed output is compared on
    // its repaired form.
    const std::string info = oracle::decodeUtf8(input) ? std::string(input) : oracle::repaired(input);
    const std::string ours = deviceNode(info);
    const std::string expected = referenceDeviceNode(info);
    if (ours != expected)
        oracle::difference("deviceNode", info, oracle::shown(ours), oracle::shown(expected));
    // The clusters compared past utf8proc's data gap (README.md).
    const std::string output = oracle::withoutUnassignedGaps(info);
    const std::string failure = failureText(output, kWarning, "erreur");
    const std::string expectedFailure = referenceFailureText(output);
    if (failure != expectedFailure)
        oracle::difference("failureText", output, oracle::shown(failure), oracle::shown(expectedFailure));
    return 0;
}
