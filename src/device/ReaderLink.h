#pragma once

#include "IoResult.h"
#include "ReaderDiscovery.h"
#include "ReaderFiles.h"
#include "ReaderTransport.h"
#include "platform/DeviceFiles.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

constexpr uint32_t CART_ROM_START = 0x10000000;
constexpr uint32_t CART_SAVE_START = 0x08000000;
constexpr uint32_t CART_WRITE_CHUNK = 64;
constexpr uint32_t CMD_WRITE_WORDS_MAX = 10;
constexpr uint32_t EEP_BLOCK = 512;
// The reader's volume name field holds this many bytes of a label.
constexpr uint32_t LABEL_KEPT = 18;

// One reader's cartridge link: the volume it was found on, what it showed
// when it was taken (label and identity), and the cartridge commands sent
// through its three files. A job owns its link and hands it to whatever
// reaches the cartridge for it (the script's natives, the cartridge probes).
// Counts are what the reader's files moved; no bytes is a failure.
class ReaderLink {
public:
    ReaderLink();
    ~ReaderLink();
    ReaderLink(const ReaderLink&) = delete;
    ReaderLink& operator=(const ReaderLink&) = delete;

    // Takes the reader at this mount point when its identity block reads as
    // a reader's; false (and the link unchanged) otherwise.
    bool use(const std::string& mountPoint);
    // The same, for a volume already probed (one found by the search for
    // readers), without reading its identity again.
    bool use(const ReaderCandidate& candidate);
    // A reader reached another way than by its volume (a model of one in a
    // test's own process, say), known by a name, label and identity.
    void use(std::shared_ptr<ReaderTransport> transport, const std::string& name, const std::string& label,
             const std::string& identity);
    // The way this link reaches its reader, for another link to the same
    // reader.
    const std::shared_ptr<ReaderTransport>& transport() const { return transport_; }

    const std::string& root() const { return root_; }
    std::string label() const { return label_; }
    // The identity text the reader showed (up to its first zero byte).
    std::string identity() const { return identity_; }

    // A handle on the reader's command file for the check that it answers
    // (check_answers), so that its commands go through the file this link
    // keeps open; -1 when there is none to share.
    int shareCommandFile() { return transport_->shareCommandFile(); }

    IoResult readStatus(int32_t offset, void* dst, uint32_t len);
    // arrived (optional) hears how much of a long read has come in, piece by piece.
    IoResult readData(int32_t offset, void* dst, uint32_t len, const platform::Arrived& arrived = {});
    // Seals every sector of buf (len a multiple of 512) and writes them in one
    // go; sent (optional) hears how many bytes of them went out.
    IoResult send(uint8_t* sectors, uint32_t len, const platform::Sent& sent = {});

    IoResult init();
    // For the save memory's start the read pointer is moved there first;
    // nothing is read when that command could not be sent.
    IoResult read(uint32_t address, void* dst, uint32_t len, const platform::Arrived& arrived = {});
    IoResult setAddress(uint32_t address);
    IoResult writeWords(const uint32_t* addresses, const uint32_t* values, uint32_t count);
    // written (optional) hears how many of the count bytes went out so far.
    IoResult writeBlock(uint32_t start, const uint8_t* src, int32_t count, const platform::Sent& written = {});
    // Fails when the command could not be sent or fewer than 512 bytes of
    // answer arrived.
    IoResult eepRead(uint8_t* dst, uint32_t selector);
    IoResult eepWrite(const uint8_t* src, uint32_t selector);

private:
    IoResult readFile(const char* name, int32_t offset, void* dst, uint32_t len, const platform::Arrived& arrived = {});
    IoResult readLongData(int32_t offset, void* dst, uint32_t len, const platform::Arrived& arrived);
    IoResult sendSingle(uint16_t code, uint32_t address, int32_t selector);

    std::shared_ptr<ReaderTransport> transport_;
    std::string root_;
    std::string label_;
    std::string identity_;
    alignas(4096) std::array<uint8_t, BOUNCE_SIZE> bounce_{};
};
