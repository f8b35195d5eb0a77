// The memo reading rule against a plain reading of the same rule on ICU's grapheme clusters. The
// input is the memo's text; an ill-formed input must only keep the rule total, and its repaired
// form is compared.
#include "actions/memo.hpp"
#include "fuzz/oracle.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Memo = std::optional<std::pair<std::string, std::string>>;

// Walks the clusters one by one: a cluster that is exactly "|" closes the piece in progress, and
// a piece holds at least one cluster. With fewer than two pieces the memo is corrupt.
Memo referenceParse(std::string_view content) {
    struct Span {
        std::size_t begin, end;
    };
    std::vector<Span> pieces;
    std::optional<std::size_t> open;  // where the piece in progress began
    std::size_t at = 0;
    for (const auto cluster : oracle::clusters(content)) {
        if (cluster == "|") {
            if (open) pieces.push_back({*open, at});
            open.reset();
        } else if (!open) {
            open = at;
        }
        at += cluster.size();
    }
    if (open) pieces.push_back({*open, at});
    if (pieces.size() < 2) return std::nullopt;
    return std::pair{std::string(content.substr(pieces[0].begin, pieces[0].end - pieces[0].begin)),
                     std::string(content.substr(pieces[1].begin, pieces.back().end - pieces[1].begin))};
}

std::string shownMemo(const Memo& memo) {
    if (!memo) return "none";
    return "{node " + oracle::shown(memo->first) + ", name " + oracle::shown(memo->second) + "}";
}

void compare(std::string_view content) {
    const Memo ours = memo::parse(content);
    const Memo expected = referenceParse(content);
    if (ours != expected) oracle::difference("memo::parse", content, shownMemo(ours), shownMemo(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (oracle::decodeUtf8(input)) {
        compare(input);
        return 0;
    }
    // The reader lets no ill-formed memo through, but the rule must stay total on one, and its
    // pieces must still come from the text.
    if (const auto parsed = memo::parse(input)) {
        if (parsed->first.empty() || parsed->second.empty() ||
            parsed->first.size() + parsed->second.size() >= size ||
            input.find(parsed->first) == std::string_view::npos ||
            input.find(parsed->second) == std::string_view::npos) {
            oracle::difference("memo::parse (raw bytes)", input, shownMemo(parsed), "two pieces of the text");
        }
    }
    compare(oracle::repaired(input));
    return 0;
}
