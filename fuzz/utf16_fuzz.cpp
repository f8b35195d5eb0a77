// The crossing into a toolkit's UTF-16 strings and back against ICU's own conversions, each
// ill-formed part (or lone surrogate) replaced by U+FFFD. The input is read twice: as UTF-8 bytes,
// and as UTF-16 code units (pairs of bytes, low byte first).
#include "fuzz/oracle.hpp"
#include "text/text.hpp"

#include <unicode/ustring.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::u16string icuUtf16(std::string_view bytes) {
    std::u16string out(bytes.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) oracle::difference("u_strFromUTF8WithSub", bytes, "", u_errorName(status));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string icuUtf8(std::u16string_view units) {
    std::string out(units.size() * 3 + 1, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, units.data(),
                       static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) oracle::difference("u_strToUTF8WithSub", "", "", u_errorName(status));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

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
    const std::u16string expectedUnits = icuUtf16(bytes);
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
    const std::string expectedUtf8 = icuUtf8(raw);
    if (utf8 != expectedUtf8)
        oracle::difference("utf8FromUtf16", unitsShown(raw), oracle::shown(utf8),
                           oracle::shown(expectedUtf8));
    if (!text::isWellFormedUtf8(utf8))
        oracle::difference("utf8FromUtf16 is UTF-8", unitsShown(raw), utf8, "");
    return 0;
}
