#include "diskutil/label.hpp"

#include "text/text.hpp"

namespace diskutil {

std::string volumeDirName(std::string_view label) {
    if (!text::isWellFormedUtf8(label)) return std::string(texts::kUntitled);

    std::string name;
    name.reserve(label.size());
    for (std::size_t i = 0; i < label.size(); ++i) {
        const auto byte = static_cast<unsigned char>(label[i]);
        if (byte < 0x20 || byte == 0x7F) {
            name += '_';
        } else if (byte == 0xC2 && i + 1 < label.size() && static_cast<unsigned char>(label[i + 1]) <= 0x9F) {
            // U+0080..U+009F: the input is well-formed, so the next byte is a continuation byte.
            name += '_';
            ++i;
        } else if (byte == '/') {
            name += ':';
        } else {
            name += label[i];
        }
    }
    if (name.find_first_not_of(' ') == std::string::npos) return std::string(texts::kUntitled);
    if (name.front() == '.' || name.front() == '-') name.front() = '_';

    if (name.size() > kMaxNameBytes) {
        // Keep whole characters: the longest run of leading grapheme clusters that fits.
        std::string_view kept;
        for (std::size_t count = 1;; ++count) {
            const std::string_view longer = text::firstGraphemes(name, count);
            if (longer.size() > kMaxNameBytes || longer.size() == kept.size()) break;
            kept = longer;
        }
        if (kept.empty()) return std::string(texts::kUntitled);
        name.resize(kept.size());
        // The cut may leave nothing but the blanks that led a long label.
        if (name.find_first_not_of(' ') == std::string::npos) return std::string(texts::kUntitled);
    }
    return name;
}

std::string numberedName(std::string_view base, unsigned attempt) {
    std::string name(base);
    if (attempt > 0) name += " " + std::to_string(attempt);
    return name;
}

}  // namespace diskutil
