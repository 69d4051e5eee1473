// One program's row of the table (core/programs.hpp) as the core's build
// settings: built once for each program, whose name LOADER_PROGRAM gives.
#include "core/download.hpp"
#include "core/programs.hpp"
#include "core/transmitter.hpp"

const uint16_t PORT_BASE = THIS_PROGRAM.port_base;
const uint8_t BIOS_PORT = THIS_PROGRAM.bios_port;
const bool WITH_LEAD_FILE = THIS_PROGRAM.lead_file;
const uint16_t PACING_COUNT = THIS_PROGRAM.pacing_count;
