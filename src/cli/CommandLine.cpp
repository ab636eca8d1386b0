/*
 * Turns the program's arguments into the fields of a CommandLine and holds the help texts. parse
 * walks the arguments once, handing options with a value to takeOption and setting plain flags
 * itself, then assigns the positional words and checks the options against the command and each
 * other. The first problem ends parsing: fail stores the message and its false travels up to the
 * caller. Checks that involve two options wait until the walk is over, because options may come in
 * any order. fileOrder gives a meaningful answer only after parse has filled the fields.
 */
#include "CommandLine.h"

#include "DumpNaming.h"
#include "SaveSizes.h"

#include <QMap>

#include <algorithm>
#include <iterator>

namespace {

// parse refuses a first word that is not in this list. A new command needs an entry here, a text
// in helpTexts under the same name and, if it works on one FILE, a place in takesFile.
const QStringList kCommands = {"readers", "wait",       "info",       "probe-save",
                               "dump-rom", "read-save", "write-save", "convert-save", "update-firmware", "diagnose"};
// parse reads a value for these and passes it to takeOption. An option added here without a branch
// there would be accepted and have no effect, since takeOption ends by returning true.
const QStringList kValueOptions = {"--reader", "--rom-size", "--save-type", "--save-size", "--script", "--byte-order",
                                   "--format", "--from", "--timeout", "--dat", "--passes", "--trace", "--out"};

// Every spelling of a save type the program prints anywhere (the window's
// lists, info, backups, the options), with the size it implies, if any.
struct SaveTypeName {
    // Must be in lower case: takeOption lowers what the user typed and compares it with this text
    // exactly.
    const char* name;
    SaveType type;
    // In bytes; 0 when the name leaves the size open. parse then neither checks --save-size
    // against it nor fills saveSize from it.
    int size;
};
// The order here is the order in which the help and the error message list the spellings. Plain
// eep and eeprom carry no size because an EEPROM can hold 512 or 2048 bytes, while flash RAM has
// just the one size of 131072.
const SaveTypeName kSaveTypeNames[] = {
    {"sram", SaveType::Sram, 0},
    {"eep", SaveType::Eeprom, 0},
    {"eeprom", SaveType::Eeprom, 0},
    {"eeprom4k", SaveType::Eeprom, 512},
    {"eeprom16k", SaveType::Eeprom, 2048},
    {"fram", SaveType::FlashRam, 131072},
    {"flash ram", SaveType::FlashRam, 131072},
    {"flash", SaveType::FlashRam, 131072},
    {"flashram", SaveType::FlashRam, 131072},
};

// Accepts a byte count, or a number followed by K, M (binary units) or Mbit.
bool parseSize(const QString& text, int& out)
{
    // The unit is cut off the end and what is left must be a whole number: "8M" leaves 8, while
    // "8MB" matches no unit and fails in toLongLong.
    QString t = text.trimmed();
    qint64 unit = 1;
    if (t.endsWith("Mbit", Qt::CaseInsensitive)) {
        // A megabit is 1048576 bits, so 131072 bytes: 64Mbit gives 64 * 131072 = 8388608 bytes,
        // the same as 8M.
        unit = 1024 * 1024 / 8;
        t.chop(4);
    } else if (t.endsWith('K', Qt::CaseInsensitive)) {
        unit = 1024;
        t.chop(1);
    } else if (t.endsWith('M', Qt::CaseInsensitive)) {
        unit = 1024 * 1024;
        t.chop(1);
    }
    bool ok = false;
    const qint64 count = t.toLongLong(&ok);
    constexpr qint64 kLargest = 64 << 20;
    // Dividing the limit, instead of multiplying the count, means a huge number cannot overflow.
    // With Mbit the quotient is 67108864 / 131072 = 512, so 512Mbit passes and 513Mbit does not;
    // with M it is 64. On failure out is left untouched.
    if (!ok || count <= 0 || count > kLargest / unit)
        return false;
    // The test above caps the product at 64 MiB, so it fits an int.
    out = static_cast<int>(count * unit);
    return true;
}

constexpr int kMiB = 1 << 20;
constexpr int kSector = 512;

// The sizes a cartridge's bus can have: a ROM of whole MiB (any whole
// number of the reader's 512-byte sectors with --force); an EEPROM of 4 or
// 16 Kbit; 128 KiB of flash RAM; SRAM in whole sectors.
QString romSizeProblem(int size, bool force)
{
    // 12M is 12582912, a whole number of MiB, and passes. 12583424, one sector more, passes only
    // with --force, and 12583425 fails either way. A size of 0 would pass too, which is why parse
    // asks only when romSize is above 0.
    if (size % kMiB == 0 || (force && size % kSector == 0))
        return {};
    return QString("--rom-size %1 is not a size a cartridge ROM has: give whole MiB (e.g. 8M or 12M); with --force, "
                   "any whole number of 512-byte sectors")
        .arg(size);
}

// Built once, at the first call, and then shared. The keys must be spelled as in kCommands,
// because commandHelp looks the texts up by the command's name.
const QMap<QString, QString>& helpTexts()
{
    static const QMap<QString, QString> texts = {
        {"readers",
         "Usage: n64dump readers [--json]\n\n"
         "Lists the mounted volumes that could be a reader and tells which one is: a\n"
         "volume that holds a reader's files is checked to answer commands, as a job\n"
         "would check it. --json prints an array of {mountPoint, label, state (reader,\n"
         "answers slowly, not a reader, stalled, not answering, no permission),\n"
         "firmware}.\n\n"
         "Examples:\n  n64dump readers\n  n64dump readers --json\n"},
        {"wait",
         "Usage: n64dump wait [--timeout SECONDS] [--reader MOUNTPOINT]\n\n"
         "Waits until a reader is plugged in and answers, then lists it as 'readers'\n"
         "does. It looks again at once whenever a volume is mounted or unmounted.\n"
         "Without --timeout it waits until interrupted (Ctrl-C).\n"
         "Exit status 0 when a reader answers, 1 when none did within the timeout.\n\n"
         "Examples:\n  n64dump wait\n  n64dump wait --timeout 60 && n64dump dump-rom\n"},
        {"info",
         "Usage: n64dump info [--reader MOUNTPOINT] [--json]\n\n"
         "Finds the reader, shows its label and firmware, reads the cartridge header\n"
         "and identifies the cartridge; one the list does not know is described by\n"
         "its header, and its ROM size is found from the cartridge. Prints the\n"
         "settings a transfer would use. --json prints {reader {mountPoint, label,\n"
         "firmware}, cartridge {listed, name, title, year, publisher, serial, romSize,\n"
         "romSizeChosen, saveType, saveSize, header {...}}, saveChip {found, saveType,\n"
         "saveSize, how, disagreement}, lines, notes} instead (lines: the lines the\n"
         "plain output shows). The save chip is found by reading, as probe-save does.\n"
         "Exit status 0 when the cartridge was identified, 1 otherwise, 2 when several\n"
         "readers are plugged in and --reader does not say which.\n\n"
         "Examples:\n  n64dump info\n  n64dump info --reader /media/me/N64READER\n  n64dump info --json\n"},
        {"probe-save",
         "Usage: n64dump probe-save [--reader MOUNTPOINT] [--json]\n\n"
         "Finds which save chip the cartridge has by reading only, and says how: the\n"
         "save address 0x08000000 reads as open bus without SRAM or flash RAM, an\n"
         "SRAM answers with its bytes and a flash RAM chip with its status (zeros); only\n"
         "zeros there are asked the flash chip's identity, and not where the list\n"
         "says SRAM, since that query is a command an SRAM could take as a write. An\n"
         "EEPROM answers its block reads: 4 Kbit when every block selector gives the\n"
         "same 512 bytes (so does a 16 Kbit one whose blocks are equal), 16 Kbit when\n"
         "they differ. An erased EEPROM reads like none at all (0xFF). Where the cartridge\n"
         "list gives the cartridge another save, both are named. --json adds\n"
         "saveChip {found, saveType, saveSize, how, disagreement} to info's JSON.\n"
         "Exit status 0 when the probe ran (whatever it found), 1 when the slot is\n"
         "empty or the reader stopped answering, 2 with several readers and no\n"
         "--reader, 4 when another program is using the reader.\n\n"
         "Examples:\n  n64dump probe-save\n  n64dump probe-save --json\n"},
        {"dump-rom",
         "Usage: n64dump dump-rom [FILE] [--rom-size SIZE] [--byte-order z64|v64|n64]\n"
         "                               [--report] [--dat DATFILE]... [--script FILE]\n"
         "                               [--reader MOUNTPOINT]\n\n"
         "Dumps the cartridge ROM to FILE and checks it. Without FILE the dump is\n"
         "named after the cartridge (e.g. 'Super Mario 64 (USA).z64') in the current\n"
         "folder. FILE's extension chooses the byte order: .z64 big-endian, .v64\n"
         "byte-swapped, .n64 little-endian words; --byte-order does for any other\n"
         "name, and may not contradict the extension. The ROM size defaults to the\n"
         "identified cartridge's; for a cartridge the list does not know it is\n"
         "detected from the cartridge. --rom-size (bytes, or e.g. 64Mbit, 8M) sets\n"
         "it. The end of the dump shows its CRC-32, MD5, SHA-1 and SHA-256 and\n"
         "whether it matches the known good dump of the cartridge; --report also\n"
         "writes all of it to FILE.report.txt and FILE.report.json. --dat (repeatable)\n"
         "also looks the dump up in a DAT file of known good dumps (Logiqx XML or\n"
         "clrmamepro), in big-endian and byte-swapped order: a dump the DAT lists\n"
         "checks out; one whose game code and size it lists with other hashes does\n"
         "not. FILE is replaced\n"
         "only when the dump succeeds, and never by an image that is all 0xFF (an\n"
         "empty slot) unless --force is given. A dump whose checksums or hashes do\n"
         "not match ends with a warning and exit status 3.\n\n"
         "Examples:\n  n64dump dump-rom\n  n64dump dump-rom mario.z64 --report\n"
         "  n64dump dump-rom --dat 'Nintendo - Nintendo 64.dat'\n"
         "  n64dump dump-rom game.bin --rom-size 256Mbit --byte-order n64\n"},
        {"read-save",
         "Usage: n64dump read-save FILE [--save-type TYPE] [--save-size SIZE] [--format FORMAT]\n"
         "                              [--script FILE] [--reader MOUNTPOINT]\n\n"
         "Reads the cartridge's save memory into FILE. Type and size default to the\n"
         "identified cartridge's; the save chip is also probed (see probe-save): a\n"
         "cartridge the list does not know takes the chip found, one whose chip the\n"
         "list names otherwise is a usage error until --save-type says which, and a\n"
         "--save-type (and --save-size) that names the chip found is taken without\n"
         "--force. An SRAM or flash RAM that does not answer is refused before\n"
         "anything is read (write-save does all this too). --format lays the file out for an\n"
         "emulator: raw (the cartridge's own order, the default), mupen64plus (also\n"
         "Project64), ares, or retroarch (a .srm; the controller paks and other saves\n"
         "of an existing .srm are kept). An empty slot's save, or one that reads as\n"
         "all 0xFF, does not replace an existing FILE unless --force is given (exit\n"
         "status 1); an EEPROM that reads as all 0xFF into a new FILE ends with exit\n"
         "status 3 (erased, or none).\n\n"
         "Examples:\n  n64dump read-save mario.sav\n  n64dump read-save game.sav --save-type eeprom16k\n"
         "  n64dump read-save 'Super Mario 64 (USA).srm' --format retroarch\n"},
        {"write-save",
         "Usage: n64dump write-save FILE [--save-type TYPE] [--save-size SIZE] [--format FORMAT]\n"
         "                               [--no-verify] [--no-backup] [--script FILE] [--reader MOUNTPOINT]\n\n"
         "Writes FILE into the cartridge's save memory. FILE's format (see read-save)\n"
         "is told by its size and name where that is certain (a .srm, mupen64plus's\n"
         "2,048-byte EEPROM file, ares's save.* names); a .sra or .fla of the save's\n"
         "size could be either raw or mupen64plus and needs --format. FILE must hold\n"
         "exactly the save's size in its format. First the cartridge's save is backed up to\n"
         "~/.local/share/n64driver/backups (the output names the file and the command\n"
         "that writes it back; --no-backup skips this); afterwards the save is read\n"
         "back and compared (--no-verify skips this). Once the write has begun, Ctrl-C\n"
         "does not interrupt it: it finishes, then the result is shown.\n\n"
         "Examples:\n  n64dump write-save mario.sav\n  n64dump write-save zelda.sav --save-type flashram\n"},
        {"convert-save",
         "Usage: n64dump convert-save IN OUT [--save-type TYPE] [--save-size SIZE]\n"
         "                                   [--from FORMAT] [--format FORMAT] [--force]\n\n"
         "Converts a save file from one layout to another; no reader is needed. IN's\n"
         "type, size and layout are told by its name and size where they are certain\n"
         "(as write-save tells them); where they are not, the command says so and\n"
         "which option settles it (exit status 2): --save-type, --save-size, --from.\n"
         "OUT's layout is --format's, or its name's: .sav is raw, .srm RetroArch's,\n"
         "save.eeprom, save.ram and save.flash ares's; a .eep, .sra or .fla takes\n"
         "--format where the cartridge's order and mupen64plus's give other bytes.\n\n"
         "The layouts:\n"
         "  raw          the cartridge's own bytes and order, exactly the save's size\n"
         "               (.sav .eep .sra .fla): what this program reads and writes by\n"
         "               default, and what flash cart menus that copy a save file\n"
         "               straight into the save memory take (N64FlashcartMenu, for one)\n"
         "  mupen64plus  mupen64plus and Project64 (.eep .sra .fla): an EEPROM as a\n"
         "               2,048-byte file, a 4 Kbit one padded with 0xFF; SRAM and flash\n"
         "               RAM as 32-bit words in little-endian order\n"
         "  ares         ares (save.eeprom, save.ram, save.flash): the cartridge's order\n"
         "  retroarch    RetroArch's mupen64plus-next and ParaLLEl cores (.srm): one\n"
         "               296,960-byte file with the EEPROM, four controller paks, the\n"
         "               SRAM and the flash RAM; into an existing .srm only the save's\n"
         "               own area changes\n\n"
         "A size the save type cannot have, a file whose size fits no layout, a layout\n"
         "that cannot hold the save (the 96 KiB SRAM in a .srm) and an OUT named for\n"
         "another type's save are refused (exit status 2). OUT is replaced atomically,\n"
         "and only once the converted bytes decode as the same save; a blank save (all\n"
         "0xFF) replaces an existing OUT, and a file that is not of OUT's layout is\n"
         "replaced whole, only with --force (else exit status 1). IN and OUT may not be\n"
         "the same file.\n\n"
         "Examples:\n  n64dump convert-save 'Zelda (USA).sav' 'Zelda (USA).srm'\n"
         "  n64dump convert-save game.srm game.eep --save-type eeprom4k --format mupen64plus\n"
         "  n64dump convert-save Game.sra save.ram --from mupen64plus\n"},
        {"diagnose",
         "Usage: n64dump diagnose [--out FILE] [--reader MOUNTPOINT]\n\n"
         "Asks the reader the questions that settle how it behaves where the program\n"
         "cannot know in advance (where its data stream starts after INIT, what a read\n"
         "at a higher offset returns, what the save address reads as, whether an SRAM\n"
         "repeats, how long commands take), and writes a report: the program, the\n"
         "kernel, the reader and how its volume is mounted, each question with its\n"
         "answer and what it means, and which questions stay open. Only read-only\n"
         "questions are sent: nothing is written, erased or programmed. Attach the\n"
         "report, and a --trace of the job that failed, to a bug report.\n\n"
         "Examples:\n  n64dump diagnose --out reader-report.txt\n"},
        {"update-firmware",
         "Usage: n64dump update-firmware [--reader MOUNTPOINT]\n\n"
         "Brings the reader's firmware up to the version built into the program.\n\n"
         "Example:\n  n64dump update-firmware\n"},
    };
    return texts;
}

} // namespace

