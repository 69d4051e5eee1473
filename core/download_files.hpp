// The files of the download list, in send order: the lead file first, only
// WITH_LEAD_FILE. The core sends them; a platform whose line can be a file
// keeps it off them. Here, below both, so that neither reaches up for them.
#pragma once

// Build setting: whether the list begins with the lead file. Each program
// defines it (core/programs/).
extern const bool WITH_LEAD_FILE;

inline constexpr const char* LEAD_FILE_NAME = "buffalo.s19";
inline constexpr const char* USER_FILE_NAMES[] = {"temp1.s19", "vectors.s19", "temp2.s19"};
