// Names from outside shown on the terminal, as the Linux and Windows
// platforms and the tools share them.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/common/printable.hpp"

namespace {

// A name from outside (a folder, a process) cannot move the cursor, set
// the window title or fake a line of its own.
TEST(Printable, EscapesWhatWouldDriveTheTerminal)
{
    const std::pair<std::string, std::string> rows[] = {
        {"/home/ann/my board", "/home/ann/my board"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\nb\tc\x7F", "a\\x0Ab\\x09c\\x7F"},
        {"\x1B]0;title\x07", "\\x1B]0;title\\x07"},
        {"c1 \xC2\x9B here", "c1 \\xC2\\x9B here"}, // CSI as a C1 control
        {"\xC2\xA0 stays", "\xC2\xA0 stays"},       // U+00A0 is no control
        {"bad \xFF \xC3 \xC0\x80 \xED\xA0\x80", "bad \\xFF \\xC3 \\xC0\\x80 \\xED\\xA0\\x80"},
        {"back\\slash", "back\\\\slash"},
        {"cut \xE2\x82", "cut \\xE2\\x82"},
    };
    for (const auto& [text, want] : rows)
        EXPECT_EQ(printable(text), want) << want;
}

} // namespace
