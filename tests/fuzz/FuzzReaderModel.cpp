// The virtual reader's sector parser and model: any bytes as commands and
// reads, sealed or not, at any offsets.
#include "CommandSector.h"
#include "DiskImage.h"
#include "ReaderModel.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Turns the input into a run of calls on one ReaderModel: the first byte picks its configuration,
// then an opcode byte picks a write or read whose arguments come from the bytes after it. The
// model lives for the whole input, so a later step meets the state earlier ones left. Input
// answers zero once its bytes are used up, so a step cut short still completes.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Big-endian: the bytes 0x01 0x02 give 258.
    uint64_t number(int bytes)
    {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | byte();
        return value;
    }
    void take(uint8_t* out, size_t len)
    {
        for (size_t i = 0; i < len; ++i)
            out[i] = byte();
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// For example 0x8B, 139, gives save kind 139 % 5 = 4, order 17 % 4 = 1 and, with bit 7 set, the
// identity BOOT_N64P2.
ReaderConfig configFrom(uint8_t choice)
{
    ReaderConfig c;
    c.rom.assign(64 * 1024, 0x5A);
    c.save = static_cast<SaveKind>(choice % 5);
    c.order = static_cast<DeliveryOrder>((choice >> 3) % 4);
    c.identity = choice & 0x80 ? "BOOT_N64P2" : "N64_PCB03_FW316";
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    ReaderModel model(configFrom(in.byte()));
    // Read lengths are two-byte numbers, at most 65535, so they fit.
    std::vector<uint8_t> buffer(1 << 16);
    uint8_t sector[512];
    while (!in.empty()) {
        switch (in.byte() % 6) {
        case 0:  // a command sector, sealed so that it reaches the commands
            in.take(sector, sizeof sector);
            sector_seal_all(sector, sizeof sector);
            model.commandTruncated();
            model.commandWrite(sector, sizeof sector, 0);
            break;
        case 1: {  // raw bytes anywhere in the command file
            const uint64_t offset = in.number(8);
            const size_t len = in.byte() * 4;
            in.take(buffer.data(), len);
            model.commandWrite(buffer.data(), len, offset);
            break;
        }
        case 2:
            in.take(sector, sizeof sector);
            model.takeSector(sector);
            break;
        case 3:
            // The modulo keeps the start inside the data file; the read may still run past its
            // end.
            model.readData(buffer.data(), in.number(2), in.number(8) % ReaderModel::kDataFileSize);
            break;
        case 4:
            model.readStatus(buffer.data(), in.number(2), in.number(4));
            break;
        default:
            model.readCommand(buffer.data(), in.number(2), in.number(8));
            break;
        }
    }
    return 0;
}
