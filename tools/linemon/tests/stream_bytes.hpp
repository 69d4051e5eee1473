// The bytes of a download as the tests write them in hex, and what the
// tests of a live line need to know of the build.
#pragma once

#include <string>

inline const std::string LEAD = "00 00 00 00 00 00 00 00 00 00 ";
inline const std::string P = " 50";
inline const std::string Z = " 5A";
// Ends a file, and sends two empty ones as for files a program does not
// find: the whole download of a program that sends 3.
inline const std::string AND_TWO_EMPTY = P + " " + LEAD + "50 " + LEAD + "5A";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