// Returns false so that a check can store its message and leave with a single return statement.
bool CommandLine::fail(const QString& message)
{
    error_ = message;
    return false;
}

// Handles one option whose value parse has found to be non-empty. It judges the value on its own
// and leaves to parse whatever depends on the command or on another option, which may not have
// been read yet. An option given twice keeps the last value, except --dat, which collects them.
bool CommandLine::takeOption(const QString& name, const QString& value)
{
    if (name == "--reader") {
        reader = value;
    } else if (name == "--dat") {
        dats << value;
    } else if (name == "--passes") {
        // Comparing the text itself means forms such as "02" or "+1" are refused, and toInt cannot
        // fail afterwards.
        if (value != "1" && value != "2")
            return fail("--passes takes 1 or 2");
        passes = value.toInt();
    } else if (name == "--script") {
        script = value;
    } else if (name == "--out") {
        out = value;
    } else if (name == "--trace") {
        trace = value;
    } else if (name == "--rom-size") {
        // Only the number and the 64 MiB limit are checked here. Whether the size suits a ROM
        // depends on --force, which may still follow, so parse asks that at the end.
        if (!parseSize(value, romSize))
            return fail("--rom-size takes a size in bytes up to 64 MiB, e.g. 8388608, 8M or 64Mbit");
    } else if (name == "--save-size") {
        // 131072 bytes is the size of flash RAM, the largest in the type table. parseSize alone
        // would let 256K through, as its own limit is 64 MiB.
        if (!parseSize(value, saveSize) || saveSize > 131072)
            return fail("--save-size takes a size in bytes up to 131072, e.g. 512, 2048 or 32K");
    } else if (name == "--save-type") {
        // Any case is accepted: "EEPROM4K" is lowered to eeprom4k and gives an EEPROM of 512
        // bytes.
        const auto* known = std::find_if(std::begin(kSaveTypeNames), std::end(kSaveTypeNames),
                                         [&](const SaveTypeName& n) { return value.toLower() == n.name; });
        if (known == std::end(kSaveTypeNames))
            return fail("--save-type takes " + CommandLine::saveTypeSpellings());
        saveType = known->type;
        // Kept apart from saveSize, so that parse can still see a contradiction with --save-size
        // whichever of the two came first. A later --save-type replaces it, also with 0.
        impliedSaveSize_ = known->size;
    } else if (name == "--format" || name == "--from") {
        // Both options take the same names and share this branch; the option's name then picks the
        // field. The starting value is only there to be overwritten, since a failed parse returns
        // before it is used.
        SaveFormat format = SaveFormat::Raw;
        if (!parse_save_format(value, format))
            return fail(name + " takes raw, mupen64plus, ares or retroarch");
        (name == "--from" ? fromFormat : saveFormat) = format;
    } else if (name == "--timeout") {
        bool ok = false;
        timeoutSeconds = value.toInt(&ok);
        // Zero is refused because parse takes any timeout above 0 as the sign that the option was
        // given.
        if (!ok || timeoutSeconds <= 0)
            return fail("--timeout takes a whole number of seconds above 0");
    } else if (name == "--byte-order") {
        const QStringList orders = {"z64", "v64", "n64"};
        const int index = orders.indexOf(value.toLower());
        if (index < 0)
            return fail("--byte-order takes z64, v64 or n64");
        // The place in the list, plus one, is the enum's number, and 0 is left for no order asked.
        // "v64" has index 1 and becomes 2, which picks RomOrder::V64 from the tables in
        // orderAgreesWithFile and fileOrder. The list and both tables must therefore keep the same
        // order.
        byteOrder = static_cast<ByteOrder>(index + 1);
    }
    return true;
}

