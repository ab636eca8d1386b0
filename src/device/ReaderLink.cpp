#include "ReaderLink.h"

#include "CommandSector.h"
#include "ReaderDiscovery.h"
#include "ReaderTrace.h"
#include "VolumeTransport.h"
#include "platform/DeviceFiles.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> zeroedSectors(uint32_t count)
{
    return std::vector<uint8_t>(static_cast<size_t>(count) * SECTOR_SIZE, 0);
}

void putSelector(uint8_t* sector, uint32_t selector)
{
    sector[8] = static_cast<uint8_t>(selector & 3);
}

std::string textUpToZero(const uint8_t* bytes, size_t size)
{
    const uint8_t* end = std::find(bytes, bytes + size, 0);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(end - bytes));
}

} // namespace

ReaderLink::ReaderLink() : transport_(std::make_shared<VolumeTransport>())
{
}

ReaderLink::~ReaderLink() = default;

bool ReaderLink::use(const std::string& mountPoint)
{
    return use(probe_volume(mountPoint));
}

bool ReaderLink::use(const ReaderCandidate& candidate)
{
    if (candidate.state != ReaderCandidate::State::Reader)
        return false;
    use(std::make_shared<VolumeTransport>(candidate.volume.mountPoint), candidate.volume.mountPoint,
        candidate.volume.label.substr(0, LABEL_KEPT), textUpToZero(candidate.identity, sizeof candidate.identity));
    return true;
}

void ReaderLink::use(std::shared_ptr<ReaderTransport> transport, const std::string& name, const std::string& label,
                     const std::string& identity)
{
    transport_ = std::move(transport);
    root_ = name;
    label_ = label;
    identity_ = identity;
    ReaderTrace::reader(root_, label_, identity_);
}

IoResult ReaderLink::readFile(const char* name, int32_t offset, void* dst, uint32_t len, const platform::Arrived& arrived)
{
    const auto began = std::chrono::steady_clock::now();
    if (len >= BOUNCE_SIZE) {
        const IoResult read = transport_->read(name, offset, dst, len, arrived);
        ReaderTrace::answer(name, offset, len, read, micros_since(began), dst);
        return read;
    }
    // Short requests become one 1024-byte read; the caller gets len bytes of
    // the bounce buffer whatever arrived, and the count of the whole read.
    const IoResult whole = transport_->read(name, offset, bounce_.data(), BOUNCE_SIZE, {});
    ReaderTrace::answer(name, offset, BOUNCE_SIZE, whole, micros_since(began), bounce_.data());
    if (len > 0)
        std::memcpy(dst, bounce_.data(), len);
    return whole;
}

IoResult ReaderLink::readLongData(int32_t offset, void* dst, uint32_t len, const platform::Arrived& arrived)
{
    const auto began = std::chrono::steady_clock::now();
    const IoResult read = transport_->read(DATA_FILE, offset, dst, len, arrived);
    ReaderTrace::answer(DATA_FILE, offset, len, read, micros_since(began), dst);
    return read;
}

IoResult ReaderLink::readStatus(int32_t offset, void* dst, uint32_t len)
{
    return readFile(STATUS_FILE, offset, dst, len);
}

IoResult ReaderLink::readData(int32_t offset, void* dst, uint32_t len, const platform::Arrived& arrived)
{
    if (len >= BOUNCE_SIZE)
        return readLongData(offset, dst, len, arrived);
    return readFile(DATA_FILE, offset, dst, len, arrived);
}

IoResult ReaderLink::send(uint8_t* sectors, uint32_t len, const platform::Sent& sent)
{
    return transport_->send(sectors, len, sent);
}

// selector < 0: the command has none.
IoResult ReaderLink::sendSingle(uint16_t code, uint32_t address, int32_t selector)
{
    std::vector<uint8_t> sector = zeroedSectors(1);
    sector_put_code(sector.data(), code);
    if (address != 0)
        sector_put32(sector.data(), 3, address);
    if (selector >= 0)
        putSelector(sector.data(), static_cast<uint32_t>(selector));
    return send(sector.data(), SECTOR_SIZE);
}

