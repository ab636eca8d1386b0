/*
 * Carries out one parsed n64dump command and turns its result into output and an exit status.
 * run() first answers what needs no reader, then starts the trace, narrows the search to --reader
 * and hands over to the command's own method. A transfer gathers its choices, loads the DAT files,
 * asks the cartridge what is still open and has the request checked before a job starts. The query
 * may leave a claimed reader in heldReader_, which transfer() either passes on to the job or gives
 * up. Jobs end in verdict(), while problems found beforehand go through refuse().
 */
#include "DumpTool.h"

#include "CartridgeJob.h"
#include "ConvertSave.h"
#include "FirmwareUpdateJob.h"
#include "FlashSaveJob.h"
#include "InfoOutput.h"
#include "InfoQuery.h"
#include "JobRunner.h"
#include "MapperScript.h"
#include "OutcomeAdvice.h"
#include "ReaderDiagnosis.h"
#include "Readers.h"
#include "ShownText.h"
#include "TransferRequest.h"
#include "VolumeWatch.h"
#include "WriteBack.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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

// Statuses for what this code decides itself: 1 when no usable reader turned up or the report
// could not be written out, 2 for a request turned down up front. Job outcomes get theirs from
// exit_status_for().
constexpr int kFailure = 1;
constexpr int kUsage = 2;

using State = ReaderEntry::State;

// One line of the readers list: where, its label, and what it is.
QString describe(const ReaderEntry& entry)
{
    const QString where = shown_text(entry.mountPoint);
    // A stalled volume is described by its mount point alone; its label is not looked at.
    if (entry.state == State::Stalled)
        return where + "\tdoes not answer (a stalled volume?); skipped";
    const QString label = entry.label.isEmpty() ? "(none)" : shown_text(entry.label);
    if (entry.state == State::NotAReader)
        return where + "\tlabel: " + label + "\tnot a reader";
    if (entry.state == State::NotAnswering)
        return where + "\tlabel: " + label + "\tholds a reader's files but does not answer: not a reader";
    if (entry.state == State::NoPermission)
        return where + "\tlabel: " + label + "\ta reader, but you may not write its command file (not your volume)";
    const QString reader = where + "\tlabel: " + label + "\treader, firmware " + entry.firmware;
    // The states handled above have returned, so what remains is a reader that answers, at normal
    // speed or slowly.
    return entry.state == State::AnswersSlowly ? reader + " (answers slowly)" : reader;
}

QJsonObject describeAsJson(const ReaderEntry& entry)
{
    // Indexed by the numeric value of ReaderEntry::State, so the strings must stay in the enum's
    // order, and a new state needs its string at the same position; otherwise the lookup gives the
    // wrong word or runs past the end.
    static const char* const states[] = {"reader", "answers slowly", "not a reader", "stalled", "not answering",
                                         "no permission"};
    // Firmware is null unless the reader is usable, so a script can tell "no answer" from a
    // version. Mount point and label go in as they are, because the JSON writer does its own
    // escaping.
    return QJsonObject{{"mountPoint", entry.mountPoint},
                       {"label", entry.label},
                       {"state", states[static_cast<int>(entry.state)]},
                       {"firmware", entry.usable() ? QJsonValue(entry.firmware) : QJsonValue::Null}};
}

std::vector<ReaderEntry> usableAmong(const std::vector<ReaderEntry>& entries)
{
    std::vector<ReaderEntry> readers;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(readers),
                 [](const ReaderEntry& entry) { return entry.usable(); });
    return readers;
}

} // namespace

