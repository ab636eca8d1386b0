// The program's handling of everything a reader answers: the identity block,
// the status block after each command (flash chip identity and erase status,
// firmware bank checks, serial number, EEPROM blocks) and the cartridge
// header in the data file, of any content and any length.
#include "CartridgeProbe.h"
#include "FirmwareUpdateJob.h"
#include "FramChip.h"
#include "ReaderLink.h"
#include "ServiceLink.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string& volume()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/n64fuzz.XXXXXX";
        const std::string made = mkdtemp(pattern);
        return made;
    }();
    return folder;
}

void put(const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(volume() + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The status file: zero-filled up to a length the input chooses, with the
// input's bytes as the answer at offset 0 and as the identity block.
std::vector<uint8_t> statusFile(const uint8_t* data, size_t size)
{
    const size_t length = size > 0 ? (data[0] * 137u) % 34817u : 0;
    std::vector<uint8_t> status(length, 0);
    for (size_t i = 0; i < 32 && 1 + i < size; ++i) {
        if (i < 16 && 32768 + i < length)
            status[32768 + i] = data[1 + i];
        else if (i >= 16 && i - 16 < length)
            status[i - 16] = data[1 + i];
    }
    return status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    put(STATUS_FILE, statusFile(data, size));
    put(DATA_FILE, size > 33 ? std::vector<uint8_t>(data + 33, data + size) : std::vector<uint8_t>());
    ReaderLink link;
    if (link.use(volume())) {
        const QString identity = QString::fromStdString(link.identity());
        FirmwareUpdateJob::firmwareVersion(identity);
        FirmwareUpdateJob::inBootLoader(identity);
        InsertedCartridge cartridge;
        if (link.init())
            read_inserted_cartridge(link, cartridge);
        std::vector<uint8_t> block(512);
        link.eepRead(block.data(), 0);
    }
    ServiceLink service;
    if (service.use(volume())) {
        uint8_t answer[16];
        if (service.framIdentify(answer).bytes == sizeof answer)
            find_fram_chip(answer[7]);
        const std::vector<uint8_t> status = statusFile(data, size);
        if (!status.empty() && (status[0] == 0x55 || status[0] == 0xAA))
            service.framErase();
        std::vector<uint8_t> chip(8192);
        service.framRead(1, 0, chip.data(), static_cast<uint32_t>(chip.size()));
        service.bankCheck(0x08004000);
        uint8_t serial[8];
        service.readSerial(serial, sizeof serial);
        service.identity();
    }
    return 0;
}
