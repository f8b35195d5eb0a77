#include "actions/diskutil_output.hpp"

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

namespace {

// Whether `line` begins, after any indent, with one of the follow-up prefixes as whole characters.
// Each prefix begins with a letter, so a space carrying a mark stops the indent before a mark, not
// before the prefix; and "If " followed by a combining mark ends in no blank.
//
// Whether macOS's disk utility ever indents these lines is not known; its own lines come
// unindented. Taking any horizontal space for an indent costs little when wrong: a real cause that
// begins "If " after a tab is then passed over for the line before it, or shown all the same when
// every line is one. Missing an indented follow-up line costs more: the user is shown advice, or
// the holder's parent (launchd, PID 1), as the reason for the failure.
bool isFollowUp(std::string_view line) {
    const std::string_view rest = line.substr(text::indentLength(line));
    for (const std::string_view prefix : kFollowUpPrefixes) {
        if (text::startsWithWholeCharacters(rest, prefix)) return true;
    }
    return false;
}

// The line that a failure text shows: walked back from the last line over the follow-up lines.
std::optional<std::string_view> failureLine(std::string_view output) {
    const auto last = text::lastPiece(output, '\n');
    for (auto line = last; line;
         line = text::lastPiece(output.substr(0, static_cast<std::size_t>(line->data() - output.data())),
                                '\n')) {
        if (!isFollowUp(*line)) return line;
    }
    return last;
}

}  // namespace

std::string failureText(std::string_view output, std::string_view prefix, std::string_view fallback) {
    static constexpr std::size_t kLimit = 60;
    const auto line = failureLine(output);
    // Whatever the prefix, kLimit clusters of the line are always enough, so the line is never
    // copied whole.
    const std::string_view shown = line ? text::firstGraphemes(*line, kLimit) : fallback;
    std::string text;
    text.reserve(prefix.size() + shown.size());
    text.append(prefix).append(shown);
    text.resize(text::firstGraphemes(text, kLimit).size());
    return text;
}
