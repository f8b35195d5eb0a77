// Turning a volume's label, which comes from the disk and so from anyone, into the name of its
// directory under /Volumes.
#pragma once

#include "diskutil/texts.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace diskutil {

// Room for the number added on a name clash (" 9999") under the kernel's 255-byte name limit.
inline constexpr std::size_t kMaxNameBytes = 240;

// One path component that is safe to create under /Volumes for a volume labelled `label`:
// - not well-formed UTF-8, empty, or only blanks: texts::kUntitled ("Sans titre");
// - "/" becomes ":" (as macOS shows it), every control character (C0, DEL, C1) becomes "_";
// - a leading "." or "-" becomes "_", so the name is never ".", "..", hidden from a listing of
//   /Volumes, or taken for an option;
// - cut at a character boundary to at most kMaxNameBytes bytes; a cut that leaves only blanks
//   gives texts::kUntitled.
std::string volumeDirName(std::string_view label);

// The name tried on the `attempt`-th clash: `base` itself first, then "base 1", "base 2", …
std::string numberedName(std::string_view base, unsigned attempt);

}  // namespace diskutil
