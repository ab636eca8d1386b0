/*
 * Puts a fixed series of questions to one held reader and turns the bytes that come back into
 * findings and a text report. diagnose_reader gets the link from query_reader_info and passes it
 * to one question after another; those that read share the reader's read pointer, so each sets its
 * own address before its first read. The answers are judged mainly by comparing pieces of
 * cartridge memory, so memory that reads alike in both places leaves a question open. report lists
 * the findings in the order they were asked and repeats the unsettled ones at the end.
 */
#include "ReaderDiagnosis.h"

#include "CommandSector.h"
#include "InfoQuery.h"
#include "OpenBus.h"
#include "HeldReader.h"
#include "ReaderLink.h"
#include "ShownText.h"
#include "platform/MountTable.h"
#include "platform/Process.h"

#include <QByteArray>
#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <chrono>

namespace {

using Finding = ReaderDiagnosis::Finding;
// Bytes compared per question; dataOffsets reads two of these in one transfer, 4096 bytes, and
// compares each half with a single piece.
constexpr uint32_t kPiece = 2048;
using Piece = std::array<uint8_t, kPiece>;

// A free function because the questions are not members of a QObject; the context string must
// match the one in the translation files, or the text stays untranslated.
QString tr(const char* text)
{
    return QCoreApplication::translate("ReaderDiagnosis", text);
}

// Shows bytes as spaced hex, such as "80 37 12 40"; the caller's buffer must hold at least count
// bytes, as no length is checked here.
QString firstBytes(const uint8_t* bytes, int count = 16)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), count).toHex(' '));
}

// Reads kPiece bytes of the data file at offset after moving the read
// pointer to address.
bool readAt(ReaderLink& link, uint32_t address, uint32_t offset, uint8_t* into, uint32_t length = kPiece)
{
    // A short read counts as no answer, so callers never compare a partly filled buffer. The
    // address picks the place in cartridge memory, while offset is only the position within the
    // data file.
    return link.setAddress(address) && link.readData(static_cast<int32_t>(offset), into, length).bytes >= length;
}

Finding afterInit(ReaderLink& link)
{
    Finding f{tr("where the data file's stream starts after INIT"),
              tr("SET_ADDRESS 0x10001000, a read; INIT alone, a read; SET_ADDRESS 0x10000000, a read"), {}, {}, false};
    Piece elsewhere{}, afterInit{}, romStart{};
    uint8_t init[SECTOR_SIZE] = {};
    sector_put_code(init, CMD_INIT);
    // The order is the experiment: the first read takes the pointer away from the ROM's start, and
    // the second follows INIT with no address set, so it shows where INIT left the pointer.
    // Setting an address between the two would hide that. The chain ends at the first step that
    // fails.
    const bool read = readAt(link, CART_ROM_START + 0x1000, 0, elsewhere.data()) && link.send(init, SECTOR_SIZE)
        && link.readData(0, afterInit.data(), kPiece).bytes >= kPiece && readAt(link, CART_ROM_START, 0, romStart.data());
    if (!read) {
        f.answer = tr("the reader did not answer");
        return f;
    }
    f.answer = tr("after INIT: %1; at the ROM's start: %2").arg(firstBytes(afterInit.data()), firstBytes(romStart.data()));
    // If the ROM's start equals the piece 0x1000 further on, a match after INIT could come from
    // either place, so the finding stays unsettled.
    if (romStart == elsewhere) {
        f.meaning = tr("the ROM reads alike at both places: not settled (insert a cartridge with a real ROM)");
        return f;
    }
    f.settled = true;
    f.meaning = afterInit == romStart ? tr("INIT moves the read pointer to the ROM's start")
                                      : tr("INIT leaves the read pointer where it was (the program sets it with INIT)");
    return f;
}

