// The text rules against ICU and a byte-level UTF-8 reference. The input is the text itself; an
// ill-formed input is compared on its repaired form, and its raw bytes must keep the rules total.
#include "fuzz/oracle.hpp"
#include "text/text.hpp"

#include <unicode/uchar.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::array<char, 3> kSeparators = {'\n', ' ', '|'};
constexpr std::array<std::size_t, 12> kCounts = {0, 1, 2, 3, 4, 5, 8, 58, 59, 60, 61, 1000};
// A piece as an offset and a length, so that a view landing on the right bytes elsewhere in the
// text still counts as a difference.
struct Piece {
    std::size_t start;
    std::size_t size;
    bool operator==(const Piece&) const = default;
};

std::vector<Piece> located(std::string_view text, const std::vector<std::string_view>& views) {
    std::vector<Piece> pieces;
    for (const auto view : views)
        pieces.push_back({static_cast<std::size_t>(view.data() - text.data()), view.size()});
    return pieces;
}

std::string shownPieces(std::string_view text, const std::vector<Piece>& pieces) {
    std::string out = "[";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += ", ";
        out += "@" + std::to_string(pieces[i].start) + " " +
               oracle::shown(text.substr(pieces[i].start, pieces[i].size));
    }
    return out + "]";
}

std::string separatorName(char separator) {
    return separator == '\n' ? "LF" : separator == ' ' ? "blank" : "bar";
}

bool inside(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// ---- References on ICU's clusters ------------------------------------------------------------

std::vector<Piece> referenceSplit(std::string_view text, char separator) {
    return located(text, oracle::split(text, separator));
}

std::string referenceFirstGraphemes(std::string_view text, std::size_t count) {
    const auto boundaries = oracle::clusterBoundaries(text);
    return std::string(text.substr(0, boundaries[std::min(count, boundaries.size() - 1)]));
}

// The code points that indent a line, read by ICU: tabs and those of general category Zs.
std::size_t referenceIndent(std::string_view wellFormed) {
    const std::u32string in = *oracle::decodeUtf8(wellFormed);
    std::u32string indent;
    for (const char32_t cp : in) {
        if (cp != U'\t' && u_charType(static_cast<UChar32>(cp)) != U_SPACE_SEPARATOR) break;
        indent += cp;
    }
    return oracle::encodeUtf8(indent).size();
}

// The one-line form taken literally, code point by code point: breaks as one sign, direction
// controls left out; then cut on ICU's clusters of that form, past the first kDrawnCharacters
// clusters or inside the first cluster of more than kDrawnCodePoints code points, with "…".
std::string referenceOneLine(std::string_view wellFormed) {
    const std::u32string in = *oracle::decodeUtf8(wellFormed);
    std::u32string line;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char32_t cp = in[i];
        if (cp == U'\r' && i + 1 < in.size() && in[i + 1] == U'\n') {
            line += U'\u21B5';
            ++i;
        } else if (cp == U'\n' || cp == U'\r' || cp == 0x0B || cp == 0x0C || cp == 0x85 || cp == 0x2028 ||
                   cp == 0x2029) {
            line += U'\u21B5';
        } else if (!((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))) {
            line += cp;
        }
    }
    const std::string encoded = oracle::encodeUtf8(line);
    std::string drawn;
    std::size_t count = 0;
    for (const auto cluster : oracle::clusters(encoded)) {
        if (++count > text::kDrawnCharacters) return drawn + "\u2026";
        const std::u32string codePoints = *oracle::decodeUtf8(cluster);
        if (codePoints.size() > text::kDrawnCodePoints) {
            return drawn +
                   oracle::encodeUtf8(std::u32string_view(codePoints).substr(0, text::kDrawnCodePoints)) +
                   "\u2026";
        }
        drawn += cluster;
    }
    return drawn;
}

// The haystack's decomposition and its cluster boundaries, made once per input.
struct DecomposedHaystack {
    std::string nfd;
    std::vector<bool> boundary;  // one flag per byte offset of nfd, both ends included

    explicit DecomposedHaystack(std::string_view wellFormed) : nfd(oracle::nfd(wellFormed)) {
        boundary.assign(nfd.size() + 1, false);
        for (const auto at : oracle::clusterBoundaries(nfd)) boundary[at] = true;
    }
};

// The needle's decomposition must stand in the haystack's, starting and ending between clusters.
bool referenceContains(const DecomposedHaystack& haystack, std::string_view needle) {
    if (!oracle::decodeUtf8(needle)) return false;
    const std::string n = oracle::nfd(needle);
    if (n.empty()) return true;
    const std::string& h = haystack.nfd;
    for (std::size_t at = 0; at + n.size() <= h.size(); ++at) {
        if (h.compare(at, n.size(), n) == 0 && haystack.boundary[at] && haystack.boundary[at + n.size()])
            return true;
    }
    return false;
}

