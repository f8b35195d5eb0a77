// The text rules that every part of the utility shares. All texts are UTF-8; a "character" is an
// extended grapheme cluster (UAX #29). Free functions over std::string_view, no hidden state.
#pragma once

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

// Where `needle` first stands in `text` as a run of whole characters, byte for byte (no
// normalisation: containsCanonically does that): its offset, or npos. The text's clusters are
// found once, however often the needle's bytes stand inside other characters before.
std::size_t findWholeCharacters(std::string_view text, std::string_view needle);

// Whether `haystack` contains `needle` as a run of whole characters, each compared by canonical
// equivalence: a decomposed "é" matches U+00E9 and combining marks may stand in any canonical order,
// but "e" is not found in "é" nor ")" in ")" carrying a combining mark. Case-sensitive. False when
// either text is not well-formed UTF-8; an empty needle is found in any well-formed text.
bool containsCanonically(std::string_view haystack, std::string_view needle);

// Whether `text` begins with `prefix` as a run of whole characters: byte for byte, and with a
// character boundary where the prefix ends (no mark, joiner or other part of a character of the
// text follows it into the prefix's last character). The work is proportional to the prefix.
bool startsWithWholeCharacters(std::string_view text, std::string_view prefix);

// How many bytes of `line` its indent takes: the tabs and space separators (U+0020, the no-break
// spaces U+00A0 and U+202F, the ideographic space, every code point of Unicode's category Zs) it
// begins with, taken code point by code point.
std::size_t indentLength(std::string_view line);

// How much of a line a one-line label draws at most: more characters than any label is wide, and
// more code points in one character than the longest emoji sequence holds (ten); marks piled
// higher than that would leave the line anyway.
inline constexpr std::size_t kDrawnCharacters = 512;
inline constexpr std::size_t kDrawnCodePoints = 16;

// How a one-line label draws `text`: every line or paragraph break (LF, CR, CR LF, VT, FF, NEL,
// U+2028, U+2029) becomes one "↵" (U+21B5), and the explicit direction controls (U+202A to U+202E,
// U+2066 to U+2069) are left out, so that the text keeps to one line and nothing in it can reorder
// what follows it. Of the line so formed, no more is drawn than one line can show: its first
// kDrawnCharacters characters, and of each its first kDrawnCodePoints code points; past either
// limit the line is cut there and ends with "…" (U+2026). A toolkit's text layout can take seconds
// over one character of many thousand combining marks, or overflow its stack: it is never handed
// more, and this reads no further than it draws (direction controls left out apart). Only the
// drawing changes: the label's text itself stays as it was set. Bytes that are not well-formed
// UTF-8 are left as they are, each counted as one character.
std::string oneLineForDisplay(std::string_view text);

// The same text in UTF-16, for a toolkit whose strings are UTF-16 code units (Qt's QString,
// AppKit's NSString): every code point as it is, nothing added or dropped (a leading U+FEFF
// included), nothing normalised. Each maximal ill-formed part of `bytes` becomes one U+FFFD, as
// Unicode recommends.
std::u16string utf16FromUtf8(std::string_view bytes);

// Back to UTF-8: each surrogate that is not half of a pair becomes U+FFFD.
std::string utf8FromUtf16(std::u16string_view units);

}  // namespace text
