// The name of a parameterised test, made of its case's description (its `what`): letters and
// digits kept, everything else "_", as GoogleTest wants it.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

inline std::string testNameOf(std::string_view what) {
    std::string name;
    for (const char c : what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// For INSTANTIATE_TEST_SUITE_P, over cases that have a `what`.
struct NamedByWhat {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return testNameOf(info.param.what);
    }
};
