/*
 * Runs small mapper scripts through script_execute_job and checks what reaches the job and the
 * reader. The fixture imitates a reader with plain files in a temporary directory: a status file,
 * a ROM file to read from and a command file whose size shows how much was sent. Each test writes
 * a script, wraps it in a FakeJob with its own buffer, runs it, and then looks at the log, the
 * transfer count, the buffer or the command file. The cases cover loading, argument checks,
 * transfer limits, cancelling, and the bounds that end a runaway script.
 */
#include "ReaderLink.h"
#include "ScriptHost.h"
#include "ScriptJob.h"
#include "ScriptLimits.h"
#include "platform/MountTable.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <fstream>

namespace {

// Job buffers are page-aligned, as the real job's are, so that the reader's
// data lands in them directly.
template <typename T>
struct PageAligned {
    using value_type = T;
    PageAligned() = default;
    // Containers may rebind an allocator to another element type, which needs this conversion;
    // there is no state to copy.
    template <typename U>
    PageAligned(const PageAligned<U>&) {}
    // aligned_alloc wants a size that is a multiple of the alignment, so the byte count is rounded
    // up to whole pages: 1536 bytes take 4096, and 4097 take 8192.
    T* allocate(size_t n) { return static_cast<T*>(std::aligned_alloc(4096, (n * sizeof(T) + 4095) / 4096 * 4096)); }
    void deallocate(T* p, size_t) { std::free(p); }
    // Without state, memory from one instance can be freed by any other, so all compare equal.
    bool operator==(const PageAligned&) const { return true; }
    bool operator!=(const PageAligned&) const { return false; }
};

// A job with a buffer of its own, recording what the host and natives report.
class FakeJob : public ScriptJob {
public:
    // The buffer starts as 0xEE throughout, so bytes no transfer has touched do not pass for
    // zeros.
    FakeJob(ReaderLink& reader, int op, int size, std::string script)
        : buffer_(size, 0xEE), reader_(reader), op_(op), script_(std::move(script))
    {
    }

    ReaderLink& link() override { return reader_; }
    int operationCode() const override { return op_; }
    QString scriptPath() const override { return QString::fromStdString(script_); }
    int romSizeBytes() const override { return static_cast<int>(buffer_.size()); }
    int ramSizeBytes() const override { return static_cast<int>(buffer_.size()); }
    // The code reaches save_dump as its third argument, which a test below prints as "type 1".
    int ramTypeCode() const override { return 1; }
    uint8_t* bufferData() override { return buffer_.data(); }
    int bufferLength() const override { return static_cast<int>(buffer_.size()); }
    // The running count is also the place in the buffer where the next transfer goes.
    int transferred() const override { return progress_; }
    void advance(int bytes) override { progress_ += bytes; }
    void logLine(const QString& line) override { log << line; }
    void reportProgress(int ile, int max) override { progressReports.push_back({ile, max}); }
    // Once writing has begun a cancel is no longer reported, so a save is not left half written.
    bool cancelRequested() const override { return cancel && !writing; }
    void beginWriting() override
    {
        writing = true;
        // Sets the cancel at the earliest moment at which it must be ignored.
        cancel = cancel || cancelOnceWriting;
    }
    void deviceFailed(uint32_t address) override { failedAt = static_cast<int64_t>(address); }
    void scriptFailed(const QString& message) override { scriptError = message; }
    int scriptQuietLimitMs() const override { return quietLimitMs; }

