#include "actions/info.hpp"

#include "text/text.hpp"

#include <optional>

namespace {

constexpr std::string_view kField = "Device Node:";

// Where the line's first whole-character "Device Node:" ends. The field is ASCII, and no character
// decomposes canonically into these letters, so a plain search finds every candidate.
std::size_t fieldEnd(std::string_view line) {
    for (std::size_t at = line.find(kField); at != std::string_view::npos; at = line.find(kField, at + 1)) {
        const std::size_t end = at + kField.size();
        if (text::isGraphemeBoundary(line, at) && text::isGraphemeBoundary(line, end)) return end;
    }
    return std::string_view::npos;
}

}  // namespace

std::string deviceNode(std::string_view info) {
    for (const std::string_view line : text::split(info, '\n')) {
        if (!text::containsCanonically(line, kField)) continue;
        // Nothing but blanks after the field name: there is no node on this line.
        if (const std::size_t end = fieldEnd(line);
            end != std::string_view::npos && line.find_first_not_of(' ', end) == std::string_view::npos)
            return {};
        const std::optional<std::string_view> last = text::lastPiece(line, ' ');
        return last ? std::string(*last) : std::string();
    }
    return {};
}
