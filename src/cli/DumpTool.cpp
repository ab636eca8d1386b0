#include "DumpTool.h"

#include "DumpNaming.h"
#include "DumpReport.h"
#include "ImageFileWriter.h"

#include "DeviceLink.h"
#include "FamicomThread.h"
#include "InfoQuery.h"
#include "JobResult.h"
#include "JobRunner.h"
#include "MapperScript.h"
#include "N64FramThread.h"
#include "PrintingInfoTarget.h"
#include "ReaderDiscovery.h"
#include "ReaderLock.h"
#include "ShownText.h"
#include "SaveFiles.h"
#include "ServiceChannel.h"
#include "UpdateThread.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <unistd.h>

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;
constexpr int kDoesNotCheckOut = 3;
constexpr int kReaderBusy = 4;

int exitStatus(int result)
{
    switch (result) {
    case JOB_SUCCEEDED: return kSuccess;
    case JOB_DOES_NOT_CHECK_OUT: return kDoesNotCheckOut;
    case JOB_READER_BUSY: return kReaderBusy;
    default: return kFailure;
    }
}

// One line of the readers list: where, its label, and what it is.
QString describe(const ReaderCandidate& candidate)
{
    const QString where = shown_text(QString::fromStdString(candidate.volume.mountPoint));
    if (candidate.state == ReaderCandidate::State::Stalled)
        return where + "\tdoes not answer (a stalled volume?); skipped";
    const QString label = candidate.volume.label.empty() ? "(none)" : shown_text(QString::fromStdString(candidate.volume.label));
    if (candidate.state == ReaderCandidate::State::NotAReader)
        return where + "\tlabel: " + label + "\tnot a reader";
    if (candidate.state == ReaderCandidate::State::NotAnswering)
        return where + "\tlabel: " + label + "\tholds a reader's files but does not answer: not a reader";
    const auto* text = reinterpret_cast<const char*>(candidate.identity);
    return where + "\tlabel: " + label + "\treader, firmware " + QString::fromLatin1(text, static_cast<int>(strnlen(text, 16)));
}

QJsonObject describeAsJson(const ReaderCandidate& candidate)
{
    static const char* const states[] = {"reader", "not a reader", "stalled", "not answering"};
    const auto* text = reinterpret_cast<const char*>(candidate.identity);
    const bool reader = candidate.state == ReaderCandidate::State::Reader;
    return QJsonObject{{"mountPoint", QString::fromStdString(candidate.volume.mountPoint)},
                       {"label", QString::fromStdString(candidate.volume.label)},
                       {"state", states[static_cast<int>(candidate.state)]},
                       {"firmware", reader ? QJsonValue(QString::fromLatin1(text, static_cast<int>(strnlen(text, 16))))
                                           : QJsonValue::Null}};
}

std::vector<ReaderCandidate> readersAmong(const std::vector<ReaderCandidate>& candidates)
{
    std::vector<ReaderCandidate> readers;
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(readers),
                 [](const ReaderCandidate& c) { return c.state == ReaderCandidate::State::Reader; });
    return readers;
}

struct Advice {
    const char* lineStart;
    const char* whatToDo;
};

