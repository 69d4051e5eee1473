// Which strings that come from a device (its serial number, its product
// name) a udev rule may hold; they are shown through printable()
// (platform/common/printable.hpp), as every tool of the project shows them.
#pragma once

#include <string>

// Not empty, and only letters, digits, '.', '_', '-', ':' and '/': nothing
// that ends a value, starts a key or is a pattern in a udev rule.
bool safe_for_rule(const std::string& value);
