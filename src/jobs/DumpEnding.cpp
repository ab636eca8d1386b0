/*
 * Settles a dump whose file is already written: logs its hashes and time, has the image verified,
 * asks the reader about the ROM's end where the size was probed, and writes or removes the report.
 * conclude() drives the rest, and the outcome it returns carries the first failure it meets in a
 * fixed order. The size check must run before the report, because it leaves its sentence in
 * sizeCheck_, which both the report and the outcome use.
 */
#include "DumpEnding.h"

#include "DumpReport.h"
#include "JobEvents.h"
#include "ReaderLink.h"
#include "RomSizeProbe.h"
#include "ShownText.h"
#include "TwiceRead.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DumpEnding", text);
}

} // namespace

// The image's own checks, then what only the reader can tell: whether the
// reads were steady and whether the ROM ends where its size was found.
JobOutcome DumpEnding::conclude(const Dump& dump)
{
    logHashes(dump);
    events_.log(tr("Dumped %1; the hashes and the file were done %2 later.")
                    .arg(DumpReport::summary(dump.size, dump.seconds), DumpReport::duration(dump.finishingSeconds)));
    // The braces fill DumpVerifier::Dump by position, so the values must keep the order of its
    // fields.
    const DumpVerifier::Verdict verdict
        = DumpVerifier::check({dump.image, dump.size, dump.fileOrder, dump.hashes, dump.blank, &request_.dats});
    for (const QString& line : verdict.lines)
        events_.log(line);
    // A blank image or one that is no ROM ends here, before the reader is asked and before a
    // report is written.
    if (!verdict.checked())
        return JobOutcome::doesNotCheckOut(verdict.status);
    if (dump.twice) {
        events_.log(dump.twice->summary());
        if (dump.twice->agree() && !verdict.knownGood && verdict.rom.checksOut)
            events_.log(tr("Both reads agree, but no known good dump confirms the image: an unknown revision, or a bad "
                           "chip that reads the same way twice."));
    }
    // A size that was not probed counts as proven: the reader is not asked and sizeCheck_ stays
    // empty.
    const bool sizeProven = !request_.sizeWasProbed || romEndsWhereProbed(dump);
    // The report comes before the verdicts below, so a dump that fails them still gets one that
    // says why.
    const JobOutcome reported = request_.writeReport ? report(dump, verdict) : dropEarlierReport();
    if (!reported.succeeded())
        return reported;
    // steady() is false only when dump.twice is set, so it can be dereferenced here. Differing
    // reads outrank the verdict, since hashes of an unsteady image say little about the cartridge.
    if (!steady(dump))
        return JobOutcome::doesNotCheckOut(Cause::UnstableRead, dump.twice->addresses());
    if (verdict.status != Cause::None)
        return JobOutcome::doesNotCheckOut(verdict.status, verdict.detail);
    if (!sizeProven)
        return JobOutcome::doesNotCheckOut(Cause::RomEndUnproven, sizeCheck_).sizes(static_cast<int64_t>(dump.size), 0);
    return JobOutcome::done();
}

bool DumpEnding::steady(const Dump& dump) const
{
    return !dump.twice || dump.twice->agree();
}

void DumpEnding::logHashes(const Dump& dump)
{
    // A .z64 file is the big-endian image itself, so its hashes need no note; a .v64 or .n64 file
    // hashes differently from what is logged.
    const QString of = dump.fileOrder == RomOrder::Z64 || dump.fileOrder == RomOrder::Unknown
        ? QString()
        : tr(" (of the big-endian image)");
    events_.log(tr("CRC-32: %1%2").arg(dump.hashes.crc32Hex, of));
    events_.log(tr("MD5: %1%2").arg(dump.hashes.md5, of));
    events_.log(tr("SHA-1: %1%2").arg(dump.hashes.sha1, of));
    events_.log(tr("SHA-256: %1%2").arg(dump.hashes.sha256, of));
}

