// Which device strings a udev rule may hold.
#include <gtest/gtest.h>

#include <string>

#include "rule_values.hpp"

namespace {

// Every byte between two letters: only letters, digits and . _ : / - pass,
// since any other could end a value, start a key or be a pattern.
TEST(SafeForRule, EveryByteValue)
{
    const std::string allowed = "._:/-";
    for (int c = 0; c < 256; ++c) {
        const bool want = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || allowed.find(char(c)) != std::string::npos;
        const std::string value = std::string("A") + char(c) + "B";
        EXPECT_EQ(safe_for_rule(value), want) << "byte " << c;
    }
    EXPECT_FALSE(safe_for_rule(""));
}

} // namespace
