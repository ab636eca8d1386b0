#pragma once

class InfoTarget;

// Finds the reader, reports its label and firmware, reads the cartridge
// header, identifies the cartridge and presets the settings. Runs to the end
// on the calling thread.
void run_info_query(InfoTarget& target);