Finding dataOffsets(ReaderLink& link)
{
    Finding f{tr("what a read at a higher offset of the data file returns"),
              tr("SET_ADDRESS 0x10000000, 4096 bytes at offset 0; SET_ADDRESS 0x10000000, 2048 bytes at offset 2048"),
              {}, {}, false};
    std::array<uint8_t, 2 * kPiece> whole{};
    Piece upper{};
    if (!readAt(link, CART_ROM_START, 0, whole.data(), 2 * kPiece) || !readAt(link, CART_ROM_START, kPiece, upper.data())) {
        f.answer = tr("the reader did not answer");
        return f;
    }
    f.answer = tr("at offset 2048: %1").arg(firstBytes(upper.data()));
    // Call the ROM's first two pieces A and B, so whole holds AB. The address is set back to A
    // before the second read: a reader that honours offset 2048 returns B, one that streams
    // returns A.
    const bool honoured = std::equal(upper.begin(), upper.end(), whole.begin() + kPiece);
    const bool streamed = std::equal(upper.begin(), upper.end(), whole.begin());
    // Settled only when exactly one reading fits: both fit when A equals B, and neither fits when
    // the bytes match no half.
    f.settled = honoured != streamed;
    f.meaning = !f.settled ? tr("not settled: the ROM reads alike in both places, or neither fits")
        : honoured         ? tr("the reader serves each offset of a read from the transfer's start")
                           : tr("the reader streams: each read gets the next bytes, whatever its offset");
    return f;
}

// Names the pattern of a piece. The open bus test comes first and needs the address the bytes were
// read from; the uniform test then makes bytes[0] stand for the whole piece.
QString readsAs(const uint8_t* bytes, size_t length, uint32_t address)
{
    if (reads_as_open_bus(bytes, length, address))
        return tr("open bus");
    if (reads_uniform(bytes, length))
        return bytes[0] == 0 ? tr("all 0x00") : bytes[0] == 0xFF ? tr("all 0xFF") : tr("one byte throughout");
    return tr("data");
}

// What the save address reads as, which of the unknowns it settles
// depending on the save the list names and the chip the probe found.
Finding saveAddress(ReaderLink& link, const ReaderInfo& info)
{
    Piece start{};
    Finding f{tr("what the save address 0x08000000 reads as"), tr("SET_ADDRESS 0x08000000, a read"), {}, {}, false};
    if (!readAt(link, CART_SAVE_START, 0, start.data())) {
        f.answer = tr("the reader did not answer");
        return f;
    }
    const QString seen = readsAs(start.data(), start.size(), CART_SAVE_START);
    f.answer = seen + " (" + firstBytes(start.data()) + ")";
    const bool flash = info.saveChips && info.saveChips->atSaveAddress == SaveChips::AtSaveAddress::FlashRam;
    // Only a listed cartridge without SRAM or flash RAM shows what an
    // undriven save address reads as.
    const bool undriven = info.identified() && info.saveType() != SaveType::Sram && info.saveType() != SaveType::FlashRam;
    // A flash chip that answered the probe outranks what the list says. Each settled branch also
    // replaces the general question with the narrower one it answers, and that is the text the
    // report prints.
    if (flash) {
        f.settled = true;
        f.unknown = tr("what a flash RAM chip reads as at the save address");
        f.meaning = tr("a flash chip answered its identity query; it reads here as %1").arg(seen);
    } else if (undriven) {
        f.settled = true;
        f.unknown = tr("what the save address reads as where no save chip drives it");
        f.meaning = tr("the list gives this cartridge no SRAM or flash RAM; the save address reads as %1").arg(seen);
    } else {
        f.meaning = tr("settles nothing for this cartridge: insert one the list gives an EEPROM or flash RAM");
    }
    return f;
}

Finding sramMirror(ReaderLink& link, const ReaderInfo& info)
{
    Finding f{tr("whether an SRAM repeats past its 32 KiB"), tr("reads at 0x08000000 and 0x08008000"), {}, {}, false};
    // Without a list entry naming an SRAM, equal pieces would say nothing about repetition, so the
    // reader is not asked.
    if (!info.identified() || info.saveType() != SaveType::Sram) {
        f.answer = tr("not asked");
        f.meaning = tr("needs a cartridge the list gives an SRAM");
        return f;
    }
    // 0x8000 is 32768 bytes, so the second read begins just past a 32 KiB chip; a chip that
    // repeats there returns its first piece again.
    Piece low{}, high{};
    if (!readAt(link, CART_SAVE_START, 0, low.data()) || !readAt(link, CART_SAVE_START + 0x8000, 0, high.data())) {
        f.answer = tr("the reader did not answer");
        return f;
    }
    f.answer = tr("at 0x08008000: %1").arg(firstBytes(high.data()));
    // A piece holding one value throughout could equal its neighbour without any repetition, so
    // only varied content settles the question.
    f.settled = !reads_uniform(low.data(), low.size());
    f.meaning = !f.settled  ? tr("not settled: the SRAM holds nothing there")
        : low == high       ? tr("the SRAM repeats: the flash query's command would reach it as a write")
                            : tr("the SRAM does not repeat at 0x08008000");
    return f;
}

