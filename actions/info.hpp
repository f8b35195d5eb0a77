// Reading the disk utility's "info" output.
#pragma once

#include <string>
#include <string_view>

// The device node in `info`: the last blank-separated piece of the first line that holds
// "Device Node:" (compared by canonical equivalence). Empty when no line holds it, or when nothing
// but blanks follows the field name — the last piece would then be the name's own word, and a
// volume unmounted under that name could never be mounted again.
std::string deviceNode(std::string_view info);