// What to do about the failures a job reports, by the start of its line.
const Advice kAdvice[] = {
    {"Can not found device", "no reader was found: plug it in (see 'n64dump readers') or name it with --reader MOUNTPOINT."},
    {"Initialize device error.", "the reader did not take its first command: unplug it, plug it in again and retry."},
    {"The reader at ", "the reader could not be claimed for this job: check that you may open its folder, then retry."},
    {"The reader is busy", "another job is using the reader: wait for it to finish, then retry."},
    {"Open File error.", "the save file could not be opened: check the FILE you gave."},
    {"Read File error.", "the save file is shorter than the save size: check FILE and --save-size."},
    {"Save file error.", "the output file could not be written: check that its folder exists and is writable."},
    {"Canceled by user", "cancelled: nothing was saved, an existing file is as it was."},
    {"Canceled; the cartridge was not touched.", "cancelled before anything was written: the cartridge's save is as it was."},
    {"The slot reads as empty", "the slot reads as empty: reseat the cartridge, or give --force to replace FILE anyway."},
    {"The cartridge read as empty", "the cartridge read as empty: reseat it, or give --force to replace FILE anyway."},
    {"The save file ", "give a save file of exactly the save's size (see --save-size)."},
    {"Verify save error.", "the cartridge does not hold what was written: write the save again; a backup of the old save was kept."},
    {"Write save error", "the write broke off: write the save again, or put the backup back (the command is above)."},
    {"The write could not be recorded", "the write could not be recorded first (the line above says why): mend that (set HOME, free space), then retry."},
    {"The backup could not", "the backup of the cartridge's save could not be written (the line above says why): mend that, or give --no-backup."},
    {"The dump does not check out", "the dump does not check out: clean and reseat the cartridge and dump it again."},
    {"Unknow FRAM type.", "the cartridge's flash chip is not one this program can drive."},
    {"erase error.", "the flash chip did not erase: reseat the cartridge and retry."},
    {"erase time out.", "the flash chip stays programmed after 30 erases: the chip may be worn out."},
    {"sram/fram file size error.", "the save file does not fit the chip (the line above says why); nothing was written to it."},
    {"Verify FRAM error.", "the chip does not hold what was written: write the save again."},
    {"Read FRAM error", "the reader stopped answering (unplugged?): reconnect it and retry; an existing file is as it was."},
    {"Write FRAM error", "the reader stopped answering while the chip was written: reconnect it and write the save again."},
    {"The reader did not", "the reader stopped answering (unplugged?): reconnect it and retry."},
    {"The mapper script moved", "the mapper script stopped early: check the sizes (--rom-size, --save-size) or the script."},
    {"Update firmware failure.", "the firmware update failed: run update-firmware again; the reader starts in its boot loader."},
    {"Device", "the reader did not restart into its boot loader: unplug it, plug it in again and retry."},
};

// Ctrl-C's way into a save job.
template <typename Job>
JobRunner::Control cancellation(Job& job)
{
    return {[&job] { job.canceled(); }, [&job] { return job.sendingWrites(); }, [&job] { return job.abandonNotice(); }};
}

QString adviceFor(const QStringList& lines)
{
    const char* const readerGone = "the reader stopped answering (unplugged?): reconnect it and retry.";
    const bool deviceFailed = std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.contains("device read error") || line.contains("device write error");
    });
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        // A reader that stopped answering stops the script too: that, not
        // the script's early end, is what the user must mend.
        if (deviceFailed && line->startsWith(QLatin1String("The mapper script moved")))
            return readerGone;
        for (const Advice& advice : kAdvice) {
            if (line->startsWith(QLatin1String(advice.lineStart)))
                return advice.whatToDo;
        }
    }
    if (deviceFailed)
        return readerGone;
    return "the job failed; the lines above say where.";
}

} // namespace

int DumpTool::run()
{
    if (line_.version) {
        std::printf("n64dump %s\n", N64_VERSION);
        return kSuccess;
    }
    if (line_.help)
        return showHelp();
    if (!line_.reader.isEmpty()) {
        if (!QFileInfo(line_.reader).isDir()) {
            std::fprintf(stderr, "n64dump: --reader %s is not a folder; give the reader's mount point (see 'n64dump readers').\n",
                         qPrintable(line_.reader));
            return kUsage;
        }
        platform::confineDiscoveryTo({QFileInfo(line_.reader).absoluteFilePath().toStdString()});
    }
    if (line_.command == "readers")
        return listReaders();
    if (line_.reader.isEmpty() && severalReaders())
        return kUsage;
    if (line_.command == "info")
        return showInfo();
    if (CommandLine::takesFile(line_.command))
        return transfer();
    return updateFirmware();
}

// A bar on a terminal; on a pipe or in a file, plain lines now and then.
ProgressDisplay::Mode DumpTool::progressMode() const
{
    return isatty(fileno(stderr)) != 0 ? ProgressDisplay::Mode::Bar : ProgressDisplay::Mode::Lines;
}

