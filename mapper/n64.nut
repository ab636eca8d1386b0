// Mapper script for Nintendo 64 cartridges on the USB cartridge reader.
//
// The program calls one entry point per job with the job handle d:
//   cpu_dump(d, romSize, romSize)     dump the ROM into the job buffer
//   save_dump(d, ramSize, ramType)    read the save memory into the buffer
//   save_write(d, ramSize, ramType)   write the buffer into the save memory
// ramType: 0 SRAM, 1 EEPROM, 2 flash RAM. Every transfer fills or drains the
// job buffer from where the previous one stopped (see docs/mapper-scripts.md).

const ROM_START = 0x10000000;   // cartridge ROM on the bus
const SRAM_START = 0x08000000;  // battery-backed SRAM on the bus
const SRAM_SIZE = 32768;
const READ_PIECE = 0xC00000;    // cpu_read moves at most 12 MiB per call
const EEPROM_BLOCK = 512;       // eep_read/eep_write move one block per call

// The reader's initialisation leaves its read pointer at the start of the
// ROM, and every read moves it on, so the ROM comes out piece by piece.
function cpu_dump(d, romSize, unused) {
    for (local done = 0; done < romSize; done += READ_PIECE) {
        local piece = romSize - done;
        if (piece > READ_PIECE) piece = READ_PIECE;
        cpu_read(d, ROM_START + done, piece);
    }
}

function check_sram_size(size) {
    if (size < EEPROM_BLOCK || size > SRAM_SIZE || size % EEPROM_BLOCK != 0)
        throw "this script serves SRAM saves of 512 to " + SRAM_SIZE + " bytes, not " + size + " bytes";
}

// Blocks of a 4 Kbit (512-byte) or 16 Kbit (2048-byte) EEPROM.
function eeprom_blocks(size) {
    if (size != 512 && size != 2048)
        throw "this script serves EEPROM saves of 512 or 2048 bytes, not " + size + " bytes";
    return size / EEPROM_BLOCK;
}

function refuse_type(type) {
    if (type == 2)
        throw "flash RAM saves are transferred by the program itself, not by the mapper script";
    throw "unknown save type " + type;
}

function save_dump(d, size, type) {
    if (type == 0) {
        check_sram_size(size);
        cpu_read(d, SRAM_START, size);
    } else if (type == 1) {
        local blocks = eeprom_blocks(size);
        for (local block = 0; block < blocks; ++block)
            eep_read(d, 0, block);
    } else {
        refuse_type(type);
    }
}

function save_write(d, size, type) {
    if (type == 0) {
        check_sram_size(size);
        cpu_write(d, SRAM_START, size);
    } else if (type == 1) {
        local blocks = eeprom_blocks(size);
        for (local block = 0; block < blocks; ++block)
            eep_write(d, 0, block);
    } else {
        refuse_type(type);
    }
}
