#include "actions/info.hpp"

#include "text/text.hpp"

#include <optional>

std::string deviceNode(std::string_view info) {
    static constexpr std::string_view kField = "Device Node:";
    for (const std::string_view line : text::split(info, '\n')) {
        if (!text::containsCanonically(line, kField)) continue;
        const std::optional<std::string_view> last = text::lastPiece(line, ' ');
        if (!last || *last == "Node:") return {};
        return std::string(*last);
    }
    return {};
}
