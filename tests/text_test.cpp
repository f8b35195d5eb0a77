/*
 * Checks text::split and text::failureText on texts with CR LF breaks and trailing empty lines.
 */
#include "text/text.hpp"

#include <gtest/gtest.h>

TEST(Split, Basic) {
    const auto pieces = text::split("a\nb\r\nc\n\n", '\n');
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], "a");
    EXPECT_EQ(pieces[1], "b\r\nc");
    EXPECT_EQ(text::failureText("x\nfin\n\n"), "\u26A0\uFE0F fin");
}
