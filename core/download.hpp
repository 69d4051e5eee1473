// The download sequence: sets the line up, sends each file of the download
// list in its fixed order, waits for the last byte to leave the line, then
// prints a report line for each user file sent.
#pragma once

#include "core/programs.hpp"

// Build setting: whether the list begins with the lead file (core/program.cpp).
extern const bool WITH_LEAD_FILE;

void download();
