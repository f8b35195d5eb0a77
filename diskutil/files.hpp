// Files and directories that the kernel writes (/proc, /sys), read one way: a whole file at once,
// a directory's entries one by one.
#pragma once

#include "diskutil/failure.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace diskutil {

// The whole text of the file at `path`.
Result<std::string> readFile(const std::string& path);

// Calls `visit(name)` for each entry of the directory at `path`, or open at `fd` (which stays open),
// "." and ".." left out, until it answers false. False when the directory cannot be read.
bool forEachEntry(const std::string& path, const std::function<bool(std::string_view name)>& visit);
bool forEachEntry(int fd, const std::function<bool(std::string_view name)>& visit);

}  // namespace diskutil