// Works in stages whose order matters: options and positional words are sorted out first, then
// help and version return early, then the command and its files are settled, and last come the
// checks between options. On false, error_ says why, and the fields may be filled only in part, so
// they should not be used.
bool CommandLine::parse(const QStringList& arguments)
{
    QStringList positional;
    // Starts at 1 because the first argument is the program's own name.
    for (int i = 1; i < arguments.size(); ++i) {
        QString arg = arguments[i];
        QString value;
        const int eq = arg.indexOf('=');
        // Only long options are split, so a file called a=b.z64 keeps its name. The split is at
        // the first equals sign, and later ones belong to the value: --reader=/mnt/a=b gives
        // /mnt/a=b.
        const bool inlineValue = arg.startsWith("--") && eq > 0;
        if (inlineValue) {
            value = arg.mid(eq + 1);
            arg = arg.left(eq);
        }
        if (kValueOptions.contains(arg)) {
            if (!inlineValue) {
                if (i + 1 >= arguments.size())
                    return fail(arg + " needs a value");
                // The following argument is taken whatever it looks like, so a value may start
                // with a dash. Moving i on keeps the loop from reading it a second time as an
                // option or a file.
                value = arguments[++i];
            }
            // Catches both "--out=" and an empty argument after the option. Later checks read an
            // empty reader or out as an option that was not given, so an empty value would vanish
            // without a word.
            if (value.isEmpty())
                return fail(arg + " needs a value, not an empty one");
            if (!takeOption(arg, value))
                return false;
        } else if (inlineValue) {
            // The value has already been cut off arg here. Without this branch --verify=no would
            // match the flag below and turn verifying on.
            return fail(arg + " takes no value: give it alone, or leave it out");
        } else if (arg == "--verify") {
            verify = true;
        } else if (arg == "--no-verify") {
            // Sets the same field as --verify, so the later of the two on the line wins.
            verify = false;
        } else if (arg == "--no-backup") {
            backup = false;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--report") {
            report = true;
        } else if (arg == "--force") {
            force = true;
        } else if (arg == "--quiet" || arg == "-q") {
            quiet = true;
        } else if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg.startsWith('-') && arg != "-") {
            // A lone "-" is let through as a positional word. A file whose name begins with a dash
            // has to be given with a folder, as in ./-game.z64.
            return fail("unknown option " + arg);
        } else {
            positional << arg;
        }
    }
    // Makes "help dump-rom" and "dump-rom --help" the same request. Only the first word counts, so
    // a file called help can still follow a command.
    if (!positional.isEmpty() && positional.first() == "help") {
        help = true;
        positional.removeFirst();
    }
    // Has to come before the shared branch below, which would accept one word after --version as
    // if it were a command to explain.
    if (version && !positional.isEmpty())
        return fail("--version takes no arguments: unexpected '" + positional.first() + "'");
    // Returns before the command is checked, so plain --help works with an empty command and a
    // missing FILE does not get in the way of help. The name may therefore be one the program does
    // not know; commandHelp gives an empty text for it.
    if (help || version) {
        command = positional.value(0);
        if (positional.size() > 1)
            return fail("help takes one command: unexpected argument '" + positional[1] + "'");
        return true;
    }
    if (positional.isEmpty())
        return fail("no command given");
    command = positional.takeFirst();
    // Past this point command is one of kCommands, and the comparisons below need no case for an
    // unknown one.
    if (!isCommand(command))
        return fail("unknown command '" + command + "'");
    // The one command with two file names, so it is handled here and not through takesFile. A
    // third word stays in positional and is refused further down.
    if (command == "convert-save") {
        if (positional.size() < 2)
            return fail("convert-save needs IN and OUT");
        file = positional.takeFirst();
        convertedFile = positional.takeFirst();
    }
    if (takesFile(command)) {
        // dump-rom may go without a FILE; file then stays empty, as value(0) gives an empty string
        // for an empty list.
        if (positional.isEmpty() && command != "dump-rom")
            return fail(command + " needs a FILE");
        file = positional.value(0);
        if (!positional.isEmpty())
            positional.removeFirst();
    }
    // Each command has taken its words by now, so whatever is left is too much, such as a word
    // after info or a second file after read-save.
    if (!positional.isEmpty())
        return fail("unexpected argument '" + positional.first() + "'");
    // From here on, an option the command would not use is an error instead of being ignored.
    // These tests stand after the loop because an option may come before the command, as in
    // "--report dump-rom".
    if (report && command != "dump-rom")
        return fail("--report is for dump-rom");
    if (!dats.isEmpty() && command != "dump-rom")
        return fail("--dat is for dump-rom");
    // Only a second pass is tied to a command; "--passes 1" is accepted with any of them.
    if (passes > 1 && command != "dump-rom" && command != "read-save")
        return fail("--passes is for dump-rom and read-save");
    if (json && command != "info" && command != "readers" && command != "probe-save")
        return fail("--json is for info, probe-save and readers");
    if (!out.isEmpty() && command != "diagnose")
        return fail("--out is for diagnose");
    if (timeoutSeconds > 0 && command != "wait")
        return fail("--timeout is for wait");
    if (saveFormat && command != "read-save" && command != "write-save" && command != "convert-save")
        return fail("--format is for read-save, write-save and convert-save");
    if (fromFormat && command != "convert-save")
        return fail("--from is for convert-save");
    if (command == "convert-save" && !reader.isEmpty())
        return fail("convert-save needs no reader: leave out --reader");
    // With --save-type eeprom4k and --save-size 2K the sizes are 512 and 2048, so the pair is
    // refused. With plain eeprom the implied size is 0 and the test is skipped.
    if (impliedSaveSize_ > 0 && saveSize > 0 && saveSize != impliedSaveSize_)
        return fail(QString("--save-size %1 contradicts the save type, which holds %2 bytes").arg(saveSize).arg(impliedSaveSize_));
    // Must follow the check above, which would otherwise compare the implied size with itself.
    // From here on saveSize holds the size whether it was spelled out or came with the type.
    if (impliedSaveSize_ > 0)
        saveSize = impliedSaveSize_;
    // The loop is done, so force has its final value. A romSize of 0 means the option was not
    // given and is left alone.
    if (romSize > 0 && !romSizeProblem(romSize, force).isEmpty())
        return fail(romSizeProblem(romSize, force));
    // Needs both parts: a type without a size, or a size without a type, cannot be judged here and
    // passes. What this adds is the check of types that imply no size, such as sram or eeprom with
    // a --save-size.
    if (saveType && saveSize > 0 && !save_size_problem(*saveType, saveSize).isEmpty())
        return fail("--save-size " + save_size_problem(*saveType, saveSize));
    return orderAgreesWithFile();
}