// The first offset where the needle's bytes stand and ICU finds a boundary at both ends.
std::size_t referenceFindWhole(std::string_view text, const std::vector<bool>& boundary,
                               std::string_view needle) {
    for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
        if (text.compare(at, needle.size(), needle) == 0 && boundary[at] && boundary[at + needle.size()])
            return at;
    }
    return std::string_view::npos;
}

// ---- Needles ---------------------------------------------------------------------------------

std::uint64_t fnv1a(std::string_view s) {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
    return h;
}

std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Fixed needles that the utility searches for or that sit on the rule's edges, then pieces of the
// text itself (by bytes and by clusters) in their own, composed and decomposed forms, so that
// matches are frequent. The choice follows from the text, so a saved input replays the same way.
std::vector<std::string> needlesFor(std::string_view text) {
    std::vector<std::string> needles = {"",
                                        "(d\u00E9connect\u00E9)",
                                        "(de\u0301connecte\u0301)",
                                        "Device Node:",
                                        "\u00E9",
                                        "e",
                                        "\u0301",
                                        ")",
                                        " ",
                                        "|",
                                        "\n",
                                        "\r\n"};
    std::uint64_t state = fnv1a(text);
    const auto withForms = [&](std::string_view piece) {
        needles.emplace_back(piece);
        if (oracle::decodeUtf8(piece)) {
            needles.push_back(oracle::nfc(piece));
            needles.push_back(oracle::nfd(piece));
        }
    };
    for (int k = 0; k < 3; ++k) {
        const auto r = splitmix(state);
        withForms(text.substr(r % (text.size() + 1), (r >> 32) % 17));
    }
    const auto boundaries = oracle::clusterBoundaries(text);
    for (int k = 0; k < 3; ++k) {
        const auto r = splitmix(state);
        const std::size_t first = r % boundaries.size();
        const std::size_t last = std::min(boundaries.size() - 1, first + (r >> 32) % 5);
        withForms(text.substr(boundaries[first], boundaries[last] - boundaries[first]));
    }
    // Beginnings of the text, cut by bytes and by clusters, for the prefix rule.
    withForms(text.substr(0, splitmix(state) % (text.size() + 1)));
    withForms(text.substr(0, boundaries[splitmix(state) % boundaries.size()]));
    needles.emplace_back(text);
    return needles;
}

// ---- Checks ----------------------------------------------------------------------------------

void checkWellFormedness(std::string_view input) {
    const auto check = [&](std::string_view part, const char* which) {
        const bool ours = text::isWellFormedUtf8(part);
        const bool expected = oracle::decodeUtf8(part).has_value();
        if (ours != expected) {
            oracle::difference(std::string("isWellFormedUtf8 on ") + which, part, ours ? "true" : "false",
                               expected ? "true" : "false");
        }
    };
    check(input, "the input");
    // The ASCII fast path takes sixteen bytes at a time: every alignment of the same bytes.
    for (std::size_t skip = 1; skip < 17 && skip <= input.size(); ++skip)
        check(input.substr(skip), "a suffix");
    for (std::size_t cut = 1; cut < 4 && cut <= input.size(); ++cut)
        check(input.substr(0, input.size() - cut), "a prefix");
}

// What must hold on any bytes at all, ill-formed ones included.
void checkTotality(std::string_view input, bool wellFormed) {
    for (const char separator : kSeparators) {
        const std::string rule = "split on " + separatorName(separator) + " (raw bytes)";
        const auto pieces = text::split(input, separator);
        const char* previousEnd = input.data();
        for (const auto piece : pieces) {
            if (piece.empty() || !inside(piece, input) || piece.data() < previousEnd)
                oracle::difference(rule, input, shownPieces(input, located(input, pieces)),
                                   "non-empty pieces in order inside the text");
            previousEnd = piece.data() + piece.size();
        }
        const auto last = text::lastPiece(input, separator);
        const bool same = last ? !pieces.empty() && last->data() == pieces.back().data() &&
                                     last->size() == pieces.back().size()
                               : pieces.empty();
        if (!same) {
            oracle::difference("lastPiece on " + separatorName(separator) + " (raw bytes)", input,
                               last ? oracle::shown(*last) : "none",
                               pieces.empty() ? "none" : oracle::shown(pieces.back()));
        }
    }
    std::size_t previous = 0;
    for (const auto count : kCounts) {
        const auto head = text::firstGraphemes(input, count);
        if (head.data() != input.data() || head.size() > input.size() || head.size() < previous ||
            (count == 0 && !head.empty()) || (count > 0 && !input.empty() && head.empty())) {
            oracle::difference("firstGraphemes(" + std::to_string(count) + ") (raw bytes)", input,
                               oracle::shown(head), "a growing prefix of the text");
        }
        previous = head.size();
    }
    if (const std::size_t indent = text::indentLength(input); indent > input.size())
        oracle::difference("indentLength (raw bytes)", input, std::to_string(indent), "within the text");
    // Each ill-formed byte is one character: never more than the bounds, whatever the bytes.
    const auto line = text::oneLineForDisplay(input);
    if (line.size() > text::kDrawnCharacters * text::kDrawnCodePoints * 4 + 3 ||
        (wellFormed && !oracle::decodeUtf8(line)))
        oracle::difference("oneLineForDisplay (raw bytes)", input, oracle::shown(line),
                           "well-formed when the text is, and within the bounds");
    if (text::containsCanonically(input, "") != wellFormed) {
        oracle::difference("containsCanonically(input, \"\")", input, wellFormed ? "false" : "true",
                           wellFormed ? "true" : "false");
    }
    if (!wellFormed) {
        for (const std::string_view other : {"", "a", "\u00E9"}) {
            if (text::containsCanonically(input, other) || text::containsCanonically(other, input))
                oracle::difference("containsCanonically with an ill-formed text", input, "true", "false");
        }
    }
}

