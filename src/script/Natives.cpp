#include "Natives.h"

#include "ReaderLink.h"
#include "ScriptJob.h"
#include "ScriptLimits.h"

#include <algorithm>
#include <vector>

namespace {

struct Arguments {
    ScriptJob* job = nullptr;
    SQInteger first = 0;
    SQInteger second = 0;
};

// The checks every buffer native makes, in order; on failure the script
// error is raised and a negative result returned.
SQInteger takeArguments(HSQUIRRELVM v, Arguments& args, bool clampToReadMax)
{
    if (sq_gettop(v) < 4)
        return sq_throwerror(v, "argument number error");
    if (sq_gettype(v, 3) != OT_INTEGER || SQ_FAILED(sq_getinteger(v, 3, &args.first)))
        return sq_throwerror(v, "argument type error");
    if (sq_gettype(v, 4) != OT_INTEGER || SQ_FAILED(sq_getinteger(v, 4, &args.second)))
        return sq_throwerror(v, "argument type error");
    if (clampToReadMax && args.second > CPU_READ_MAX)
        args.second = CPU_READ_MAX;
    args.job = script_get_job(v);
    if (!args.job)
        return sq_throwerror(v, "1st argument must be d (userpointer)");
    if (args.job->cancelRequested())
        return sq_throwerror(v, "Cancelled.");
    return 0;
}

// A transfer must stay inside the job buffer.
SQInteger checkBounds(HSQUIRRELVM v, const ScriptJob& job, SQInteger length)
{
    if (length < 0)
        return sq_throwerror(v, "negative length");
    if (length > job.bufferLength() - job.transferred())
        return sq_throwerror(v, "transfer crosses the end of the job buffer");
    return 0;
}

int32_t low32(SQInteger value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu));
}

// The cartridge bus range of the save chips (SRAM, flash RAM), below the ROM.
bool inSaveMemory(uint32_t address)
{
    return address >= CART_SAVE_START && address < CART_ROM_START;
}

void reportTransfer(ScriptJob& job, int total)
{
    job.reportProgress(job.transferred(), total);
}

// The reader did not take or answer a command: the job learns where, and the
// script stops with the error.
SQInteger deviceError(HSQUIRRELVM v, ScriptJob& job, uint32_t address, bool write)
{
    job.deviceFailed(address);
    return sq_throwerror(v, write ? "device write error" : "device read error");
}

} // namespace

ScriptJob* script_get_job(HSQUIRRELVM v)
{
    SQUserPointer pointer = nullptr;
    if (sq_gettype(v, 2) != OT_USERPOINTER || SQ_FAILED(sq_getuserpointer(v, 2, &pointer)))
        return nullptr;
    return static_cast<ScriptJob*>(pointer);
}

// The job's output and progress follow the data as it arrives, megabyte by
// megabyte; only bytes that arrived are counted as moved. A request shorter
// than 1024 bytes still takes a whole 1024-byte read from the reader, whose
// read pointer moves on by that much: the delivered bytes are placed (as far
// as the buffer reaches), so the image stays aligned with the cartridge.
SQInteger native_cpu_read(HSQUIRRELVM v)
{
    const NativeCall call;
    Arguments args;
    if (SQ_FAILED(takeArguments(v, args, true)) || SQ_FAILED(checkBounds(v, *args.job, args.second)))
        return SQ_ERROR;
    ScriptJob& job = *args.job;
    const uint32_t room = static_cast<uint32_t>(job.bufferLength() - job.transferred());
    uint32_t length = static_cast<uint32_t>(args.second);
    if (length > 0 && length < BOUNCE_SIZE)
        length = std::min(BOUNCE_SIZE, room);
    ScriptLimits::spend(std::max(length, BOUNCE_SIZE), 0);
    uint32_t moved = 0;
    // A cancel stops a long read between its pieces.
    auto advanceTo = [&](uint32_t arrived) {
        job.advance(static_cast<int>(arrived - moved));
        moved = arrived;
        reportTransfer(job, job.romSizeBytes());
        return !job.cancelRequested();
    };
    const uint32_t count = job.link()
                               .read(static_cast<uint32_t>(low32(args.first)), job.bufferData() + job.transferred(),
                                     length, advanceTo)
                               .bytes;
    if (job.cancelRequested())
        return sq_throwerror(v, "Cancelled.");
    if (length > 0 && count < std::max(length, BOUNCE_SIZE))
        return deviceError(v, job, static_cast<uint32_t>(low32(args.first)) + moved, false);
    if (moved < length)
        advanceTo(length);
    return 0;
}