// A .z64, .v64 or .n64 name promises its byte order; an explicit order
// that breaks the promise is a mistake, not a choice.
bool CommandLine::orderAgreesWithFile()
{
    // Indexed by the number of the ByteOrder value, so the entries must stay in the enum's order,
    // with Unknown first for no order asked.
    static const RomOrder orders[] = {RomOrder::Unknown, RomOrder::Z64, RomOrder::V64, RomOrder::N64};
    const RomOrder named = rom_order_of_file(file);
    const RomOrder asked = orders[static_cast<int>(byteOrder)];
    // A conflict needs both a telling name and an explicit order: game.z64 with v64 is refused,
    // while game.z64 alone, or game.bin with n64, passes. Commands other than dump-rom are not
    // held to this.
    if (command != "dump-rom" || named == RomOrder::Unknown || asked == RomOrder::Unknown || named == asked)
        return true;
    // The file name goes in through one arg call with the others, so a "%3" within it is not taken
    // for a place to fill.
    return fail(QString("--byte-order %1 contradicts the file name %2, which promises %3 order")
                    .arg(rom_order_name(asked), file, rom_order_name(named)));
}

// The name comes first and --byte-order only fills in when the name tells nothing. For dump-rom
// the two cannot disagree once parse has succeeded. Unknown comes back when neither names an
// order, which leaves the decision to the caller.
RomOrder CommandLine::fileOrder() const
{
    static const RomOrder orders[] = {RomOrder::Unknown, RomOrder::Z64, RomOrder::V64, RomOrder::N64};
    const RomOrder named = rom_order_of_file(file);
    return named != RomOrder::Unknown ? named : orders[static_cast<int>(byteOrder)];
}

