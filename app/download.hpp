// The download sequence: sets the line up, sends each file of the download
// list in its fixed order, waits for the last byte to leave the line, then
// prints a report line for each user file sent.
#pragma once

// Build setting: whether the list begins with the lead file. Each program
// defines it (app/programs/).
extern const bool WITH_LEAD_FILE;

// The files of the download list, in send order: the lead file first, only
// WITH_LEAD_FILE. A platform whose line can be a file keeps it off these.
inline constexpr const char* LEAD_FILE_NAME = "buffalo.s19";
inline constexpr const char* USER_FILE_NAMES[] = {"temp1.s19", "vectors.s19", "temp2.s19"};

void download();
