// The label's rule of the toolkit's contract (contract.hpp), in a file of its own: the rest of the
// contract calls on a backend, and a program that links the contract for something else (a string
// function the linker may take from it) must not need one.
#include "toolkit/contract.hpp"

#include "text/text.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace toolkit::rules {

LabelLine labelLine(std::string_view text, const LabelWidth& width) {
    static constexpr std::string_view kEllipsis = "\u2026";
    LabelLine shown{text::oneLineForDisplay(text), {}};
    if (width.fits(shown.line)) {
        shown.drawn = shown.line;
        return shown;
    }
    // Where the line's first 1, 2, 3... characters end: a cut never splits one.
    const std::string_view line = shown.line;
    std::vector<std::size_t> ends;
    for (std::size_t end = 0; end < line.size();) {
        end += text::firstGraphemes(line.substr(end), 1).size();
        ends.push_back(end);
    }
    const auto head = [&](std::size_t characters) {
        return std::string(line.substr(0, characters > 0 ? ends[characters - 1] : 0)).append(kEllipsis);
    };
    // The most characters that fit with the ellipsis, found by halving: the line may hold hundreds,
    // and each measure lays the text out.
    std::size_t kept = 0;
    for (std::size_t low = 1, high = ends.size(); low <= high;) {
        const std::size_t middle = low + (high - low) / 2;
        if (width.fits(head(middle))) {
            kept = middle;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    shown.drawn = head(kept);
    return shown;
}

}  // namespace toolkit::rules
