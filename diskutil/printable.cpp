#include "diskutil/printable.hpp"

#include "base/contract.hpp"
#include "text/text.hpp"

namespace diskutil {

std::string printable(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    const bool wellFormed = text::isWellFormedUtf8(bytes);
    std::string out;
    out.reserve(bytes.size());
    auto escape = [&](unsigned char byte) {
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x20 || byte == 0x7F || (!wellFormed && byte >= 0x80)) {
            escape(byte);
        } else if (wellFormed && byte == 0xC2 && i + 1 < bytes.size() &&
                   static_cast<unsigned char>(bytes[i + 1]) <= 0x9F) {
            escape(byte);  // a C1 control character, U+0080..U+009F
            escape(static_cast<unsigned char>(bytes[++i]));
        } else {
            out += bytes[i];
            // The field name is ASCII and no escape ends in it: only a byte taken as it is can
            // complete it, and that byte is then written escaped instead.
            if (std::string_view(out).ends_with(contract::kDeviceNodeField)) {
                out.pop_back();
                escape(byte);
            }
        }
    }
    return out;
}

}  // namespace diskutil
