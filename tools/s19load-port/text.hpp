// What s19load-port does with strings that come from a device (its serial
// number, its product name): how they are shown, and which of them a udev
// rule may hold.
#pragma once

#include <string>

// Valid UTF-8 printable text as it is; each control byte (below 0x20, 0x7F),
// each C1 control (its two bytes), each byte of invalid UTF-8 as \xHH, and a
// backslash as \\.
std::string escaped(const std::string& text);

// Not empty, and only letters, digits, '.', '_', '-', ':' and '/': nothing
// that ends a value, starts a key or is a pattern in a udev rule.
bool safe_for_rule(const std::string& value);