// Sizes and save type come from the options, or else from identifying the
// cartridge the way Info does; a dump without FILE takes the cartridge's
// name from there too. Returns the exit status to end with, or kSuccess to
// go on.
int DumpTool::resolveSizes(Sizes& sizes)
{
    sizes = {line_.romSize, line_.saveType, line_.saveSize, {}, {}, false};
    const bool rom = line_.command == "dump-rom";
    if (line_.romSize > 0)
        sizes.romSizeOrigin = "given with --rom-size";
    const bool complete = rom ? sizes.romSize > 0 && !line_.file.isEmpty() : (sizes.saveType >= 0 && sizes.saveSize > 0);
    // A save's type and size are checked against the cartridge even when
    // given: a save of another type reads as blank and is written to
    // nothing.
    if (complete && (rom || line_.force))
        return kSuccess;
    PrintingInfoTarget identified(nullptr);
    run_info_query(identified);
    if (identified.readerBusy()) {
        std::fprintf(stderr, "n64dump: %s\n", READER_BUSY_TEXT);
        return kReaderBusy;
    }
    const QString contradiction = line_.force ? QString() : saveContradiction(identified);
    if (!contradiction.isEmpty()) {
        std::fprintf(stderr, "n64dump: %s\n", qPrintable(contradiction));
        return kUsage;
    }
    if (complete)
        return kSuccess;
    const bool dumpable = rom && (identified.described() || (sizes.romSize > 0 && !identified.name().isEmpty()));
    if (!identified.identified() && !dumpable) {
        std::fprintf(stderr, "n64dump: the cartridge was not identified (see 'n64dump info'); give %s to say what it holds.\n",
                     rom ? "--rom-size" : "--save-type and --save-size");
        return kFailure;
    }
    sizes.name = identified.name();
    if (!line_.quiet) {
        if (identified.identified())
            std::printf("Identified: %s\n", qPrintable(identified.title()));
        else
            std::printf("Not in the cartridge list: %s\n", qPrintable(shown_text(identified.name())));
    }
    if (sizes.romSize <= 0) {
        sizes.romSize = identified.romSize();
        sizes.romSizeOrigin = identified.romSizeOrigin();
        sizes.romSizeProbed = !identified.identified();
        if (!identified.identified() && !line_.quiet)
            std::printf("ROM size: %d MiB, %s\n", sizes.romSize >> 20, qPrintable(sizes.romSizeOrigin));
    }
    if (rom)
        return kSuccess;
    if (identified.ramType() < 0 && (sizes.saveType < 0 || sizes.saveSize <= 0)) {
        std::fprintf(stderr, "n64dump: %s has no save memory on the cartridge; give --save-type and --save-size to force one.\n",
                     qPrintable(identified.title()));
        return kFailure;
    }
    if (sizes.saveType < 0)
        sizes.saveType = identified.ramType();
    if (sizes.saveSize <= 0)
        sizes.saveSize = identified.ramSize();
    if (sizes.saveSize <= 0) {
        std::fprintf(stderr, "n64dump: the settings offer no save size for %s; give --save-size.\n", qPrintable(identified.title()));
        return kFailure;
    }
    return kSuccess;
}

// The save type or size the user gave, where the cartridge list says the
// identified cartridge has another; empty when they agree or nothing is
// known to disagree with.
QString DumpTool::saveContradiction(const PrintingInfoTarget& identified) const
{
    if (line_.command == "dump-rom" || !identified.identified() || identified.ramType() < 0)
        return {};
    const bool typeDiffers = line_.saveType >= 0 && line_.saveType != identified.ramType();
    const bool sizeDiffers = line_.saveSize > 0 && line_.saveSize != identified.ramSize();
    if (!typeDiffers && !sizeDiffers)
        return {};
    static const char* const types[] = {"SRAM", "EEPROM", "flash RAM"};
    const int given = line_.saveType >= 0 ? line_.saveType : identified.ramType();
    return QString("the cartridge is %1, whose save is %2 of %3 bytes, but you gave %4 of %5 bytes: a save of another "
                   "type or size reads as blank and is written to nothing. Leave --save-type and --save-size out, or "
                   "give --force to use them anyway.")
        .arg(identified.title(), types[identified.ramType()])
        .arg(identified.ramSize())
        .arg(types[given])
        .arg(line_.saveSize > 0 ? line_.saveSize : identified.ramSize());
}