int DumpTool::run()
{
    if (line_.version) {
        std::printf("n64dump %s\n", N64_VERSION);
        return 0;
    }
    if (line_.help)
        return showHelp();
    if (line_.command == "convert-save")
        return convert_save(line_, log_);
    // The trace starts before the first search for readers, so that the search can be traced too.
    // Help, version and convert-save have returned by now and create no trace file.
    if (!line_.trace.isEmpty()) {
        QString error;
        if (!start_reader_trace(line_.trace, error)) {
            std::fprintf(stderr, "n64dump: --trace %s cannot be written: %s\n", qPrintable(shown_text(line_.trace)),
                         qPrintable(error));
            return kUsage;
        }
    }
    if (!line_.reader.isEmpty()) {
        // A stalled volume is not waited for here: the search for the
        // reader says that it stalls.
        if (!is_reader_folder(line_.reader).value_or(true)) {
            std::fprintf(stderr, "n64dump: --reader %s is not a folder; give the reader's mount point (see 'n64dump readers').\n",
                         qPrintable(line_.reader));
            return kUsage;
        }
        // Later searches use the same context_.readers, so this one call confines them all to the
        // given folder. A relative path is resolved against the current directory first.
        look_for_readers_in(*context_.readers, {QFileInfo(line_.reader).absoluteFilePath()});
    }
    if (line_.command == "readers")
        return listReaders();
    if (line_.command == "wait")
        return waitForReader();
    // The readers and wait commands are dispatched above this check because they work with any
    // number of readers. The commands below act on a single one, and a given --reader skips the
    // extra search.
    if (line_.reader.isEmpty() && severalReaders())
        return kUsage;
    if (line_.command == "info")
        return showInfo();
    if (line_.command == "probe-save")
        return probeSave();
    if (line_.command == "diagnose")
        return diagnose();
    if (CommandLine::takesFile(line_.command))
        return transfer();
    // Whatever no test above has matched ends here, so a new command needs its own branch before
    // this line, or it would start a firmware update.
    return updateFirmware();
}

// A bar on a terminal; on a pipe or in a file, plain lines now and then.
// The terminal is this front end's own business, so it asks the system
// itself.
ProgressDisplay::Mode DumpTool::progressMode() const
{
    // The test is on stderr, so redirecting stdout alone does not change the mode.
    return isatty(fileno(stderr)) != 0 ? ProgressDisplay::Mode::Bar : ProgressDisplay::Mode::Lines;
}

TransferChoices DumpTool::choices() const
{
    TransferChoices choices;
    // Any command other than dump-rom and write-save becomes ReadSave, so a new command that takes
    // a FILE must be told apart here.
    choices.transfer = line_.command == "dump-rom" ? Transfer::DumpRom
        : line_.command == "write-save"            ? Transfer::WriteSave
                                                   : Transfer::ReadSave;
    choices.file = line_.file;
    choices.fileOrder = line_.fileOrder();
    choices.script = line_.script.isEmpty() ? mapper_script_path(QCoreApplication::applicationDirPath()) : line_.script;
    choices.romSize = line_.romSize;
    // Set even when romSize is 0, which stands for "as identified".
    choices.romSizeOrigin = "given with --rom-size";
    choices.saveType = line_.saveType;
    choices.saveSize = line_.saveSize;
    choices.saveFormat = line_.saveFormat;
    choices.verify = line_.verify;
    choices.backup = line_.backup;
    // The one --force option grants three separate permissions. keepGivenSave also matters in
    // identify(), where it lets a save transfer with type and size given go ahead without asking
    // the cartridge.
    choices.keepGivenSave = line_.force;
    choices.replaceWithBlank = line_.force;
    choices.replaceOtherLayout = line_.force;
    choices.writeReport = line_.report;
    choices.passes = line_.passes;
    return choices;
}

// What the cartridge is, where the request needs to know: sizes and save
// type left out, a dump without FILE (named after the cartridge), and a
// save's type and size given, which are checked against the cartridge.
ReaderInfo DumpTool::identify(const TransferChoices& choices)
{
    const bool dump = choices.transfer == Transfer::DumpRom;
    // A dump is complete with a size and a FILE, a save transfer with a type and a size.
    const bool complete = dump ? choices.romSize > 0 && !choices.file.isEmpty()
                               : choices.saveType && choices.saveSize > 0;
    // A complete dump skips the query. A complete save transfer skips it only with --force:
    // write-save with --save-type and --save-size alone still asks the cartridge, so that the two
    // can be compared with it. Skipping returns an empty ReaderInfo and leaves heldReader_ as it
    // was.
    if (complete && (dump || choices.keepGivenSave))
        return {};
    // A dump asks with {true, false}, a save transfer with {false, true}, so just the half that
    // the transfer needs is queried. The claimed reader may stay in heldReader_ for the job that
    // follows.
    ReaderInfo info = query_reader_info(*context_.readers, {dump, !dump}, &heldReader_);
    // Shown even when quiet, and not a reason to stop here.
    if (info.headerUnsteady)
        std::fprintf(stderr, "n64dump: warning: two reads of the cartridge's header differ: the cartridge's connection "
                             "is unstable: clean and reseat it.\n");
    // A failed query is returned without a message; transfer() hands it to make_transfer_request()
    // and reports the problem that comes back.
    if (!info.outcome.succeeded() || line_.quiet || (!info.identified() && !info.unknown()))
        return info;
    if (info.identified())
        std::printf("Identified: %s\n", qPrintable(info.cartridge.match.title));
    else
        std::printf("Not in the cartridge list: %s\n", qPrintable(shown_text(info.cartridge.name)));
    // Printed only where neither the list nor the user settles the size. The shift turns bytes
    // into MiB: 16777216 >> 20 is 16.
    if (info.unknown() && choices.romSize <= 0 && info.romSize() > 0)
        std::printf("ROM size: %d MiB, %s\n", info.romSize() >> 20, qPrintable(info.romSizeOrigin()));
    if (info.saveChips)
        std::printf("Save chip: %s\n", qPrintable(info.saveChips->chipName()));
    return info;
}

