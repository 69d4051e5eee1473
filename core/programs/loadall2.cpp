// Build settings of loadall2: port 2, lead file, long pacing.
#include "core/download.hpp"
#include "core/transmitter.hpp"

const uint16_t PORT_BASE = 0x2F8;
const uint8_t BIOS_PORT = 1;
const bool WITH_LEAD_FILE = true;
const uint16_t PACING_COUNT = 4096;