    QStringList log;
    // Starts at -1 because address 0 is a valid place to fail; 64 bits hold every uint32_t address
    // beside that marker.
    int64_t failedAt = -1;   // where the reader last failed a command
    QString scriptError;
    std::vector<std::pair<int, int>> progressReports;
    // Atomic because one test sets it from a second thread while the script runs.
    std::atomic<bool> cancel{false};
    bool cancelOnceWriting = false;  // Cancel pressed right after the first write command
    bool writing = false;
    int quietLimitMs = SCRIPT_QUIET_LIMIT_MS;
    std::vector<uint8_t, PageAligned<uint8_t>> buffer_;

private:
    // Only borrowed: the fixture's reader outlives every job made in a test.
    ReaderLink& reader_;
    int op_;
    int progress_ = 0;
    std::string script_;
};

class ScriptHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The identity sits at offset 32768 and a 1024-byte block starts there, which makes 33792
        // bytes in all; init is expected to return 1024 bytes.
        std::vector<uint8_t> status(33792, 0);
        std::memcpy(status.data() + 32768, "N64_PCB03_FW317", 15);
        writeFile(volume.file("O-DRIVER.DMP"), status);
        insertRom(64 << 10);
        // The files are in place before the link is opened on the directory and initialised.
        ASSERT_TRUE(reader.use(volume.path()));
        ASSERT_EQ(reader.init().bytes, 1024u);
    }

    // The data file's content: a small ROM, unless a test needs more.
    void insertRom(size_t size)
    {
        rom.resize(size);
        // The product with 13 repeats every 256 bytes; adding the page number makes neighbouring
        // 4096-byte pages differ. Byte 0 is 0 and byte 4096 is 1, so data taken from the wrong
        // page is noticed.
        for (size_t i = 0; i < rom.size(); ++i)
            rom[i] = static_cast<uint8_t>(i * 13 + (i >> 12));
        writeFile(volume.file("DUMP.ROM"), rom);
    }

    std::string script(const std::string& text)
    {
        // Each script gets a new name, so one test can hold several jobs; LoadFailures also looks
        // for "mapper" in the compiler's message.
        const std::string path = scripts.file("mapper" + std::to_string(++count) + ".nut");
        std::ofstream(path) << text;
        return path;
    }
    size_t commandBytes()
    {
        return readFile(volume.file("CMD.CMD")).size();
    }
    // Emptied, not removed: the reader's link keeps the file open.
    void clearCommand() { ASSERT_EQ(truncate(volume.file("CMD.CMD").c_str(), 0), 0); }

    TempDir volume, scripts;
    ReaderLink reader;
    std::vector<uint8_t> rom;
    int count = 0;
};

TEST_F(ScriptHost, UnservedOperationCodesNeverLoadTheScript)
{
    // The path does not exist, so an attempt to load it would add a line about the file. The
    // single expected line shows that the code is checked first.
    for (int op : {1, 10, -1}) {
        FakeJob job(reader, op, 512, "/no/such/script.nut");
        EXPECT_FALSE(script_execute_job(job));
        EXPECT_EQ(job.log, QStringList({"Unknown operation!"})) << op;
    }
}

TEST_F(ScriptHost, LoadFailures)
{
    const struct {
        const char* name;
        std::string source;
        bool missing;
    } cases[] = {
        {"missing file", "", true},
        {"syntax error", "function cpu_dump(d, a, b) { local = ; }", false},
        {"an assignment to a comparison", "a<=a>1=aa", false},
        {"top-level error", "throw \"broken at load\";", false},
    };
    for (const auto& c : cases) {
        FakeJob job(reader, op_read_rom, 1024, c.missing ? scripts.file("absent.nut") : script(c.source));
        EXPECT_FALSE(script_execute_job(job)) << c.name;
        ASSERT_FALSE(job.log.isEmpty()) << c.name;
        // The cause is logged first and this general line last, hence at least two lines in every
        // case.
        EXPECT_EQ(job.log.last(), "The mapper script could not be run.") << c.name;
        EXPECT_FALSE(job.scriptError.isEmpty()) << c.name << ": the job learns why";
        if (c.missing) {
            EXPECT_TRUE(job.log.first().contains("could not be read: No such file")) << job.log.first().toStdString();
        }
        EXPECT_GE(job.log.size(), 2) << c.name;
        // The opening line of the operation belongs to a script that has loaded; a load failure
        // must not look like a read that began.
        EXPECT_FALSE(job.log.join('\n').contains("Reading the ROM...")) << c.name;
    }
    FakeJob compile(reader, op_read_rom, 1024, script("function cpu_dump(d, a, b) { local = ; }"));
    script_execute_job(compile);
    EXPECT_TRUE(compile.log.first().contains("mapper")) << "the compiler names the file: " << compile.log.first().toStdString();
}

std::string utf16(const std::string& ascii, bool bigEndian)
{
    // The byte order mark comes first, then each character with its zero byte: "f" becomes 00 66
    // in big-endian order and 66 00 in little-endian. The two-character braces keep the zero,
    // which a C string would end at.
    std::string text = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii)
        text += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return text;
}