// A problem found before any job ran: its advice on stderr, and the exit
// status (a contradiction with the cartridge is a usage error).
int DumpTool::refuse(const JobOutcome& problem)
{
    const QString text = advice_for(problem);
    // These three causes mean that the given settings are wrong, so they get the advice and status
    // 2 without a verdict line. Other causes go through verdict(), which prints the same advice
    // itself.
    const bool usage = problem.cause == Cause::SettingsContradictCartridge || problem.cause == Cause::SaveChipDisagrees
        || problem.cause == Cause::SizeInvalid;
    if (usage)
        std::fprintf(stderr, "n64dump: %s\n", qPrintable(text));
    else
        verdict(problem, {});
    return usage ? kUsage : exit_status_for(problem);
}

// The verdict line ends every job, quiet or not; a quiet job that failed
// also shows on stderr what went wrong.
int DumpTool::verdict(const JobOutcome& outcome, const QStringList& lines)
{
    if (!outcome.succeeded() && line_.quiet) {
        TerminalLog errors(stderr);
        for (const QString& l : lines)
            errors.write(l);
    }
    // The verdict goes to the log and the advice to stderr, so redirecting one does not lose the
    // other. Callers pass the job's lines for the quiet case above, or an empty list when no job
    // ran.
    log_.write(job_verdict(outcome));
    if (!outcome.succeeded())
        std::fprintf(stderr, "n64dump: %s\n", qPrintable(advice_for(outcome)));
    return exit_status_for(outcome);
}

// The user's DAT files, read before the reader is asked for anything; one
// that does not parse is a usage error.
bool DumpTool::loadDats(TransferChoices& chosen)
{
    // Files are loaded in the order given, and the first bad one ends the loop.
    for (const QString& path : line_.dats) {
        QString error;
        std::optional<DatFile> dat = DatFile::load(path, error);
        if (!dat) {
            std::fprintf(stderr, "n64dump: --dat %s\n", qPrintable(shown_text(error)));
            return false;
        }
        chosen.dats.push_back(std::move(*dat));
    }
    return true;
}

int DumpTool::transfer()
{
    TransferChoices chosen = choices();
    if (!loadDats(chosen))
        return kUsage;
    // File problems are looked for before identify(), so a FILE that cannot be used is reported
    // without touching the reader.
    const JobOutcome unusable = transfer_files_problem(chosen);
    if (!unusable.succeeded())
        return refuse(unusable);
    const ReaderInfo info = identify(chosen);
    const RequestCheck check = make_transfer_request(chosen, info);
    if (!check.problem.succeeded()) {
        // The notes, or a busy reader, can explain the refusal, so Info's lines are logged before
        // it, even when quiet.
        if (!info.notes.isEmpty() || info.outcome.cause == Cause::ReaderBusy)
            for (const QString& line : info_lines(info, write_back_line))
                log_.write(line);
        return refuse(check.problem);
    }
    const TransferRequest& request = check.request;
    if (!line_.quiet) {
        const char* text = request.transfer == Transfer::DumpRom ? "Reading data from ROM to file:"
            : request.transfer == Transfer::WriteSave            ? "Writing save to cartridge from file:"
                                                                 : "Reading data from save to file:";
        log_.write(QString(text) + "\n" + shown_text(request.file));
    }
    JobRunner runner(log_, line_.quiet, progressMode());
    JobOutcome outcome;
    if (request.isFlashSave()) {
        // This must come before the job runs: a claim still held here would stand in the way of
        // the job's own.
        heldReader_ = {};  // the flash RAM job claims the reader itself
        FlashSaveJob job(request, context_.readers);
        outcome = runner.run(job);
    } else {
        // The reader Info found and still holds, or else one found anew.
        auto job = heldReader_ ? std::make_unique<CartridgeJob>(request, std::move(heldReader_))
                               : std::make_unique<CartridgeJob>(request, context_.readers);
        outcome = runner.run(*job);
    }
    return verdict(outcome, runner.lines());
}

