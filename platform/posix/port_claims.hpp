// What a port's path leads to, and who else claims it: the links the open
// follows, and the devices that udev's database says claim a link. Part of
// the port guard of the Linux line (line.cpp), which refuses such a port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The path, then each path its links lead to in turn: the last is what
// opens.
std::vector<std::string> link_chain(const char* start);

// Why a link that several devices claim leads to no board for sure, with
// the way to tie it to one (port_index: 0 for port 1); "" when one or none
// claims it.
std::string claimed_by_several_reason(const char* device, uint8_t port_index);
