// The memo file: the device node and name of the last disconnected volume, kept between runs.
// It lives at a fixed name in a shared, world-writable directory, so every operation assumes that
// another user may have planted a file, a link or a FIFO there. Plain values in and out, no throw.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace memo {

// Replaces the file at `path` with exactly `content`, atomically: a private temporary file in the
// same directory is written, flushed to disk and renamed over the path. A link at the path is
// replaced, never followed. False on any failure, and then nothing is left behind.
bool write(const std::string& path, std::string_view content);

// The whole text of the file at `path`; nullopt when it is absent or unreadable, when it is not a
// regular file of our own with a single link, or when its bytes are not well-formed UTF-8.
std::optional<std::string> read(const std::string& path);

// Unlinks the path (a link itself, not its target). True on success.
bool remove(const std::string& path);

// The reading rule: {device node, name}, or nullopt when the memo is corrupt. The text is split on
// "|" by grapheme clusters with empty pieces dropped; the first piece is the device node and the
// name runs from the start of the second piece to the end of the last, exactly as in the file.
std::optional<std::pair<std::string, std::string>> parse(std::string_view content);

}  // namespace memo