// The report goes to --out (checked before the reader is asked) or stdout.
int DumpTool::diagnose()
{
    QFile out(line_.out);
    const bool toFile = !line_.out.isEmpty();
    const QFileInfo existing(line_.out);
    // A path that does not exist yet is fine; a directory, a device or a link to an existing file
    // is not.
    const bool regular = !existing.exists() || (existing.isFile() && !existing.isSymLink());
    // The order of the tests matters: opening truncates, so a path that is not regular must be
    // turned down before open() is reached. Without --out neither is tried.
    if (toFile && (!regular || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))) {
        std::fprintf(stderr, "n64dump: --out %s cannot be written: %s\n", qPrintable(shown_text(line_.out)),
                     qPrintable(regular ? out.errorString() : QString("not a regular file")));
        return kUsage;
    }
    const ReaderDiagnosis diagnosis = diagnose_reader(*context_.readers);
    // Opening has already emptied the file, so a failed diagnosis removes it rather than leave an
    // empty report behind.
    if (!diagnosis.outcome.succeeded()) {
        if (toFile)
            out.remove();
        return verdict(diagnosis.outcome, {});
    }
    const QByteArray text = diagnosis.report().join('\n').toUtf8() + '\n';
    if (!toFile) {
        std::fputs(text.constData(), stdout);
        return 0;
    }
    // QFile buffers what it is given, so a full disk may show only on flushing; both the count and
    // the flush are checked before success is printed.
    if (out.write(text) != text.size() || !out.flush()) {
        std::fprintf(stderr, "n64dump: --out %s: %s\n", qPrintable(shown_text(line_.out)), qPrintable(out.errorString()));
        return kFailure;
    }
    std::printf("The report is in %s.\n", qPrintable(shown_text(line_.out)));
    return 0;
}

int DumpTool::showHelp()
{
    if (line_.command.isEmpty()) {
        std::fputs(qPrintable(CommandLine::usage()), stdout);
        return 0;
    }
    // An empty text is how commandHelp() says that it does not know the command.
    const QString text = CommandLine::commandHelp(line_.command);
    if (text.isEmpty()) {
        std::fprintf(stderr, "n64dump: unknown command '%s'\nTry 'n64dump --help'.\n", qPrintable(line_.command));
        return kUsage;
    }
    std::fputs(qPrintable(text), stdout);
    return 0;
}

int DumpTool::listReaders()
{
    const std::vector<ReaderEntry> candidates = list_readers(*context_.readers);
    if (line_.json) {
        QJsonArray list;
        for (const ReaderEntry& candidate : candidates)
            list << describeAsJson(candidate);
        std::fputs(QJsonDocument(list).toJson().constData(), stdout);
    } else if (candidates.empty()) {
        std::printf("No removable volumes are mounted. Plug in the reader (or mount the virtual reader) and try again.\n");
    } else {
        for (const ReaderEntry& candidate : candidates)
            std::printf("%s\n", describe(candidate).toUtf8().constData());
    }
    // The status tells whether a reader can be used, not whether volumes were listed: two ordinary
    // USB sticks are both printed and the status is still 1. This holds for JSON too.
    return usableAmong(candidates).empty() ? kFailure : 0;
}

// The volumes are looked at again whenever one comes or goes, and at least
// every second besides (a reader may be mounted before it answers).
int DumpTool::waitForReader()
{
    constexpr int kLookAgainMs = 1000;
    QElapsedTimer waited;
    waited.start();
    // Widened before multiplying, since the product can exceed an int: 3000000 s would be
    // 3000000000 ms.
    const qint64 limitMs = static_cast<qint64>(line_.timeoutSeconds) * 1000;
    VolumeWatch volumes;
    for (;;) {
        const std::vector<ReaderEntry> readers = usableAmong(list_readers(*context_.readers));
        if (!readers.empty()) {
            for (const ReaderEntry& reader : readers)
                std::printf("%s\n", describe(reader).toUtf8().constData());
            return 0;
        }
        // Without a limit this is 1000 every time, so the loop ends only when a reader answers or
        // the program is interrupted. With --timeout 5 and 4600 ms gone, 400 are left: it waits at
        // most that long, looks once more and then gives up. The first look comes before any
        // waiting, so a reader already plugged in is reported at once.
        const qint64 left = limitMs > 0 ? limitMs - waited.elapsed() : kLookAgainMs;
        if (left <= 0)
            break;
        volumes.waitForChange(static_cast<int>(std::min<qint64>(left, kLookAgainMs)));
    }
    std::fprintf(stderr, "n64dump: no reader answered within %d s.\n", line_.timeoutSeconds);
    return kFailure;
}

