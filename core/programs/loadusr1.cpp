// Build settings of loadusr1: port 1, user files only, short pacing.
#include "core/download.hpp"
#include "core/transmitter.hpp"

const uint16_t PORT_BASE = 0x3F8;
const uint8_t BIOS_PORT = 0;
const bool WITH_LEAD_FILE = false;
const uint16_t PACING_COUNT = 592;