bool DumpTool::findScript(QString& script)
{
    script = line_.script.isEmpty() ? mapper_script_path(QCoreApplication::applicationDirPath()) : line_.script;
    if (QFileInfo::exists(script))
        return true;
    log_.write("Not exists script file :");
    log_.write(script);
    log_.write("<hr><br>");
    return false;
}

// The verdict line ends every job, quiet or not; a quiet job that failed
// also shows on stderr what went wrong.
int DumpTool::verdict(int result, const QStringList& lines)
{
    if (result != JOB_SUCCEEDED && line_.quiet) {
        TerminalLog errors(stderr);
        for (const QString& l : lines)
            errors.write(l);
    }
    log_.write(job_verdict(result));
    if (result == JOB_SUCCEEDED)
        return kSuccess;
    std::fprintf(stderr, "n64dump: %s\n", qPrintable(adviceFor(lines)));
    return exitStatus(result);
}

// The files a transfer reads or writes, checked before the reader is
// asked for anything (identifying the cartridge included); empty when they
// are usable. The job checks them again against the sizes.
QString DumpTool::filesProblem() const
{
    // No layout's file is larger than a .srm holding flash RAM.
    const uint64_t kLargestSaveFile = static_cast<uint64_t>(save_format_file_size(SaveFormat::Retroarch, 2, 131072));
    if (line_.command == "write-save") {
        const platform::WholeFile file = platform::readRegularFile(QFile::encodeName(line_.file).toStdString(), kLargestSaveFile);
        if (file.status == platform::WholeFile::Status::NotRegular)
            return line_.file + " is not a save file (a folder, a device or a pipe).";
        if (file.status == platform::WholeFile::Status::TooLarge)
            return QString("%1 holds %2 bytes, more than any save file.").arg(line_.file).arg(file.size);
        if (file.status == platform::WholeFile::Status::Failed)
            return line_.file + ": " + QString::fromLocal8Bit(std::strerror(file.error));
        // With the save's type and size given, the file is checked against
        // them before the cartridge is looked at.
        QString reason;
        std::vector<uint8_t> save(static_cast<size_t>(std::max(line_.saveSize, 0)));
        if (line_.saveType >= 0 && line_.saveSize > 0
            && !load_save_file(line_.file, line_.saveFormat, line_.saveType, save.data(), line_.saveSize, reason))
            return reason;
        return {};
    }
    QStringList outputs;
    if (!line_.file.isEmpty())
        outputs << line_.file;
    if (line_.report && !line_.file.isEmpty())
        outputs << DumpReport::textPath(line_.file) << DumpReport::jsonPath(line_.file);
    for (const QString& output : outputs) {
        const QString refused = ImageFileWriter::refusal(output);
        if (!refused.isEmpty())
            return refused;
    }
    return {};
}

int DumpTool::transfer()
{
    const QString unusable = filesProblem();
    if (!unusable.isEmpty()) {
        std::fprintf(stderr, "n64dump: %s\n", qPrintable(shown_text(unusable)));
        return kFailure;
    }
    const bool rom = line_.command == "dump-rom";
    Sizes sizes;
    const int resolved = resolveSizes(sizes);
    if (resolved != kSuccess)
        return resolved;
    if (!rom && sizes.saveType == 2)
        return transferFlashSave();
    QString script;
    if (!findScript(script))
        return kFailure;
    const bool write = line_.command == "write-save";
    const QString file = line_.file.isEmpty() ? standard_dump_name(sizes.name, line_.fileOrder()) : line_.file;
    FamicomThread job;
    job.scriptFile = script;
    job.fileName = file;
    job.operation = rom ? op_read_rom : write ? op_write_ram : op_read_ram;
    job.ramType = sizes.saveType < 0 ? 0 : sizes.saveType;
    job.romSize = sizes.romSize;
    job.ramSize = sizes.saveSize;
    job.outputOrder = line_.file.isEmpty() ? rom_order_of_file(file) : line_.fileOrder();
    job.writeReport = line_.report;
    job.sizeOrigin = sizes.romSizeOrigin;
    job.sizeWasProbed = sizes.romSizeProbed;
    job.verify = line_.verify;
    job.backup = line_.backup;
    job.replaceWithBlank = line_.force;
    job.replaceOtherLayout = line_.force;
    job.saveFormat = line_.saveFormat;
    if (!line_.quiet) {
        const char* text = rom ? "Reading data from ROM to file:" : write ? "Writing save to cartridge from file:"
                                                                          : "Reading data from save to file:";
        log_.write(QString(text) + "\n" + shown_text(file));
    }
    JobRunner runner(log_, line_.quiet, progressMode());
    const int result = runner.run(job, cancellation(job));
    return verdict(result, runner.lines());
}