SQInteger native_cpu_write(HSQUIRRELVM v)
{
    const NativeCall call;
    Arguments args;
    if (SQ_FAILED(takeArguments(v, args, false)) || SQ_FAILED(checkBounds(v, *args.job, args.second)))
        return SQ_ERROR;
    const int32_t length = static_cast<int32_t>(args.second);
    ScriptJob& job = *args.job;
    ScriptLimits::spend(0, (static_cast<uint64_t>(std::max(length, 0)) + CART_WRITE_CHUNK - 1) / CART_WRITE_CHUNK);
    job.beginWriting();
    // Progress follows the sectors as they go out, so that the time left of
    // a long write is reckoned from its pace.
    uint32_t moved = 0;
    auto advanceTo = [&](uint32_t written) {
        job.advance(static_cast<int>(written - moved));
        moved = written;
        reportTransfer(job, job.ramSizeBytes());
    };
    const IoResult sent = job.link().writeBlock(static_cast<uint32_t>(low32(args.first)),
                                                job.bufferData() + job.transferred(), length, advanceTo);
    if (length > 0 && !sent)
        return deviceError(v, job, static_cast<uint32_t>(low32(args.first)) + moved, true);
    if (moved < static_cast<uint32_t>(std::max(length, 0)))
        advanceTo(static_cast<uint32_t>(length));
    return 0;
}

// One 512-byte EEPROM block between the chip and the buffer, by selector.
static SQInteger eepromTransfer(HSQUIRRELVM v, bool write)
{
    const NativeCall call;
    Arguments args;
    if (SQ_FAILED(takeArguments(v, args, false)) || SQ_FAILED(checkBounds(v, *args.job, EEP_BLOCK)))
        return SQ_ERROR;
    uint8_t* block = args.job->bufferData() + args.job->transferred();
    const uint32_t selector = static_cast<uint32_t>(low32(args.second));
    ScriptLimits::spend(write ? 0 : EEP_BLOCK, write ? 2 : 0);
    if (write)
        args.job->beginWriting();
    ReaderLink& link = args.job->link();
    if (!(write ? link.eepWrite(block, selector) : link.eepRead(block, selector)))
        return deviceError(v, *args.job, selector, write);
    args.job->advance(EEP_BLOCK);
    reportTransfer(*args.job, args.job->ramSizeBytes());
    return 0;
}

SQInteger native_eep_read(HSQUIRRELVM v)
{
    return eepromTransfer(v, false);
}

SQInteger native_eep_write(HSQUIRRELVM v)
{
    return eepromTransfer(v, true);
}

SQInteger native_cmd_write(HSQUIRRELVM v)
{
    const NativeCall call;
    const SQInteger top = sq_gettop(v);
    if (top < 4)
        return sq_throwerror(v, "argument number error");
    const SQInteger pairs = std::min<SQInteger>((top - 2) / 2, CMD_WRITE_WORDS_MAX);
    std::vector<uint32_t> addresses;
    std::vector<uint32_t> values;
    for (SQInteger i = 0; i < pairs; ++i) {
        SQInteger address = 0;
        SQInteger value = 0;
        const SQInteger at = 3 + 2 * i;
        if (sq_gettype(v, at) != OT_INTEGER || sq_gettype(v, at + 1) != OT_INTEGER)
            return sq_throwerror(v, "argument type error");
        sq_getinteger(v, at, &address);
        sq_getinteger(v, at + 1, &value);
        addresses.push_back(static_cast<uint32_t>(low32(address)));
        values.push_back(static_cast<uint32_t>(low32(value)));
    }
    ScriptJob* job = script_get_job(v);
    if (!job)
        return sq_throwerror(v, "1st argument must be d (userpointer)");
    if (job->cancelRequested())
        return sq_throwerror(v, "Cancelled.");
    const bool saveWrite = is_save_write(job->operationCode());
    if (!saveWrite && std::any_of(addresses.begin(), addresses.end(), inSaveMemory))
        return sq_throwerror(v, "a read job does not write the save memory (0x08000000-0x0FFFFFFF)");
    ScriptLimits::spend(0, static_cast<uint64_t>(pairs));
    if (saveWrite)
        job->beginWriting();
    if (!job->link().writeWords(addresses.data(), values.data(), static_cast<uint32_t>(pairs)))
        return deviceError(v, *job, addresses.front(), true);
    return 0;
}
