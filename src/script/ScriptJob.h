#pragma once

#include <QString>

#include <cstdint>

class ReaderLink;

// How long a mapper script may run without calling a native before it is
// stopped (see ScriptLimits).
constexpr int SCRIPT_QUIET_LIMIT_MS = 10000;

// Operation codes of a cartridge job.
enum OperationCode : int {
    op_read_rom = 0,
    op_read_ram = 2,
    op_write_ram = 3,
    op_read_eep_small = 4,
    op_read_eep_large = 5,
    op_write_eep_small = 6,
    op_write_eep_large = 7,
    op_read_flashram = 8,
    op_write_flashram = 9,
};

inline bool is_save_write(int op)
{
    return op == op_write_ram || op == op_write_eep_small || op == op_write_eep_large || op == op_write_flashram;
}

// What the script host and its natives need from a running cartridge job:
// the job's sizes, its buffer and transfer position, and ways to report.
class ScriptJob {
public:
    virtual ~ScriptJob() = default;

    // The reader the job has taken: what the natives reach the cartridge by.
    virtual ReaderLink& link() = 0;

    // How long its script may run without calling a native (a test of a
    // runaway script shortens it).
    virtual int scriptQuietLimitMs() const { return SCRIPT_QUIET_LIMIT_MS; }

    virtual int operationCode() const = 0;
    virtual QString scriptPath() const = 0;
    virtual int romSizeBytes() const = 0;
    virtual int ramSizeBytes() const = 0;
    virtual int ramTypeCode() const = 0;

    // The job buffer: the whole image of this job.
    virtual uint8_t* bufferData() = 0;
    virtual int bufferLength() const = 0;
    // Bytes moved so far, which is also where the next transfer starts.
    virtual int transferred() const = 0;
    virtual void advance(int bytes) = 0;

    virtual void logLine(const QString& line) = 0;
    virtual void reportProgress(int ile, int max) = 0;
    // True when the job is to stop at the next native; never once writing
    // has begun, as a half-written save is worse than a late stop.
    virtual bool cancelRequested() const = 0;
    // Called just before the first command that changes the cartridge.
    virtual void beginWriting() = 0;
    // The reader did not take or answer a command for this cartridge
    // address: the script stops with "device read error" or "device write
    // error".
    virtual void deviceFailed(uint32_t address) = 0;
    // The script could not run, or stopped with an error: what and where.
    virtual void scriptFailed(const QString& message) = 0;
};
