// The fields and whole numbers of the texts that the kernel and the disk utility's own child
// processes write. Pure: tested without root.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace diskutil {

// The number, in `base`, that fills `text` entirely; nothing for an empty text, anything before or
// after the digits, or a number too large for `Number`.
template <typename Number>
std::optional<Number> wholeNumber(std::string_view text, int base = 10) {
    Number value{};
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// The next blank-separated field of `line`, consumed; empty when none is left.
inline std::string_view nextField(std::string_view& line) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const auto stop = line.find(' ');
    const std::string_view field = line.substr(0, stop);
    line.remove_prefix(stop == std::string_view::npos ? line.size() : stop);
    return field;
}

}  // namespace diskutil
