// The gaps of a captured download as an SVG picture: a point a byte, the
// pause as a line, early bytes and framing errors marked, where each file
// begins labelled. Plain text, no library: an SVG is XML.
#pragma once

#include <string>

#include "timing.hpp"

std::string gap_plot(const Timing& timing, const std::string& title);
