// What every fuzz target shares: a byte-level UTF-8 reference, ICU as the independent oracle for
// grapheme clusters and normalisation, and the abort that reports a difference with its input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oracle {

// Decodes well-formed UTF-8 row by row of the Unicode table of well-formed byte sequences;
// nullopt at the first byte that no row allows.
std::optional<std::u32string> decodeUtf8(std::string_view bytes);

// The code points in UTF-8.
std::string encodeUtf8(std::u32string_view codePoints);

// The text with each maximal ill-formed subpart replaced by U+FFFD, so that a random input still
// yields a well-formed text to compare on.
std::string repaired(std::string_view bytes);

// Printable ASCII as it is, other code points as \u{...}, ill-formed bytes as \x{..}.
std::string escaped(std::string_view bytes);

// The grapheme cluster boundaries of a well-formed text as ICU's character break iterator finds
// them: byte offsets in increasing order, 0 and the size included.
std::vector<std::size_t> clusterBoundaries(std::string_view text);

// The grapheme clusters themselves, as views into `text`.
std::vector<std::string_view> clusters(std::string_view text);

// utf8proc leaves every code point it does not know at Grapheme_Cluster_Break=Other, while UAX #29
// makes the reserved ones of the emoji blocks Extended_Pictographic and the reserved default
// ignorables Control, and an ICU of a later Unicode version (Debian 13's) knows the code points
// assigned since; ICU follows the standard. This replaces each such code point by a private-use one
// of the same length, so that the cluster comparisons look past that known gap in the data.
std::string withoutUnassignedGaps(std::string_view wellFormed);

// The splitting rule on ICU's clusters: every cluster that is exactly `separator` ends a piece,
// and empty pieces are dropped. The pieces are views into `text`.
std::vector<std::string_view> split(std::string_view text, char separator);

// ICU's canonical decomposition (NFD) and composition (NFC) of a well-formed text.
std::string nfd(std::string_view text);
std::string nfc(std::string_view text);

// Reports a difference between our code and the oracle and aborts, so that libFuzzer keeps the input.
[[noreturn]] void difference(std::string_view rule, std::string_view input, std::string_view ours,
                             std::string_view expected);

// A text in a report: escaped, in quotes.
std::string shown(std::string_view text);

}  // namespace oracle
