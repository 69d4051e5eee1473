// The rules file that s19load-port writes: one file in /etc/udev/rules.d of
// the package's rule's name, which replaces that rule and names both ports.
#pragma once

#include <string>
#include <vector>

#include "ports.hpp"

inline constexpr const char* RULES_NAME = "61-s19load-ports.rules";

// One port's part of the file: a comment line and a rule line.
struct Assignment {
    std::string comment, rule;
};

// The package's default: the on-board UART ttyS0 (port 1) or ttyS1, and on
// a Raspberry Pi the pin header's UART port 1.
Assignment default_assignment(int port);

// The UART that the default makes this port, "" when the machine has none.
std::string default_uart(const Machine& machine, int port);

// How port is to match this device, with why in note when it is by the USB
// socket; false with why in reason when no rule can tell it apart.
bool assignment_for(const Port& device, const Machine& machine, int port, Assignment& made,
                    std::string& note, std::string& reason);

// A serial number that many adapters share, which tells none apart.
bool shared_serial(const std::string& serial);

// Whether a rule line that s19load-port writes (or the package's) matches
// this tty, as udev would match it.
bool rule_matches(const std::string& rule, const Port& port);

// The attached ttys a port's rule matches: for the default, its UART.
std::vector<const Port*> matched_by(const Assignment& kept, int port, const Machine& machine);

// A port matched by serial number whose rule now matches more than one
// tty: the rule by the USB socket it was in when assigned, when one of them
// is there. False when none is.
bool socket_fallback(const Assignment& kept, const Machine& machine, int port, Assignment& made,
                     const Port*& device);

// The whole file, both ports.
std::string rules_text(const Assignment& port1, const Assignment& port2);

// Reads the file as s19load-port writes it: each port's part, the default
// where it is missing. False when the text is not one s19load-port wrote.
bool parse_rules(const std::string& text, Assignment& port1, Assignment& port2);
