// The memo file: the device node and name of the last disconnected volume, kept between runs.
// It lives at a fixed name in a shared, world-writable directory, so every operation assumes that
// another user may have planted a file, a link or a FIFO there. Plain values in and out, no throw.
#pragma once

#include "base/descriptor.hpp"

#include <memory>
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

// A memo as read(), with the file that held it kept open: as long as it is, no other file can
// take that file's identity, and a memo written since (write() makes a new file) is told apart.
struct Snapshot {
    std::string content;
    std::unique_ptr<Descriptor> file;
};
std::optional<Snapshot> snapshot(const std::string& path);

// Unlinks the path (a link itself, not its target). True on success.
bool remove(const std::string& path);

// Unlinks the path only while it still names the file of `read` with the same text, so that a
// memo written meanwhile, by another window say, stays. True when it was removed. Never removes
// what a concurrent write() puts in place, whenever that lands.
bool removeIfUnchanged(const std::string& path, const Snapshot& read);

// The reading rule: {device node, name}, or nullopt when the memo is corrupt. The text is split on
// "|" by grapheme clusters with empty pieces dropped; the first piece is the device node and the
// name runs from the start of the second piece to the end of the last, exactly as in the file.
std::optional<std::pair<std::string, std::string>> parse(std::string_view content);

}  // namespace memo
