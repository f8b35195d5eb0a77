#include "diskutil/printable.hpp"

#include "base/contract.hpp"
#include "text/text.hpp"

namespace diskutil {
namespace {

// The length of the well-formed character that `rest` begins with, its first byte being 0x80 or
// above; 0 when none begins there. It is the shortest of the next two to four bytes that is
// well-formed on its own: any longer one that is holds that same character first.
std::size_t wholeCharacterAt(std::string_view rest) {
    for (std::size_t length = 2; length <= 4 && length <= rest.size(); ++length) {
        if (text::isWellFormedUtf8(rest.substr(0, length))) return length;
    }
    return 0;
}

}  // namespace

std::string printable(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    auto escape = [&](unsigned char byte) {
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x80) {
            const std::size_t length = wholeCharacterAt(bytes.substr(i));
            if (length == 0) {
                escape(byte);  // no part of a whole character: the kernel may have cut a name there
                ++i;
            } else if (byte == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) <= 0x9F) {
                escape(byte);  // a C1 control character, U+0080..U+009F
                escape(static_cast<unsigned char>(bytes[i + 1]));
                i += length;
            } else {
                out += bytes.substr(i, length);
                i += length;
            }
        } else if (byte < 0x20 || byte == 0x7F) {
            escape(byte);
            ++i;
        } else {
            out += bytes[i++];
            // The field name is ASCII and no escape ends in it: only a byte taken as it is can
            // complete it, and that byte is then written escaped instead.
            if (std::string_view(out).ends_with(macos::kDeviceNodeField)) {
                out.pop_back();
                escape(byte);
            }
        }
    }
    return out;
}

}  // namespace diskutil
