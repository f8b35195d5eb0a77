// ICU's conversions between UTF-8 and UTF-16, each ill-formed part or lone surrogate replaced by
// U+FFFD: the independent oracle of text/'s UTF-16 crossing, for its suite and its fuzz target.
// Nothing when ICU fails.
#pragma once

#include <unicode/ustring.h>

#include <optional>
#include <string>
#include <string_view>

inline std::optional<std::u16string> icuUtf16(std::string_view bytes) {
    std::u16string out(bytes.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

inline std::optional<std::string> icuUtf8(std::u16string_view units) {
    std::string out(units.size() * 3 + 1, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, units.data(),
                       static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}
