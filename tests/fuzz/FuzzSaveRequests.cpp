// The user's choices, the cartridge list's entry and the chip found, in any
// combination, made into a request: a request that is made is a save the
// cartridge can have, whatever the combination and --force.
#include "InfoQuery.h"
#include "SaveSizes.h"
#include "TransferRequest.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Spends the input byte by byte on the choices, the cartridge entry and the chips, passes them to
// make_transfer_request, and aborts if an accepted save request has a type and size that
// save_size_problem objects to. Sizes come from this table, which mixes save sizes with odd ones,
// because random integers would seldom hit a valid one. Bytes gives zero after its end, so short
// inputs work too.
const int kSizes[] = {0, 512, 2048, 32768, 98304, 131072, 1024, 65536, 4096, -1};
constexpr int kSizeCount = sizeof kSizes / sizeof kSizes[0];

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    // Gives -1 to 2: byte 0 becomes -1, byte 7 becomes 2.
    int type() { return static_cast<int>(next() % 4) - 1; }
    int saveSize() { return kSizes[next() % kSizeCount]; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in{data, size};
    TransferChoices choices;
    choices.transfer = static_cast<Transfer>(in.next() % 3);
    choices.file = "out.sav";
    // Either 0 or 8 MiB, the latter equal to the cartridge entry's romSize below.
    choices.romSize = (in.next() % 2) << 23;
    choices.saveType = save_type_of(in.type());
    choices.saveSize = in.saveSize();
    choices.keepGivenSave = in.next() % 2;
    ReaderInfo info;
    info.outcome = JobOutcome::done();
    info.cartridge.state = static_cast<InsertedCartridge::State>(in.next() % 4);
    info.cartridge.name = "A cartridge";
    info.cartridge.match.title = "A cartridge";
    info.cartridge.match.romSize = 8 << 20;
    info.cartridge.match.ramType = in.type();
    info.cartridge.match.ramSize = in.saveSize();
    // An even byte leaves saveChips unset, and no further bytes are read.
    if (in.next() % 2) {
        SaveChips chips;
        chips.atSaveAddress = static_cast<SaveChips::AtSaveAddress>(in.next() % 5);
        chips.eepromSize = in.saveSize();
        chips.readerAnswered = in.next() % 2;
        info.saveChips = chips;
    }
    const RequestCheck check = make_transfer_request(choices, info);
    // A ROM dump writes no save, so its save fields are not checked.
    if (check.problem.succeeded() && choices.transfer != Transfer::DumpRom) {
        if (!save_size_problem(check.request.saveType, check.request.saveSize).isEmpty())
            std::abort();
    }
    return 0;
}