// Source text in each encoding a script editor saves runs; compiled bytecode
// and text the compiler cannot start on are refused without harm.
TEST_F(ScriptHost, ScriptEncodings)
{
    // The script prints one word, so a log line "ran" proves that the text was decoded, compiled
    // and called. The refused byte strings are built with explicit lengths because they contain
    // zeros.
    const std::string source = "function cpu_dump(d, a, b) { print(\"ran\"); }";
    const struct {
        const char* name;
        std::string bytes;
        bool runs;
    } cases[] = {
        {"plain", source, true},
        {"UTF-8 with byte order mark", "\xEF\xBB\xBF" + source, true},
        {"UTF-16 little-endian", utf16(source, false), true},
        {"UTF-16 big-endian", utf16(source, true), true},
        {"compiled bytecode", std::string("\xFA\xFA\x52\x49\x51\x53\x01\x00", 8) + std::string(64, '\xFF'), false},
        {"a wide first character", std::string("\xFE\xFF\xFF\x19\xD8\x58\x00\x00\x00", 9), false},
    };
    for (const auto& c : cases) {
        FakeJob job(reader, op_read_rom, 1024, script(c.bytes));
        EXPECT_EQ(script_execute_job(job), c.runs) << c.name << ":\n" << job.log.join('\n').toStdString();
        EXPECT_EQ(job.log.contains("ran"), c.runs) << c.name;
    }
}

TEST_F(ScriptHost, EntryPointsTheirLinesAndResults)
{
    // One script serves three operations, which shows how the code picks the entry point:
    // save_dump for the save read, cpu_dump for the ROM read, and save_write, which is absent
    // here, for the save write.
    const std::string both = script("function save_dump(d, size, type) { print(\"size \" + size + \" type \" + type); }\n"
                                    "function cpu_dump(d, a, b) { throw \"no\"; }");
    FakeJob dump(reader, op_read_eep_large, 2048, both);
    EXPECT_TRUE(script_execute_job(dump));
    // save_dump receives the save's size and type code from the job, here 2048 and 1.
    EXPECT_EQ(dump.log, QStringList({"Reading the save...", "size 2048 type 1", "The save was read."}));

    FakeJob failing(reader, op_read_rom, 1024, both);
    EXPECT_FALSE(script_execute_job(failing));
    EXPECT_EQ(failing.log.first(), "Reading the ROM...");
    EXPECT_TRUE(failing.log.join('\n').contains("no"));
    EXPECT_FALSE(failing.log.contains("The ROM was read.")) << "a failed entry point did not finish";

    FakeJob missing(reader, op_write_ram, 1024, both);
    EXPECT_FALSE(script_execute_job(missing));
    // A missing entry point fails the job after the opening line, with no closing line to claim
    // success.
    EXPECT_EQ(missing.log, QStringList({"Writing the save..."}));
}

TEST_F(ScriptHost, PrintIsCutAt1022Bytes)
{
    FakeJob job(reader, op_read_rom, 1024, script("function cpu_dump(d, a, b) { local s = \"\"; for (local i = 0; i < 2000; ++i) s += \"x\"; print(s); print(\"\"); }"));
    ASSERT_TRUE(script_execute_job(job));
    // The opening line, the cut text, the empty print and the closing line make four; an empty
    // print still yields a line of its own.
    ASSERT_EQ(job.log.size(), 4);
    EXPECT_EQ(job.log[1], QString(1022, 'x'));
    EXPECT_EQ(job.log[2], "");
}

// Runs body inside cpu_dump, printing every error a call raises.
std::string catching(const std::string& calls)
{
    // attempt catches what a call raises and prints it with a fixed prefix, so one script can try
    // several bad calls, still finish successfully, and leave its errors in order for filter to
    // collect.
    std::string body = "function attempt(f) { try { f(); } catch (e) { print(\"error: \" + e); } }\n"
                       "function cpu_dump(d, a, b) {\n";
    return body + calls + "\n}";
}

