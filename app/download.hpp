// The download sequence: sets the line up, sends each file of the download
// list in its fixed order, then prints a report line for each user file sent.
#pragma once

// Build setting: whether the list begins with the lead file. Each program
// defines it (app/programs/).
extern const bool WITH_LEAD_FILE;

void download();
