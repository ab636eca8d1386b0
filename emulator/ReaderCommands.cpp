// The commands the virtual reader carries out, as a table: each code with
// its name in the trace and its handler.
#include "ReaderModel.h"
#include "SectorFields.h"

#include <algorithm>

// A linear search of the table; an unknown code gives nullptr, which carryOut traces as "unknown"
// and still counts as an executed command.
const ReaderModel::Command* ReaderModel::findCommand(uint16_t code)
{
    // Static, because callers get a pointer into the table and use it after this returns.
    static const Command commands[] = {
        {0x0110, "INIT", &ReaderModel::onInit},
        {0x0210, "SET_ADDRESS", &ReaderModel::onSetAddress},
        {0x0410, "CART_WRITE", &ReaderModel::onCartWrite},
        {0x0810, "EEP_READ", &ReaderModel::onEepRead},
        {0x0910, "EEP_WRITE", &ReaderModel::onEepWrite},
        {0x0A10, "FRAM_ID", &ReaderModel::onFramId},
        {0x0B10, "FRAM_ERASE", &ReaderModel::onFramErase},
        {0x0C10, "FRAM_READ_PREP", &ReaderModel::onFramReadPrep},
        {0x0D10, "FRAM_READ", &ReaderModel::onFramRead},
        {0x0E10, "FRAM_WRITE_PREP", &ReaderModel::onFramWritePrep},
        {0x0F10, "FRAM_PROGRAM", &ReaderModel::onFramProgram},
        {0x04F0, "READ_SERIAL", &ReaderModel::onReadSerial},
        {0x07F0, "BOOT_SELECT", &ReaderModel::onBootSelect},
        {0x0AF0, "FW_INIT", &ReaderModel::onFirmwareInit},
        {0xE0F0, "BANK_ERASE", &ReaderModel::onBankErase},
        {0xE2F0, "BANK_CHECK", &ReaderModel::onBankCheck},
        {0xE4F0, "BANK_WRITE", &ReaderModel::onBankWrite},
        {0xFFF0, "REBOOT", &ReaderModel::onReboot},
    };
    const auto found = std::find_if(std::begin(commands), std::end(commands), [code](const Command& c) { return c.code == code; });
    return found != std::end(commands) ? found : nullptr;
}

void ReaderModel::onInit(const uint8_t*, std::ostream&)
{
    // With Unmoved the pointer stays where the last transfer ended, since carryOut has already
    // closed that transfer.
    if (config_.unknowns.afterInit == ReaderUnknowns::AfterInit::RomStart)
        pointer_ = kRomBase;
    framMode_ = FramMode::Idle;
}

void ReaderModel::onSetAddress(const uint8_t* s, std::ostream& trace)
{
    // Holds only because carryOut ends the transfer before the handler runs; endTransfer also
    // writes pointer_. The next data read starts its transfer here.
    pointer_ = le32(s + 3);
    trace << " address=" << hex(pointer_);
}

void ReaderModel::onCartWrite(const uint8_t* s, std::ostream& trace)
{
    trace << " address=" << hex(le32(s + 3)) << " length=" << le16(s + 7);
    // The payload starts at byte 9 and the check value at byte 510, so one sector carries at most
    // 501 bytes. A larger length is cut here, though the trace shows it as sent.
    writeBus(le32(s + 3), s + 9, std::min<uint32_t>(le16(s + 7), 501));
}

void ReaderModel::onEepRead(const uint8_t* s, std::ostream& trace)
{
    trace << " selector=" << int(s[8]);
    eepRead(s);
}

void ReaderModel::onEepWrite(const uint8_t* s, std::ostream& trace)
{
    trace << " offset=" << le32(s + 4) << " selector=" << int(s[8]);
    eepWrite(s);
}

void ReaderModel::onFramId(const uint8_t*, std::ostream&)
{
    framIdentify();
}

void ReaderModel::onFramErase(const uint8_t*, std::ostream&)
{
    framErase();
}

void ReaderModel::onFramReadPrep(const uint8_t*, std::ostream&)
{
    // Only the mode is recorded here; onInit sets it back to Idle.
    framMode_ = FramMode::Read;
}

void ReaderModel::onFramRead(const uint8_t* s, std::ostream& trace)
{
    trace << " mode=" << int(s[3]) << " address=" << hex(le32(s + 4)) << " length=" << le16(s + 8);
    framRead(s);
}

void ReaderModel::onFramWritePrep(const uint8_t*, std::ostream&)
{
    framMode_ = FramMode::Write;
}

void ReaderModel::onFramProgram(const uint8_t* s, std::ostream& trace)
{
    trace << " mode=" << int(s[3]) << " address=" << hex(le32(s + 4)) << " length=" << le16(s + 8);
    framProgram(s);
}

void ReaderModel::onReadSerial(const uint8_t*, std::ostream&)
{
    // Fills just the first eight status bytes; those behind them keep what an earlier answer left.
    answer(std::vector<uint8_t>(config_.serial.begin(), config_.serial.end()));
}

void ReaderModel::onBootSelect(const uint8_t* s, std::ostream& trace)
{
    trace << " select=" << int(s[4]);
    // A select of 0 withdraws an earlier selection. With stayInApplication the command is traced
    // but changes nothing, so it cannot steer a later reboot to the boot loader.
    if (!config_.stayInApplication)
        bootSelected_ = s[4] != 0;
}

// Does nothing of its own, but its table entry keeps the trace from calling it unknown; carryOut
// still ends the transfer and counts it.
void ReaderModel::onFirmwareInit(const uint8_t*, std::ostream&)
{
}

void ReaderModel::onBankErase(const uint8_t* s, std::ostream& trace)
{
    trace << " address=" << hex(le32(s + 3));
    // Takes effect only while the identity starts with "BOOT"; otherwise the command is traced and
    // the banks stay as they are.
    bankErase(le32(s + 3));
}

void ReaderModel::onBankCheck(const uint8_t* s, std::ostream& trace)
{
    trace << " address=" << hex(le32(s + 3));
    bankCheckAnswer(le32(s + 3));
}

void ReaderModel::onBankWrite(const uint8_t* s, std::ostream& trace)
{
    trace << " address=" << hex(le32(s + 3)) << " length=" << le16(s + 7);
    bankWrite(s);
}

void ReaderModel::onReboot(const uint8_t*, std::ostream&)
{
    // A boot selection made earlier takes effect only here.
    reboot();
}
