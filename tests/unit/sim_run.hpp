// Helpers for tests on the simulation platform.
#pragma once

#include <string>

#include "../hex.hpp"
#include "platform/sim/sim.hpp"

inline const std::string LEAD_IN(10, '\0');