// A size found from the cartridge holds only if the cartridge shows the ROM
// again (or open bus) right past it, over a whole MiB: otherwise the dump
// may have stopped part-way through a larger ROM.
bool DumpEnding::romEndsWhereProbed(const Dump& dump)
{
    constexpr size_t kPast = 1u << 20;
    const size_t size = dump.size;
    const size_t mib = size >> 20;
    const size_t from = RomSizeProbe::repeatFrom(size);
    // The part of the image expected to show again past the end, at most 1 MiB. If it starts 512
    // KiB before the end, only those 512 KiB are copied. The offset must not exceed size, or the
    // unsigned subtraction wraps.
    std::vector<uint8_t> repeated(dump.image + from, dump.image + from + std::min(kPast, size - from));
    // The image is in the file's order but the bytes read below come in the reader's, so the copy
    // is converted to that order before the two are compared.
    convert_rom_order(repeated.data(), repeated.size(), dump.fileOrder, dump.delivered);
    std::vector<uint8_t> past(kPast);
    bool proven = false;
    // The address must be set before the read, which then starts at the first byte after the dump.
    // A short read counts as a failure, leaving the size unproven.
    if (!link_.setAddress(CART_ROM_START + static_cast<uint32_t>(size)) || link_.read(0, past.data(), kPast).bytes != kPast) {
        sizeCheck_ = tr("The cartridge past the %1 MiB found could not be read, so the size is not proven.").arg(mib);
    } else if (RomSizeProbe::continuesPastEnd(size, past.data(), past.size(), repeated.data(), repeated.size())) {
        sizeCheck_ = tr("The cartridge repeats or reads as open bus past %1 MiB: the ROM ends there.").arg(mib);
        proven = true;
    } else {
        sizeCheck_ = tr("The cartridge does not repeat past %1 MiB: its ROM may be larger than the size found, and the "
                        "dump may hold only part of it.")
                         .arg(mib);
    }
    events_.log(sizeCheck_);
    return proven;
}

JobOutcome DumpEnding::report(const Dump& dump, const DumpVerifier::Verdict& verdict)
{
    DumpReport report;
    report.programVersion = QStringLiteral(N64_VERSION);
    report.readerLabel = QString::fromStdString(link_.label());
    report.readerFirmware = QString::fromStdString(link_.identity());
    report.finished = QDateTime::currentDateTime();
    report.file = QFileInfo(request_.file).absoluteFilePath();
    report.size = static_cast<uint64_t>(request_.romSize);
    report.byteOrder = QString::fromLatin1(rom_order_name(dump.fileOrder));
    report.seconds = dump.seconds;
    report.hashes = dump.hashes;
    // Only a file in another order has hashes of its own. Giving the same order twice hashes the
    // bytes as they stand in the file.
    if (dump.fileOrder != RomOrder::Z64 && dump.fileOrder != RomOrder::Unknown)
        report.fileHashes = DumpVerifier::hashesInOrder(dump.image, dump.size, dump.fileOrder, dump.fileOrder);
    report.verdict = verdict.rom.reference;
    for (const DatCheck& check : verdict.datChecks) {
        report.datChecks.push_back(check);
        // A DAT that lists the dump replaces the reference's verdict; when two do, the later one's
        // line stays.
        if (check.result == DatCheck::Result::Verified)
            report.verdict = check.line();
    }
    report.title = verdict.rom.title;
    report.header = verdict.header;
    report.headerCheck = verdict.rom.headerCheck;
    report.sizeOrigin = request_.sizeOrigin.isEmpty() ? tr("as the user chose") : request_.sizeOrigin;
    report.sizeCheck = sizeCheck_;
    report.passes = request_.passes;
    report.readStability = dump.twice ? dump.twice->summary() : QString();
    QString error;
    if (report.write(request_.file, error)) {
        events_.log(tr("Dump report: %1").arg(shown_text(DumpReport::textPath(request_.file))));
        return JobOutcome::done();
    }
    events_.log(tr("The dump report could not be written: %1").arg(shown_text(error)));
    // The failed write may have left an earlier report, or a new text without its JSON, so both
    // are removed. The outcome still names the write's error, not that of the removal.
    dropEarlierReport();
    return JobOutcome::doesNotCheckOut(Cause::ReportFileError, error, DumpReport::textPath(request_.file));
}

// A report beside the file describes the dump it replaced.
JobOutcome DumpEnding::dropEarlierReport()
{
    QString error;
    // Having no earlier report also counts as success.
    if (DumpReport::removeEarlier(request_.file, error))
        return JobOutcome::done();
    events_.log(tr("A report of an earlier dump could not be removed and does not describe this one: %1")
                    .arg(shown_text(error)));
    return JobOutcome::doesNotCheckOut(Cause::ReportFileError, error, DumpReport::textPath(request_.file));
}