// With more than one reader plugged in, the tool does not guess which one
// is meant.
bool DumpTool::severalReaders()
{
    const std::vector<ReaderEntry> readers = usableAmong(list_readers(*context_.readers));
    // Only usable readers count, so a reader beside an ordinary USB stick is no conflict. Finding
    // none is not refused here either; that is left to the command that follows.
    if (readers.size() < 2)
        return false;
    std::fprintf(stderr, "n64dump: %zu readers are plugged in; say which one with --reader MOUNTPOINT:\n", readers.size());
    for (const ReaderEntry& reader : readers)
        std::fprintf(stderr, "  %s\n", describe(reader).toUtf8().constData());
    return true;
}

// Info's lines (or its JSON). False when Info failed or problem is set: the
// advice is then on stderr and status is the exit status.
bool DumpTool::printFound(const ReaderInfo& info, const std::optional<JobOutcome>& problem, int& status)
{
    // Built even when quiet, because the JSON takes them in as well.
    const QStringList lines = info_lines(info, write_back_line);
    if (line_.json) {
        std::fputs(QJsonDocument(info_json(info, lines)).toJson().constData(), stdout);
    } else if (!line_.quiet) {
        for (const QString& line : lines)
            log_.write(line);
    }
    // Info's own failure comes before the caller's problem, which may be a mere result of it. What
    // was found has been printed by then, and status is written only when this returns false.
    const std::optional<JobOutcome> refused = !info.outcome.succeeded() ? info.outcome : problem;
    if (!refused)
        return true;
    std::fprintf(stderr, "n64dump: %s\n", qPrintable(advice_for(*refused)));
    status = exit_status_for(*refused);
    return false;
}

int DumpTool::showInfo()
{
    const ReaderInfo info = query_reader_info(*context_.readers, {true, true});
    int status = 0;
    // A cartridge that is not identified still has its lines printed, but the command then ends
    // with the advice and status for NotIdentified.
    const std::optional<JobOutcome> notIdentified =
        info.identified() ? std::nullopt : std::optional<JobOutcome>(JobOutcome::failed(Cause::NotIdentified));
    if (!printFound(info, notIdentified, status))
        return status;
    // Left out with --json, so that stdout holds a single JSON document.
    if (!line_.json)
        std::printf("Settings for transfers: %s\n", qPrintable(preset_summary(info)));
    return 0;
}

// The save chip found, and how; the list's save where it names another.
int DumpTool::probeSave()
{
    const ReaderInfo info = query_reader_info(*context_.readers, {false, true});
    std::optional<JobOutcome> vanished;
    // Chips recorded without an answer from the reader mean that it went away during the probe, so
    // they must not pass for a result.
    if (info.saveChips && !info.saveChips->readerAnswered)
        vanished = JobOutcome::failed(Cause::ReaderVanished);
    int status = 0;
    if (!printFound(info, vanished, status))
        return status;
    // Reached only after a query that succeeded, so no chip here means an empty slot, not an error
    // in reading.
    if (!info.saveChips) {
        std::fprintf(stderr, "n64dump: the slot reads as empty: there is no save chip to probe.\n");
        return exit_status_for(JobOutcome::unchanged(Cause::EmptySlot));
    }
    // Quiet has suppressed Info's lines, so the chip's name, which is what was asked for, is
    // printed by itself. With --json it is left out to keep the output parseable.
    if (line_.quiet && !line_.json)
        std::printf("Save chip: %s\n", qPrintable(info.saveChips->chipName()));
    return 0;
}

int DumpTool::updateFirmware()
{
    // run() has already turned down several usable readers unless --reader named one, so the job
    // is not left to choose which reader to update.
    FirmwareUpdateJob job(context_.readers, {}, context_.firmwareWaitDivisor);
    if (!line_.quiet)
        log_.write("Starting update firmware, please wait...");
    JobRunner runner(log_, line_.quiet, progressMode());
    const JobOutcome outcome = runner.run(job);
    return verdict(outcome, runner.lines());
}
