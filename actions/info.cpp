#include "actions/info.hpp"

#include "base/contract.hpp"
#include "text/text.hpp"

#include <optional>

namespace {

constexpr std::string_view kField = macos::kDeviceNodeField;

// Where the line's first whole-character field name ends. The field is ASCII, and no character
// decomposes canonically into these letters, so a search byte for byte finds every candidate.
std::size_t fieldEnd(std::string_view line) {
    const std::size_t at = text::findWholeCharacters(line, kField);
    return at == std::string_view::npos ? at : at + kField.size();
}

}  // namespace

std::string deviceNode(std::string_view info) {
    // One line at a time, up to the first that holds the field: the output may be long, and a
    // list of all its lines would take many times its size.
    for (std::string_view rest = info; const auto line = text::firstPiece(rest, '\n');) {
        rest = rest.substr(static_cast<std::size_t>(line->data() - rest.data()) + line->size());
        // For the same reason as in fieldEnd, a line without the field's bytes cannot hold it: the
        // canonical search, which copies the line, only runs on the few lines that may.
        if (line->find(kField) == std::string_view::npos || !text::containsCanonically(*line, kField))
            continue;
        // Nothing but blanks after the field name: there is no node on this line.
        if (const std::size_t end = fieldEnd(*line);
            end != std::string_view::npos && line->find_first_not_of(' ', end) == std::string_view::npos)
            return {};
        const std::optional<std::string_view> last = text::lastPiece(*line, ' ');
        return last ? std::string(*last) : std::string();
    }
    return {};
}