TEST_F(ScriptHost, ArgumentChecksAndTheirTexts)
{
    FakeJob job(reader, op_read_rom, 4096, script(catching(
        "attempt(function() { cpu_read(d, 1); });\n"
        "attempt(function() { cpu_read(d, \"x\", 1); });\n"
        "attempt(function() { cpu_read(d, 1, 2.5); });\n"
        "attempt(function() { cpu_read(null, 1, 2); });\n"
        "attempt(function() { cmd_write(d, 0x10000000, \"v\"); });\n"
        "attempt(function() { cmd_write(d, 1); });\n"
        "attempt(function() { eep_write(d, 0, 0); });")));
    ASSERT_TRUE(script_execute_job(job));
    const QStringList errors = job.log.filter("error: ");
    // One error for each of the seven calls, in the order of the script; a call that wrongly
    // passed would shift the rest.
    ASSERT_EQ(errors.size(), 7);
    EXPECT_EQ(errors[0], "error: argument number error");
    EXPECT_EQ(errors[1], "error: argument type error");
    EXPECT_EQ(errors[2], "error: argument type error");
    EXPECT_EQ(errors[3], "error: 1st argument must be d (userpointer)");
    EXPECT_EQ(errors[4], "error: argument type error");
    // A lone address has no pair at all and is an error, whereas a leftover address after a
    // complete pair is dropped, as the next test shows.
    EXPECT_EQ(errors[5], "error: argument number error");
    // eep_write does not exist for a script in a read job, so the engine's own message about the
    // unknown name appears in place of an argument error.
    EXPECT_TRUE(errors[6].contains("eep_write")) << "not bound in a read job: " << errors[6].toStdString();
    EXPECT_EQ(job.transferred(), 0);
}

TEST_F(ScriptHost, CommandWritesCountCompletePairsUpToTen)
{
    const struct {
        const char* args;
        size_t sectors;
    } cases[] = {
        {"0x10000000, 1, 0x10000002, 2", 2},
        {"0x10000000, 1, 0x10000002, 2, 0x10000004", 2},
        {"0x10000000, 1, 0x10000002", 1},
        {"1,1, 2,2, 3,3, 4,4, 5,5, 6,6, 7,7, 8,8, 9,9, 10,10, 11,11, 12,12", 10},
    };
    for (const auto& c : cases) {
        // Empties the file, so that its size counts this case alone.
        clearCommand();
        FakeJob job(reader, op_read_rom, 1024, script(std::string("function cpu_dump(d, a, b) { cmd_write(d, ") + c.args + "); }"));
        EXPECT_TRUE(script_execute_job(job)) << c.args;
        // Each complete pair goes out as one 512-byte sector. Three numbers after the first pair's
        // two leave one address over and still give 2 sectors; twelve pairs are cut to ten, 5120
        // bytes.
        EXPECT_EQ(commandBytes(), c.sectors * 512) << c.args;
    }
    clearCommand();
    // The third argument is a value here, but a byte count in a save write, where the same call
    // sends data from the buffer.
    FakeJob readJob(reader, op_read_rom, 1024, script("function cpu_dump(d, a, b) { cpu_write(d, 0x10000000, 0x1234); }"));
    EXPECT_TRUE(script_execute_job(readJob));
    const auto sent = readFile(volume.file("CMD.CMD"));
    ASSERT_EQ(sent.size(), 512u) << "in a read job cpu_write is a command write";
    // The low byte of the value 0x1234.
    EXPECT_EQ(sent[9], 0x34);
    EXPECT_EQ(readJob.transferred(), 0);
}

