// The text rules that every part of the utility shares. All texts are UTF-8; a "character" is an
// extended grapheme cluster (UAX #29). Free functions over std::string_view, no hidden state.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// True when the bytes are well-formed UTF-8: no overlong form, no surrogate, nothing above
// U+10FFFF, no truncated sequence. Decoding is "well-formed or nothing", so this is the whole rule.
bool isWellFormedUtf8(std::string_view bytes) noexcept;

// The splitting rule: cut `text` at every character that equals `separator` (an ASCII character:
// "\n", " " or "|"), comparing grapheme clusters, so the LF of CR LF and a separator carrying a
// combining mark cut nothing. Empty pieces are dropped; pieces are neither trimmed nor normalised.
// The views point into `text`. A byte outside ASCII is never a character of its own and cuts nothing.
std::vector<std::string_view> split(std::string_view text, char separator);

// The first piece that split() would give, found from the start: the work is proportional to that
// piece and the separators before it, not to the whole text. What follows the piece is split alike,
// so a text can be read a piece at a time, stopping where the reader has what it wants.
std::optional<std::string_view> firstPiece(std::string_view text, char separator);

// The last piece that split() would give, found from the end: the work is proportional to that
// piece and the separators after it, not to the whole text.
std::optional<std::string_view> lastPiece(std::string_view text, char separator);

// The first `count` grapheme clusters of `text` (the whole text when it is shorter).
std::string_view firstGraphemes(std::string_view text, std::size_t count);

// Whether a grapheme cluster boundary stands at byte offset `pos` of `text` (0 and the end always do).
bool isGraphemeBoundary(std::string_view text, std::size_t pos);

// Whether `haystack` contains `needle` as a run of whole characters, each compared by canonical
// equivalence: a decomposed "é" matches U+00E9 and combining marks may stand in any canonical order,
// but "e" is not found in "é" nor ")" in ")" carrying a combining mark. Case-sensitive. False when
// either text is not well-formed UTF-8; an empty needle is found in any well-formed text.
bool containsCanonically(std::string_view haystack, std::string_view needle);

// How the disk utility's follow-up lines begin, after any leading blanks: macOS's ends a failure
// with the parent of the process that holds the volume, or with advice, after the line that says
// what happened. Each prefix ends in an ASCII character, which must be a character of its own.
inline constexpr std::array<std::string_view, 2> kFollowUpPrefixes = {"Dissenter parent", "If "};

// What the status label shows after a failed run of the disk utility: `prefix` and the failure
// line, cut to its first 60 grapheme clusters. The failure line is the last non-empty line of
// `output` that is not a follow-up line; the last non-empty line when every one is; `fallback` when
// there is none. Lines are found from the end, so the work is proportional to the lines looked at.
std::string failureText(std::string_view output, std::string_view prefix, std::string_view fallback);

// How a one-line label draws `text`: every line or paragraph break (LF, CR, CR LF, VT, FF, NEL,
// U+2028, U+2029) becomes one "↵" (U+21B5), and the explicit direction controls (U+202A to U+202E,
// U+2066 to U+2069) are left out, so that the text keeps to one line and nothing in it can reorder
// what follows it. Only the drawing changes: the label's text itself stays as it was set. Bytes
// that are not well-formed UTF-8 are left as they are.
std::string oneLineForDisplay(std::string_view text);

}  // namespace text
