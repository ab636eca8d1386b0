#pragma once

#include "IoResult.h"
#include "ReaderTransport.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

constexpr uint32_t FRAM_BLOCK = 4096;
constexpr uint32_t FRAM_SIZE = 131072;
constexpr uint32_t PROGRAM_CHUNK = 256;
constexpr uint32_t SVC_IDENT_SIZE = 16;
// How long an erase of the flash RAM is polled for its end.
constexpr int FRAM_ERASE_POLL_MS = 10000;

// One reader's service link: a second path to it for the flash RAM save chip
// and the reader's own firmware. Every answer is read from offset 0 of the
// status file. The job that uses it owns it.
class ReaderLink;

class ServiceLink {
public:
    ServiceLink();
    // The service commands of the reader a cartridge link reaches, through
    // the same transport (nothing is looked up again).
    explicit ServiceLink(const ReaderLink& cartridge);

    enum class Erase { Done, Failed, NoEnd };

    // Takes the reader at this mount point when its identity block reads as
    // a reader's; sends nothing.
    bool use(const std::string& mountPoint);
    // A reader reached another way than by its volume (a model of one in a
    // test's own process, say), known by a name and its identity.
    void use(std::shared_ptr<ReaderTransport> transport, const std::string& name, const std::string& identity);
    // The way this link reaches its reader, for a cartridge link to the
    // same reader.
    const std::shared_ptr<ReaderTransport>& transport() const { return transport_; }
    // The mount point of the reader taken last, and its identity text (the
    // bytes up to the first zero).
    const std::string& volume() const { return volume_; }
    std::string identity() const;

    // A handle on the reader's command file for the check that it answers
    // (check_answers), so that its commands go through the file this link
    // keeps open; -1 when there is none to share.
    int shareCommandFile() { return transport_->shareCommandFile(); }

    IoResult send(uint8_t* sectors, uint32_t length);
    // An answer the status file does not hold in full is no answer.
    IoResult readStatus(int32_t offset, void* destination, uint32_t length);

    IoResult init();
    // Answers shorter than asked for count as failures.
    IoResult framIdentify(uint8_t* destination);
    // NoEnd: the command did not go out, or the reader never reported an end
    // within the erase poll's limit.
    Erase framErase();
    IoResult framReadPrepare();
    // False when a block's command could not be sent or its answer was short.
    bool framRead(int chipMode, uint32_t address, uint8_t* destination, uint32_t count);
    IoResult framWritePrepare();
    IoResult framProgram(int chipMode, uint32_t address, const uint8_t* data, uint32_t length);
    bool readSerial(uint8_t* destination, uint32_t length);
    IoResult bootSelect(bool select);
    IoResult firmwareInit();
    IoResult bankErase(uint32_t address);
    // A firmware bank's check value; none when the reader did not take the
    // query or answer it.
    std::optional<uint16_t> bankCheck(uint32_t address);
    IoResult bankWrite(uint32_t address, const uint8_t* data, uint32_t count);
    IoResult reboot();

    // Test seam: another bound for the erase poll, so that tests of a chip
    // that never finishes need not wait it out.
    void setErasePollLimit(int ms) { erasePollLimitMs_ = ms; }

private:
    IoResult sendCommand(uint16_t code, uint32_t addressAt = 0, uint32_t address = 0);
    using ChunkFill = void (*)(uint8_t* sector, int chipMode, uint32_t address, uint32_t length);
    IoResult sendChunked(ChunkFill fill, int chipMode, uint32_t address, const uint8_t* data, uint32_t length);

    std::shared_ptr<ReaderTransport> transport_;
    std::string volume_;
    std::array<uint8_t, SVC_IDENT_SIZE> identity_{};
    std::vector<uint8_t> staging_;
    int erasePollLimitMs_ = FRAM_ERASE_POLL_MS;
};