// A read job never changes the save: a command write into the save chips'
// range is a script error and sends nothing; in a save write it goes out.
TEST_F(ScriptHost, ReadJobsDoNotWriteTheSaveMemory)
{
    // The cases mark out the range: 0x08000000 and 0x0FFFFFFE are refused, while 0x07FFFFFE and
    // 0x10000000 just outside it go out. In the third case only the second address is in the
    // range, yet nothing is sent, so all pairs have to be checked before the first is written.
    const struct {
        int op;
        const char* entry;
        const char* call;
        bool sent;
    } cases[] = {
        {op_read_rom, "cpu_dump", "cmd_write(d, 0x08000000, 0xBEEF)", false},
        {op_read_rom, "cpu_dump", "cpu_write(d, 0x08000000, 0xBEEF)", false},
        {op_read_rom, "cpu_dump", "cmd_write(d, 0x10000000, 1, 0x0801FFFE, 2)", false},
        {op_read_ram, "save_dump", "cmd_write(d, 0x0FFFFFFE, 0xBEEF)", false},
        {op_read_eep_large, "save_dump", "cpu_write(d, 0x08010000, 0xBEEF)", false},
        {op_read_rom, "cpu_dump", "cmd_write(d, 0x07FFFFFE, 1, 0x10000000, 2)", true},
        {op_write_ram, "save_write", "cmd_write(d, 0x08000000, 0xBEEF)", true},
    };
    for (const auto& c : cases) {
        clearCommand();
        FakeJob job(reader, c.op, 1024, script(std::string("function ") + c.entry + "(d, a, b) { " + c.call + "; }"));
        EXPECT_EQ(script_execute_job(job), c.sent) << c.call;
        EXPECT_EQ(commandBytes() > 0, c.sent) << c.call;
        if (!c.sent) {
            EXPECT_TRUE(job.log.join('\n').contains("a read job does not write the save memory")) << c.call;
        }
    }
}

// Progress comes a megabyte at a time, and in halving pieces over the
// read's last megabyte.
TEST_F(ScriptHost, CpuReadClampsTo12MiBAndReportsEachPiece)
{
    // The ROM is made as large as the request, so that the 12 MiB limit and not the end of the
    // data cuts the read.
    insertRom(16 << 20);
    FakeJob job(reader, op_read_rom, 16 << 20, script("function cpu_dump(d, a, b) { cpu_read(d, 0x10000000, 0x1000000); }"));
    ASSERT_TRUE(script_execute_job(job));
    EXPECT_EQ(job.transferred(), 0xC00000);
    std::vector<std::pair<int, int>> expected;
    // Eleven whole megabytes, then 512, 256, 128 and 128 KiB, which add up to the twelfth. The
    // total reported stays the job's 16 MiB, not the clamped length.
    for (int mib = 1; mib <= 11; ++mib)
        expected.emplace_back(mib << 20, 16 << 20);
    for (int kib : {512, 256, 128, 128})
        expected.emplace_back(expected.back().first + (kib << 10), 16 << 20);
    EXPECT_EQ(job.progressReports, expected);
    EXPECT_EQ(0, std::memcmp(job.buffer_.data(), rom.data(), 0xC00000));
}

// A read shorter than 1024 bytes takes a whole 1024-byte read from the
// reader; the image keeps what the reader delivered, as far as the buffer
// reaches, so later reads stay aligned with the cartridge.
TEST_F(ScriptHost, ShortCpuReadsPlaceWhatTheReaderDelivered)
{
    FakeJob job(reader, op_read_rom, 1536, script("function cpu_dump(d, a, b) { cpu_read(d, 0, 512); cpu_read(d, 0, 100); }"));
    ASSERT_TRUE(script_execute_job(job));
    EXPECT_EQ(job.transferred(), 1536) << "1024 delivered, then the 512 bytes left in the buffer";
    EXPECT_EQ(0, std::memcmp(job.buffer_.data(), rom.data(), 1024));
    // The second read lands at offset 1024, after everything the first delivered, and not at 512,
    // the length the script asked for.
    EXPECT_EQ(0, std::memcmp(job.buffer_.data() + 1024, rom.data(), 512));
}

TEST_F(ScriptHost, TransfersStayInsideTheBuffer)
{
    // Unlike the rounding of a short read, a requested length beyond the buffer is refused
    // outright. The two refused reads must leave the position at 0, or the full 4096-byte read
    // after them would not fit; it fills the buffer, so even one EEPROM block is then too much.
    FakeJob job(reader, op_read_rom, 4096, script(catching(
        "attempt(function() { cpu_read(d, 0, 8192); });\n"
        "attempt(function() { cpu_read(d, 0, -1024); });\n"
        "cpu_read(d, 0, 4096);\n"
        "attempt(function() { eep_read(d, 0, 0); });")));
    ASSERT_TRUE(script_execute_job(job));
    const QStringList errors = job.log.filter("error: ");
    ASSERT_EQ(errors.size(), 3);
    EXPECT_EQ(errors[0], "error: transfer crosses the end of the job buffer");
    EXPECT_EQ(errors[1], "error: negative length");
    EXPECT_EQ(errors[2], "error: transfer crosses the end of the job buffer");
    EXPECT_EQ(job.transferred(), 4096);
}

