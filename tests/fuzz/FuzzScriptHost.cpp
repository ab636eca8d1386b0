// The script host with any script, for any operation and buffer size: no
// script may crash the program, write outside the job buffer or hang it.
#include "ReaderLink.h"
#include "ScriptHost.h"
#include "ScriptJob.h"
#include "ScriptLimits.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Runs the input as a script: its first three bytes choose the operation and buffer size, the rest
// goes to a file that script_execute_job runs through a FuzzJob. The job owns the buffer and gives
// its length as ROM, RAM and buffer size alike, while logs, progress and failures are dropped. The
// reader is a folder of plain files, made once and shared by every run in the process, so whatever
// a script changes there stays for the next.
class FuzzJob : public ScriptJob {
public:
    FuzzJob(ReaderLink& reader, int op, int size, std::string script)
        : reader_(reader), buffer_(static_cast<size_t>(size)), op_(op), script_(std::move(script))
    {
    }
    ReaderLink& link() override { return reader_; }
    int operationCode() const override { return op_; }
    QString scriptPath() const override { return QString::fromStdString(script_); }
    int romSizeBytes() const override { return static_cast<int>(buffer_.size()); }
    int ramSizeBytes() const override { return static_cast<int>(buffer_.size()); }
    int ramTypeCode() const override { return 1; }
    uint8_t* bufferData() override { return buffer_.data(); }
    int bufferLength() const override { return static_cast<int>(buffer_.size()); }
    int transferred() const override { return progress_; }
    void advance(int bytes) override { progress_ += bytes; }
    void logLine(const QString&) override {}
    void reportProgress(int, int) override {}
    bool cancelRequested() const override { return false; }
    void beginWriting() override {}
    void deviceFailed(uint32_t) override {}
    void scriptFailed(const QString&) override {}
    // cancelRequested never says yes, so a script cannot be ended that way; this limit is kept
    // short to keep runs quick.
    int scriptQuietLimitMs() const override { return 200; }

private:
    ReaderLink& reader_;
    std::vector<uint8_t> buffer_;
    int op_;
    int progress_ = 0;
    std::string script_;
};

// A folder that stands in for the reader: an identity block and a little
// cartridge data.
const std::string& volume()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/n64fuzz-script.XXXXXX";
        const std::string made = mkdtemp(pattern);
        std::vector<char> status(33792, 0);
        // The identity block starts at offset 32768; the zeros already in the file follow its 15
        // characters.
        std::copy_n("N64_PCB03_FW317", 15, status.begin() + 32768);
        std::ofstream(made + "/O-DRIVER.DMP", std::ios::binary).write(status.data(), static_cast<std::streamsize>(status.size()));
        std::vector<char> rom(1 << 16, 0x37);
        std::ofstream(made + "/DUMP.ROM", std::ios::binary).write(rom.data(), static_cast<std::streamsize>(rom.size()));
        return made;
    }();
    return folder;
}

// The reader every run talks to, taken once: taking it probes the volume.
ReaderLink& reader()
{
    static ReaderLink link;
    // A static initialiser runs once, so later calls skip the probing and return the same link.
    static const bool taken = link.use(volume()) && link.init();
    (void)taken;
    return link;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Three bytes are the operation and size; with just those the script is empty.
    if (size < 3)
        return 0;
    static const int operations[] = {op_read_rom, op_read_ram, op_write_ram, op_read_eep_small, op_read_eep_large,
                                     op_write_eep_small, op_write_eep_large, op_read_flashram, op_write_flashram, 1};
    const int op = operations[data[0] % (sizeof operations / sizeof operations[0])];
    // A multiple of 4 from 0 to 262140: bytes 0x01 0x00 give 256 * 4 = 1024.
    const int bufferSize = (data[1] << 8 | data[2]) * 4;
    const std::string script = volume() + "/mapper.nut";
    // The temporary stream closes at the end of this statement, so the script is on disk before
    // the job opens it. Truncating removes the tail of a longer earlier script.
    std::ofstream(script, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data + 3),
                                                                   static_cast<std::streamsize>(size - 3));
    FuzzJob job(reader(), op, bufferSize, script);
    script_execute_job(job);
    return 0;
}
