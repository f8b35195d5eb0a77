// The crossing into a toolkit's UTF-16 strings and back against ICU's own conversions, each
// ill-formed part (or lone surrogate) replaced by U+FFFD. The input is read twice: as UTF-8 bytes,
// and as UTF-16 code units (pairs of bytes, low byte first).
#include "fuzz/oracle.hpp"
#include "tests/text/icu_utf16.hpp"
#include "text/text.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Code units as hexadecimal numbers, for a report.
std::string unitsShown(std::u16string_view units) {
    std::string out;
    static const char kDigits[] = "0123456789ABCDEF";
    for (const char16_t unit : units) {
        if (!out.empty()) out += ' ';
        for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 0xF];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::u16string units = text::utf16FromUtf8(bytes);
    const std::u16string expectedUnits = icuUtf16(bytes).value_or(u"(ICU failed)");
    if (units != expectedUnits)
        oracle::difference("utf16FromUtf8", bytes, unitsShown(units), unitsShown(expectedUnits));
    // Well-formed text comes back byte for byte; any other comes back as its repaired form.
    const std::string back = text::utf8FromUtf16(units);
    const std::string expectedBack = oracle::decodeUtf8(bytes) ? std::string(bytes) : oracle::repaired(bytes);
    if (back != expectedBack)
        oracle::difference("utf8FromUtf16 after utf16FromUtf8", bytes, oracle::shown(back),
                           oracle::shown(expectedBack));

    std::u16string raw(size / 2, u'\0');
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    const std::string utf8 = text::utf8FromUtf16(raw);
    const std::string expectedUtf8 = icuUtf8(raw).value_or("(ICU failed)");
    if (utf8 != expectedUtf8)
        oracle::difference("utf8FromUtf16", unitsShown(raw), oracle::shown(utf8),
                           oracle::shown(expectedUtf8));
    if (!text::isWellFormedUtf8(utf8))
        oracle::difference("utf8FromUtf16 is UTF-8", unitsShown(raw), utf8, "");
    return 0;
}