TEST_F(ScriptHost, EepromReadsWalkThroughTheBuffer)
{
    // Each eep_read brings 512 bytes and moves the position on, so four of them fill the 2048-byte
    // save without the script giving an offset.
    FakeJob job(reader, op_read_eep_large, 2048, script("function save_dump(d, s, t) { for (local i = 0; i < 4; ++i) eep_read(d, 0, i); }"));
    ASSERT_TRUE(script_execute_job(job));
    EXPECT_EQ(job.transferred(), 2048);
    ASSERT_EQ(job.progressReports.size(), 4u);
    EXPECT_EQ(job.progressReports[0], std::make_pair(512, 2048));
}

TEST_F(ScriptHost, CancelStopsAtTheNextNative)
{
    FakeJob job(reader, op_read_rom, 4096, script("function cpu_dump(d, a, b) { cpu_read(d, 0, 4096); }"));
    // Set before the run, so the first native call already finds it and no byte is transferred.
    job.cancel = true;
    EXPECT_FALSE(script_execute_job(job));
    EXPECT_FALSE(job.log.join('\n').contains("Cancelled.")) << "no engine report of the stop";
    EXPECT_EQ(job.transferred(), 0);

    FakeJob writing(reader, op_write_ram, 1024, script("function save_write(d, s, t) { cpu_write(d, 0x08000000, 512); cpu_write(d, 0x08000200, 512); }"));
    writing.cancel = true;
    EXPECT_FALSE(script_execute_job(writing)) << "cancelled before its first write command";
    EXPECT_EQ(writing.transferred(), 0);

    FakeJob begun(reader, op_write_ram, 1024, script("function save_write(d, s, t) { cpu_write(d, 0x08000000, 512); cpu_write(d, 0x08000200, 512); }"));
    // The cancel arrives with the first write command. Both 512-byte writes still complete, giving
    // 1024 bytes and a successful job.
    begun.cancelOnceWriting = true;
    EXPECT_TRUE(script_execute_job(begun)) << "a write that has begun is not stopped half-way";
    EXPECT_EQ(begun.transferred(), 1024);
}

// A mapper script has no file or system access, and no script, however
// written, can hang or crash the program: each runaway ends the job with a
// line saying why.
TEST_F(ScriptHost, ScriptsRunInsideTheirBounds)
{
    struct Case {
        const char* name;
        const char* body;
        const char* line;  // a log line that must appear
    };
    // Some bodies are shaped with care. The recursion adds 1 after its call, because a plain tail
    // call would reuse its frame and never fill the stack. The division takes the lowest 64-bit
    // integer, whose quotient by -1 does not fit the type.
    const Case cases[] = {
        {"file access", "file(\"/etc/passwd\", \"r\");", "the index 'file' does not exist"},
        {"loading files", "dofile(\"/tmp/x.nut\");", "the index 'dofile' does not exist"},
        {"writing closures", "writeclosuretofile(\"/tmp/x\", cpu_dump);", "the index 'writeclosuretofile' does not exist"},
        {"system calls", "system(\"true\");", "the index 'system' does not exist"},
        {"a loop that never reaches the reader", "while (true) {}", "ran too long without reaching the reader"},
        {"runaway recursion", "local f = null; f = function(n) { return f(n + 1) + 1; }; f(0);", "stack overflow"},
        {"a huge array", "local a = array(0x7fffffffffff, 0);", "needs more memory than a script may have"},
        {"the smallest integer divided by -1", "local m = -0x7fffffffffffffff - 1; print(\"\" + m / -1);", "integer overflow"},
        {"a growing table", "local t = {}; for (local i = 0; ; ++i) t[i] <- [i, i, i, i];", "needs more memory than a script may have"},
        {"a huge blob", "local b = blob(64 * 1024 * 1024);", "needs more memory than a script may have"},
    };
    for (const Case& c : cases) {
        // Recognises the endless loop by its expected line, since it alone has to wait for the
        // time limit.
        const bool quietLoop = std::strstr(c.line, "ran too long") != nullptr;
        FakeJob job(reader, op_read_rom, 1024, script(std::string("function cpu_dump(d, a, b) { ") + c.body + " }"));
        if (quietLoop)
            job.quietLimitMs = 300;  // the loop case need not take the full 10 s
        EXPECT_FALSE(script_execute_job(job)) << c.name;
        EXPECT_TRUE(job.log.join('\n').contains(c.line)) << c.name << ":\n" << job.log.join('\n').toStdString();
    }
    // The bounds leave the harmless libraries in place: writing a 4-byte integer into a 16-byte
    // blob keeps its length at 16, and the root of 4 prints as 2.0.
    FakeJob blob(reader, op_read_rom, 1024, script("function cpu_dump(d, a, b) { local b = blob(16); b.writen(3, 'i'); "
                                           "print(format(\"%d %.1f\", b.len(), sqrt(4.0))); }"));
    EXPECT_TRUE(script_execute_job(blob)) << "blob, math and string are there";
    EXPECT_TRUE(blob.log.contains("16 2.0")) << blob.log.join('\n').toStdString();
}

