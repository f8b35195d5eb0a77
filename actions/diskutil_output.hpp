// How the window reads the disk utility's output: the device node that "info" gives, and the line
// that a failed run ends with.
#pragma once

#include <array>
#include <string>
#include <string_view>

// The device node in `info`: the last blank-separated piece of the first line that holds
// "Device Node:" (compared by canonical equivalence). Empty when no line holds it, or when nothing
// but blanks follows the field name — the last piece would then be the name's own word, and a
// volume unmounted under that name could never be mounted again.
std::string deviceNode(std::string_view info);

// How the disk utility's follow-up lines begin, after any indent (text::indentLength): macOS's ends
// a failure with the parent of the process that holds the volume, or with advice, after the line
// that says what happened. Each prefix begins with a letter and ends in an ASCII character, which
// must be a character of its own.
inline constexpr std::array<std::string_view, 2> kFollowUpPrefixes = {"Dissenter parent", "If "};

// What the status label shows after a failed run of the disk utility: `prefix` and the failure
// line, cut to its first 60 grapheme clusters. The failure line is the last non-empty line of
// `output` that is not a follow-up line; the last non-empty line when every one is; `fallback` when
// there is none. Lines are found from the end, so the work is proportional to the lines looked at.
std::string failureText(std::string_view output, std::string_view prefix, std::string_view fallback);
