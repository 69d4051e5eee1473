#include "rule_values.hpp"

bool safe_for_rule(const std::string& value)
{
    if (value.empty())
        return false;
    for (const char c : value) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '.' && c != '_' && c != '-' && c != ':' && c != '/')
            return false;
    }
    return true;
}