// Whether a reader's initialisation also moves its read pointer to the ROM's
// start is not known; the address is set with it, in the same write, so that
// the first read is the ROM's wherever the pointer stood before.
IoResult ReaderLink::init()
{
    std::vector<uint8_t> sectors = zeroedSectors(2);
    sector_put_code(sectors.data(), CMD_INIT);
    sector_put_code(sectors.data() + SECTOR_SIZE, CMD_SET_ADDRESS);
    sector_put32(sectors.data() + SECTOR_SIZE, 3, CART_ROM_START);
    return send(sectors.data(), static_cast<uint32_t>(sectors.size()));
}

// Reading the save memory needs the reader's pointer moved there first; if
// that command did not go out, the data file would hold something else.
IoResult ReaderLink::read(uint32_t address, void* dst, uint32_t len, const platform::Arrived& arrived)
{
    if (address == CART_SAVE_START) {
        const IoResult moved = setAddress(CART_SAVE_START);
        if (!moved)
            return moved;
    }
    return readData(0, dst, len, arrived);
}

IoResult ReaderLink::setAddress(uint32_t address)
{
    return sendSingle(CMD_SET_ADDRESS, address, -1);
}

IoResult ReaderLink::writeWords(const uint32_t* addresses, const uint32_t* values, uint32_t count)
{
    std::vector<uint8_t> sectors = zeroedSectors(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* sector = sectors.data() + i * SECTOR_SIZE;
        sector_put_code(sector, CMD_CART_WRITE);
        sector_put32(sector, 3, addresses[i]);
        sector_put16(sector, 7, 2);
        sector_put16(sector, 9, values[i] & 0xFFFF);
    }
    return send(sectors.data(), static_cast<uint32_t>(sectors.size()));
}

// A count that is not a multiple of 64 ends with one shorter chunk that
// carries its real length; no byte past count is read.
IoResult ReaderLink::writeBlock(uint32_t start, const uint8_t* src, int32_t count, const platform::Sent& written)
{
    const uint32_t total = count > 0 ? static_cast<uint32_t>(count) : 0;
    const uint32_t chunks = (total + CART_WRITE_CHUNK - 1) / CART_WRITE_CHUNK;
    std::vector<uint8_t> sectors = zeroedSectors(chunks);
    for (uint32_t k = 0; k < chunks; ++k) {
        uint8_t* sector = sectors.data() + k * SECTOR_SIZE;
        const uint32_t offset = k * CART_WRITE_CHUNK;
        const uint32_t length = std::min(CART_WRITE_CHUNK, total - offset);
        sector_put_code(sector, CMD_CART_WRITE);
        sector_put32(sector, 3, start + offset);
        sector_put16(sector, 7, length);
        std::memcpy(sector + 9, src + offset, length);
    }
    platform::Sent sectorsSent;
    if (written) {
        sectorsSent = [&written, total](uint32_t bytes) {
            written(std::min(total, bytes / SECTOR_SIZE * CART_WRITE_CHUNK));
        };
    }
    return send(sectors.data(), static_cast<uint32_t>(sectors.size()), sectorsSent);
}

// Unsent, or answered short, the status file would hold an earlier answer.
IoResult ReaderLink::eepRead(uint8_t* dst, uint32_t selector)
{
    const IoResult sent = sendSingle(CMD_EEP_READ, 0, static_cast<int32_t>(selector & 3));
    if (!sent)
        return sent;
    const IoResult answer = readStatus(0, dst, EEP_BLOCK);
    return answer.bytes >= EEP_BLOCK ? answer : IoResult{0, answer.error};
}

IoResult ReaderLink::eepWrite(const uint8_t* src, uint32_t selector)
{
    std::vector<uint8_t> sectors = zeroedSectors(2);
    for (uint32_t half = 0; half < 2; ++half) {
        uint8_t* sector = sectors.data() + half * SECTOR_SIZE;
        sector_put_code(sector, CMD_EEP_WRITE);
        sector_put32(sector, 4, half * 256);
        putSelector(sector, selector);
        std::memcpy(sector + 12, src + half * 256, 256);
    }
    return send(sectors.data(), static_cast<uint32_t>(sectors.size()));
}