// Reads the table that takeOption matches against, so the usage text and the error message list
// just what is accepted. Each name is in quotes because one of them, 'flash ram', contains a space
// and must be quoted in a shell too.
QString CommandLine::saveTypeSpellings()
{
    QStringList names;
    for (const SaveTypeName& n : kSaveTypeNames)
        names << QString("'%1'").arg(n.name);
    return names.join(", ");
}

// The match is exact, case included: "Info" is not a command, although save types and byte orders
// are accepted in any case.
bool CommandLine::isCommand(const QString& command)
{
    return kCommands.contains(command);
}

// Names the commands for which parse moves one positional word into file. convert-save is left out
// on purpose: parse has already taken its two names, and listing it here would make parse ask for
// a third.
bool CommandLine::takesFile(const QString& command)
{
    return command == "dump-rom" || command == "read-save" || command == "write-save";
}

// The text is put together at each call, because the save type spellings are inserted from the
// table. Other option values and the exit codes are written out by hand, so a change to takeOption
// or to the checks in parse has to be repeated here.
QString CommandLine::usage()
{
    return "Usage: n64dump COMMAND [FILE] [options]\n\n"
           "Reads and writes Nintendo 64 cartridges through the USB cartridge reader.\n\n"
           "Commands:\n"
           "  readers            list the volumes that could be a reader\n"
           "  wait               wait until a reader is plugged in and answers\n"
           "  info               identify the reader and the inserted cartridge\n"
           "  probe-save         find the cartridge's save chip by reading only\n"
           "  dump-rom [FILE]    dump the cartridge ROM to FILE (default: its standard name)\n"
           "  read-save FILE     read the cartridge's save memory into FILE\n"
           "  write-save FILE    write FILE into the cartridge's save memory\n"
           "  convert-save IN OUT  convert a save file to another layout (no reader needed)\n"
           "  update-firmware    update the reader's firmware\n"
           "  diagnose           ask the reader read-only questions and write a report to\n"
           "                     send in when a reader behaves differently\n\n"
           "Options:\n"
           "  --reader MOUNTPOINT    use the reader mounted there (needed with several)\n"
           "  --rom-size SIZE        ROM size (bytes, or 64Mbit, 8M); default: identified\n"
           "  --save-type TYPE       default: identified; any case of\n"
           "                         " + saveTypeSpellings() + "\n"
           "  --format FORMAT        save file layout: raw (default), mupen64plus, ares,\n"
           "                         retroarch\n"
           "  --save-size SIZE       save size (bytes, or 32K); default: identified\n"
           "  --from FORMAT          convert-save: IN's layout; default: told by its name\n"
           "                         and size\n"
           "  --no-verify            do not read a written save back to compare it\n"
           "  --no-backup            do not back up the cartridge's save before writing\n"
           "  --force                let an empty slot's data, or a save in a layout of\n"
           "                         another size (.srm), replace an existing FILE; use\n"
           "                         a save type or size the cartridge list does not give\n"
           "                         the cartridge; a ROM size of any whole 512-byte sectors\n"
           "  --report               dump-rom: also write FILE.report.txt and .json\n"
           "  --passes 2             dump-rom, read-save: read twice and compare the reads;\n"
           "                         where they differ, read those blocks 3 more times and\n"
           "                         settle them by majority vote (exit status 3: unstable)\n"
           "  --dat DATFILE          dump-rom: also check the dump against this DAT file\n"
           "                         (Logiqx XML or clrmamepro; may be given more than once)\n"
           "  --byte-order ORDER     z64, v64 or n64 for a ROM file whose extension does not\n"
           "                         say; default: as delivered\n"
           "  --script FILE          another mapper script\n"
           "  --quiet, -q            print only the verdict line, and for a job that did not\n"
           "                         succeed its log and advice on stderr\n"
           "  --json                 info, probe-save, readers: print the result as JSON\n"
           "  --trace FILE           keep a trace of every command sent to the reader and\n"
           "                         every answer read (first bytes and hashes only), to\n"
           "                         send in when a reader behaves differently\n"
           "  --timeout SECONDS      wait: give up after this long (default: never)\n"
           "  --out FILE             diagnose: write the report there (default: the terminal)\n"
           "  --help, -h             this text; 'n64dump help COMMAND' for a command\n"
           "  --version              the program's version\n\n"
           "Exit status:\n"
           "  0  success\n"
           "  1  the job failed (info: the cartridge was not identified; wait: no reader\n"
           "     answered in time)\n"
           "  2  usage error, or several readers and no --reader\n"
           "  3  the output was written but does not check out\n"
           "  4  the reader is busy with another program\n\n"
           "Examples:\n"
           "  n64dump info\n"
           "  n64dump dump-rom\n"
           "  n64dump dump-rom mario.v64 --report\n"
           "  n64dump read-save mario.srm --format retroarch\n";
}

// Gives an empty string for a name without a text. As parse accepts any word after help, the
// caller has to test for that before printing.
QString CommandLine::commandHelp(const QString& command)
{
    return helpTexts().value(command);
}
