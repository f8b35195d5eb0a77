// Text from outside (a path, a label, a device or command name) made fit for the disk utility's
// output. Pure: tested without root.
#pragma once

#include <string>
#include <string_view>

namespace diskutil {

// `bytes` made fit for one line of output: control characters, and every byte that is no part of
// a well-formed UTF-8 character, are written as \xHH, so outside text can neither add a line nor
// break the UTF-8 of the output; every other character is kept as it is (a name that the kernel
// cut inside its last character keeps the ones before it). The last character of the field name
// that the window looks for (macos::kDeviceNodeField, "Device Node:") is written \xHH too where
// it would complete that name: the window takes the first line holding it for the device-node
// fact, so no outside text may hold it. No other code point is canonically equivalent to one of
// its characters, so the literal spelling is its only one.
std::string printable(std::string_view bytes);

}  // namespace diskutil