int DumpTool::showHelp()
{
    if (line_.command.isEmpty()) {
        std::fputs(qPrintable(CommandLine::usage()), stdout);
        return kSuccess;
    }
    const QString text = CommandLine::commandHelp(line_.command);
    if (text.isEmpty()) {
        std::fprintf(stderr, "n64dump: unknown command '%s'\nTry 'n64dump --help'.\n", qPrintable(line_.command));
        return kUsage;
    }
    std::fputs(qPrintable(text), stdout);
    return kSuccess;
}

int DumpTool::listReaders()
{
    const std::vector<ReaderCandidate> candidates = find_answering_readers();
    if (line_.json) {
        QJsonArray list;
        for (const ReaderCandidate& candidate : candidates)
            list << describeAsJson(candidate);
        std::fputs(QJsonDocument(list).toJson().constData(), stdout);
    } else if (candidates.empty()) {
        std::printf("No removable volumes are mounted. Plug in the reader (or mount the virtual reader) and try again.\n");
    } else {
        for (const ReaderCandidate& candidate : candidates)
            std::printf("%s\n", describe(candidate).toUtf8().constData());
    }
    return readersAmong(candidates).empty() ? kFailure : kSuccess;
}

// With more than one reader plugged in, the tool does not guess which one
// is meant.
bool DumpTool::severalReaders()
{
    const std::vector<ReaderCandidate> readers = readersAmong(find_answering_readers());
    if (readers.size() < 2)
        return false;
    std::fprintf(stderr, "n64dump: %zu readers are plugged in; say which one with --reader MOUNTPOINT:\n", readers.size());
    for (const ReaderCandidate& reader : readers)
        std::fprintf(stderr, "  %s\n", describe(reader).toUtf8().constData());
    return true;
}

int DumpTool::showInfo()
{
    PrintingInfoTarget target(line_.quiet || line_.json ? nullptr : &log_);
    run_info_query(target);
    if (line_.json) {
        QJsonObject result = target.json(QString::fromStdString(dev_root_path()));
        QJsonArray notes;
        for (const std::string& note : discovery_notes())
            notes << QString::fromStdString(note);
        result["notes"] = notes;
        std::fputs(QJsonDocument(result).toJson().constData(), stdout);
    }
    if (target.readerBusy())
        return kReaderBusy;
    if (!target.identified()) {
        if (line_.quiet)
            std::fprintf(stderr, "n64dump: the cartridge was not identified\n");
        return kFailure;
    }
    if (!line_.json)
        std::printf("Settings for transfers: %s\n", qPrintable(target.presetSummary()));
    return kSuccess;
}

// Flash RAM saves are moved by the program itself, without the mapper script.
int DumpTool::transferFlashSave()
{
    const bool write = line_.command == "write-save";
    N64FramThread job;
    job.fileName = line_.file;
    job.readMode = write ? 0 : 1;
    job.saveFormat = line_.saveFormat;
    job.replaceOtherLayout = line_.force;
    job.verify = line_.verify;
    job.backup = line_.backup;
    if (!line_.quiet)
        log_.write(QString(write ? "Writing save to cartridge from file:" : "Reading data from save to file:") + "\n" + line_.file);
    JobRunner runner(log_, line_.quiet, progressMode());
    const int result = runner.run(job, cancellation(job));
    return verdict(result, runner.lines());
}

int DumpTool::updateFirmware()
{
    UpdateThread job;
    if (!line_.quiet)
        log_.write("Starting update firmware , pelase wait...");
    JobRunner runner(log_, line_.quiet, progressMode());
    const int result = runner.run(job, {});
    return verdict(result, runner.lines());
}