// Sends nothing itself: it reports what the probe left in info. settled stays false on both paths,
// so the report keeps this among the open unknowns.
Finding probeFindings(const ReaderInfo& info)
{
    Finding f{tr("what a chip's queries answer where no chip is"), tr("the save chip probe (probe-save)"), {}, {}, false};
    if (!info.saveChips) {
        f.answer = tr("not asked");
        return f;
    }
    f.answer = info.saveChips->lines().join(' ');
    f.meaning = tr("the save chip found: %1").arg(info.saveChips->chipName());
    return f;
}

} // namespace

ReaderDiagnosis diagnose_reader(ReaderDirectory& readers)
{
    ReaderDiagnosis diagnosis;
    HeldReader held;
    // held keeps the reader open after the query returns; link below refers into it, so held must
    // outlive the questions.
    const ReaderInfo info = query_reader_info(readers, {false, true}, &held);
    diagnosis.outcome = info.outcome;
    // On failure the caller gets only the outcome, with header and findings empty.
    if (!info.outcome.succeeded() || !held)
        return diagnosis;
    ReaderLink& link = *held.link;
    const platform::MountFacts mount = platform::mountFacts(link.root());
    diagnosis.header << "n64driver " N64_VERSION << tr("kernel: ") + QString::fromStdString(platform::kernelRelease())
                     << tr("reader: ") + shown_text(QString::fromStdString(link.root())) + tr(", label '")
                            + shown_text(QString::fromStdString(link.label())) + tr("', identity '")
                            + shown_text(QString::fromStdString(link.identity())) + "'"
                     << tr("mounted: ") + shown_text(QString::fromStdString(mount.source + " type " + mount.type + " ("
                                                                             + mount.options + ")"))
                     << tr("cartridge: ") + shown_text(info.identified() ? info.cartridge.match.title : info.cartridge.name);
    const auto began = std::chrono::steady_clock::now();
    // A braced list is evaluated left to right, so the questions reach the reader in this order
    // and the time measured covers them all.
    diagnosis.findings = {afterInit(link), dataOffsets(link), saveAddress(link, info), sramMirror(link, info),
                          probeFindings(info)};
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    diagnosis.findings.push_back({tr("how long a command takes before its answer is there"),
                                  tr("the questions above, timed"),
                                  tr("%1 ms for all of them").arg(took.count()),
                                  tr("every answer was there when it was read at once"), true});
    // Never settled here, since timing an erase would mean changing the chip.
    diagnosis.findings.push_back({tr("how long a flash RAM erase takes"), tr("not asked: it needs an erase"), {},
                                  tr("see a trace of a save write (--trace)"), false});
    // The questions leave the read pointer at the last address they set, so the reader gets an
    // INIT before it is released.
    link.init();
    return diagnosis;
}

QStringList ReaderDiagnosis::report() const
{
    QStringList lines;
    lines << tr("--Reader--") << header << QString();
    QStringList open;
    for (const Finding& f : findings) {
        lines << tr("Question: ") + f.unknown << tr("  asked: ") + f.asked << tr("  answer: ") + f.answer
              << tr("  meaning: ") + f.meaning;
        // Collected during the first pass so that the closing list keeps the order of the
        // findings.
        if (!f.settled)
            open << f.unknown;
    }
    lines << QString() << tr("--Unknowns still open--");
    if (open.isEmpty())
        lines << tr("none");
    for (const QString& unknown : open)
        lines << "- " + unknown;
    return lines;
}