// The separators are ASCII, and the data gap of utf8proc never decides whether an ASCII character
// stands alone, so splitting is compared on the text exactly as it came.
void checkSplitting(std::string_view text) {
    for (const char separator : kSeparators) {
        const auto expected = referenceSplit(text, separator);
        const auto ours = located(text, text::split(text, separator));
        if (ours != expected) {
            oracle::difference("split on " + separatorName(separator), text, shownPieces(text, ours),
                               shownPieces(text, expected));
        }
        const auto last = text::lastPiece(text, separator);
        const auto oursLast = last ? located(text, {*last}) : std::vector<Piece>{};
        const auto expectedLast =
            expected.empty() ? std::vector<Piece>{} : std::vector<Piece>{expected.back()};
        if (oursLast != expectedLast) {
            oracle::difference("lastPiece on " + separatorName(separator), text, shownPieces(text, oursLast),
                               shownPieces(text, expectedLast));
        }
        const auto first = text::firstPiece(text, separator);
        const auto oursFirst = first ? located(text, {*first}) : std::vector<Piece>{};
        const auto expectedFirst =
            expected.empty() ? std::vector<Piece>{} : std::vector<Piece>{expected.front()};
        if (oursFirst != expectedFirst) {
            oracle::difference("firstPiece on " + separatorName(separator), text,
                               shownPieces(text, oursFirst), shownPieces(text, expectedFirst));
        }
    }
}

void checkClusters(std::string_view text) {
    for (const auto count : kCounts) {
        const auto ours = text::firstGraphemes(text, count);
        const auto expected = referenceFirstGraphemes(text, count);
        if (ours != expected || ours.data() != text.data()) {
            oracle::difference("firstGraphemes(" + std::to_string(count) + ")", text, oracle::shown(ours),
                               oracle::shown(expected));
        }
    }

    const auto indent = text::indentLength(text);
    const auto expectedIndent = referenceIndent(text);
    if (indent != expectedIndent)
        oracle::difference("indentLength", text, std::to_string(indent), std::to_string(expectedIndent));

    const auto line = text::oneLineForDisplay(text);
    const auto expectedLine = referenceOneLine(text);
    if (line != expectedLine)
        oracle::difference("oneLineForDisplay", text, oracle::shown(line), oracle::shown(expectedLine));

    const DecomposedHaystack haystack(text);
    std::vector<bool> boundary(text.size() + 1, false);
    for (const auto at : oracle::clusterBoundaries(text)) boundary[at] = true;
    for (const auto& needle : needlesFor(text)) {
        const auto at = text::findWholeCharacters(text, needle);
        const auto expectedAt = referenceFindWhole(text, boundary, needle);
        if (at != expectedAt) {
            oracle::difference("findWholeCharacters, needle " + oracle::shown(needle), text,
                               std::to_string(at), std::to_string(expectedAt));
        }
        const bool starts = text::startsWithWholeCharacters(text, needle);
        const bool expectedStarts = text.starts_with(needle) && boundary[needle.size()];
        if (starts != expectedStarts) {
            oracle::difference("startsWithWholeCharacters, prefix " + oracle::shown(needle), text,
                               starts ? "true" : "false", expectedStarts ? "true" : "false");
        }
        const bool ours = text::containsCanonically(text, needle);
        const bool expected = referenceContains(haystack, needle);
        if (ours != expected) {
            oracle::difference("containsCanonically, needle " + oracle::shown(needle), text,
                               ours ? "true" : "false", expected ? "true" : "false");
        }
    }
}

void checkAgainstIcu(std::string_view text) {
    checkSplitting(text);
    checkClusters(oracle::withoutUnassignedGaps(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    checkWellFormedness(input);
    const bool wellFormed = oracle::decodeUtf8(input).has_value();
    checkTotality(input, wellFormed);
    if (wellFormed) {
        checkAgainstIcu(input);
    } else {
        // Random bytes are mostly ill-formed; their repaired form keeps the Unicode checks busy.
        checkAgainstIcu(oracle::repaired(input));
    }
    return 0;
}