// A script that keeps calling the reader is stopped by its job's budget,
// whatever it catches; a save write stops before the command past it.
TEST_F(ScriptHost, ScriptsStayInsideTheirJobsBudget)
{
    // The jobs are only 512 bytes, so their budgets run out quickly. Reads of zero bytes must be
    // charged as well, or the first two loops would never end; the second also shows that catching
    // the error does not let a script carry on.
    const struct {
        const char* name;
        int op;
        const char* body;
        const char* line;
    } cases[] = {
        {"reads of nothing for ever", op_read_rom, "while (true) cpu_read(d, 0x10000000, 0);", "more than twice the job's bytes"},
        {"caught and tried again", op_read_rom, "while (true) try { cpu_read(d, 0x10000000, 0); } catch (e) {}",
         "more than twice the job's bytes"},
        {"commands of a read job", op_read_rom, "while (true) cmd_write(d, 0x10000000, 1);", "more write commands than the job needs"},
        {"a save write that never ends", op_write_ram, "cpu_write(d, 0x08000000, 512); while (true) cmd_write(d, 0x08000000, 1);",
         "more write commands than the job needs"},
    };
    for (const auto& c : cases) {
        const char* entry = c.op == op_read_rom ? "cpu_dump" : "save_write";
        FakeJob job(reader, c.op, 512, script(std::string("function ") + entry + "(d, a, b) { " + c.body + " }"));
        EXPECT_FALSE(script_execute_job(job)) << c.name;
        EXPECT_TRUE(job.log.join('\n').contains(c.line)) << c.name << ":\n" << job.log.join('\n').toStdString();
        // The reason must reach the job itself and not just the log.
        EXPECT_TRUE(job.scriptError.contains(c.line)) << c.name;
    }
}

TEST_F(ScriptHost, CancelStopsALoopingScript)
{
    // The loop calls no native, so the cancel has to be noticed while the engine is running script
    // code. The default quiet limit is far longer than the 100 ms delay, so it is not what ends
    // the script.
    FakeJob job(reader, op_read_rom, 1024, script("function cpu_dump(d, a, b) { while (true) {} }"));
    std::thread press([&job] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        job.cancel = true;
    });
    EXPECT_FALSE(script_execute_job(job));
    // The thread refers to the local job and has to finish before the job goes out of scope.
    press.join();
    EXPECT_EQ(job.log, QStringList({"Reading the ROM..."})) << "the job says it was cancelled, not the engine";
}

TEST_F(ScriptHost, ReaderGoneMidTransferIsAnError)
{
    FakeJob job(reader, op_read_rom, 8192, script("function cpu_dump(d, a, b) { cpu_read(d, 0, 4096); cpu_read(d, 0, 4096); }"));
    // The ROM disappears after SetUp has opened the reader, so the link is good and the first read
    // is what fails.
    std::remove(volume.file("DUMP.ROM").c_str());
    EXPECT_FALSE(script_execute_job(job));
    EXPECT_TRUE(job.log.join('\n').contains("device read error"));
    EXPECT_EQ(job.transferred(), 0);
    // The first read starts at address 0; an untouched field would still hold -1.
    EXPECT_EQ(job.failedAt, 0) << "the job learns where the reader stopped";
    EXPECT_TRUE(job.scriptError.contains("device read error"));
}

} // namespace
