/*
 * Turns the command line into a ReaderOptions, ready for the virtual reader to start from. One
 * pass over argv stores each option as it is met and collects FUSE's own arguments; the checks
 * that need several options together run after that pass. The steps run in a fixed order: the
 * cartridge is loaded (and perhaps written out), the save file's path is made absolute, the disk
 * mode's arguments are sorted out, and last the mount point is checked. A bad value found on the
 * way ends the process through usageError, so a later step can count on the checks before it.
 */
#include "ReaderOptions.h"

#include "DemoCartridge.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace {

// Plain text, tied to the parser by nothing but hand: an option added, renamed or given another
// range in parseArguments or takeUnknown has to be changed here as well. The same goes for the
// defaults it quotes, which are not set here.
const char* kUsage =
    "Usage: n64reader-emu [options] MOUNTPOINT\n"
    "   or: n64reader-emu --disk [options] MOUNTPOINT\n"
    "\n"
    "Mounts a virtual N64 cartridge reader at MOUNTPOINT: three files on a FUSE\n"
    "volume (unmount with 'fusermount3 -u MOUNTPOINT'), or with --disk a whole\n"
    "ext2 volume that the kernel mounts through a loop device, as it mounts a\n"
    "real reader (needs root; stop it with 'umount MOUNTPOINT', Ctrl-C or kill).\n"
    "\n"
    "Cartridge:\n"
    "  --rom FILE             cartridge image (.z64, .v64 or .n64, told by its first word)\n"
    "  --demo                 the built-in demo cartridge (8 MiB, game code NSME)\n"
    "                         (neither: the slot is empty and reads as 0xFF)\n"
    "  --game-code CODE       puts these 4 characters in the cartridge header's game code\n"
    "  --write-image FILE     writes the cartridge's image (big-endian) to FILE and exits\n"
    "  --byte-order ORDER     order in which the reader delivers ROM data:\n"
    "                         z64 (native, default), v64, n64 or halfswap\n"
    "  --save KIND            none, sram, eeprom4k, eeprom16k or flashram (default none)\n"
    "  --save-file FILE       where the save memory persists (created erased if missing)\n"
    "  --fram-chip CHIP       mx29l1100 (default), mx29l1101, 29l1100kc-84,\n"
    "                         29l1100kc-8e, mn63f81 or unknown\n"
    "\n"
    "Reader:\n"
    "  --identity TEXT        firmware identity (default N64_PCB03_FW317)\n"
    "  --boot-identity TEXT   identity after a restart into the boot loader (default BOOT_N64P2)\n"
    "  --serial HEX16         8-byte serial number (default 0123456789ABCDEF)\n"
    "  --label TEXT           volume label (default N64READER)\n"
    "  --firmware FILE        31,744-byte firmware the reader holds at start\n"
    "  --throttle MBPS        limit the data file's delivery rate (MB/s)\n"
    "  --trace FILE           one line per received command sector\n"
    "  --trace-reads          with --trace: also one line per read of the status\n"
    "                         or data file\n"
    "  --owner-writes-only    with --disk: only the volume's owner (root) may write\n"
    "                         CMD.CMD, as on a volume mounted for another user\n"
    "  --fs vfat|ext2         with --disk: the volume's filesystem (default: vfat, the\n"
    "                         reader's own, where this kernel can mount it, else ext2)\n"
    "  --serve-disk           with --disk: do not mount the volume; serve its FAT disk\n"
    "                         as MOUNTPOINT/volume.1 for a virtual machine (no root)\n"
    "\n"
    "Faults:\n"
    "  --fault-unplug-after N       the reader disappears after N commands\n"
    "  --fault-unplug-after-data N  the reader disappears once it has delivered N bytes\n"
    "                               of the data file (mid-dump)\n"
    "  --fault-erase-fails          flash RAM erase answers failure (0xAA)\n"
    "  --fault-erase-hangs          flash RAM erase never completes\n"
    "  --fault-fram-stays-dirty     flash RAM erase leaves one byte programmed\n"
    "  --fault-save-stuck N         save byte N ignores writes (flash RAM: stays 0xFF)\n"
    "  --fault-bad-bank N           firmware bank N never checks out\n"
    "  --fault-stay-in-app          a restart never enters the boot loader\n"
    "  --fault-corrupt-rom LIST     ROM bytes at these offsets (comma-separated,\n"
    "                               decimal or 0x hex) come back inverted\n"
    "  --fault-flaky RATE           each 512-byte sector of the data file read has this chance\n"
    "                               (0 to 1) of one bit flipped, anew on every read\n"
    "  --fault-stuck-address-line N  ROM address line N (bit N of the byte offset) reads\n"
    "                               as 0: the upper half of each 2^(N+1) block repeats the lower\n"
    "  --fault-slow MS              every command takes MS milliseconds\n"
    "  --fault-dead                 a copy of a reader's files: commands change nothing\n"
    "  --fault-stall MS             every read of the status and data files blocks MS ms\n"
    "  --fault-stall-after-data N   once N bytes of the data file were delivered, the\n"
    "                               next data read blocks once (--fault-stall MS, or 20 s)\n"
    "  --fault-write-zero           writes of the command file move no bytes\n"
    "  --fault-no-direct-io         opens with O_DIRECT are refused (EINVAL)\n"
    "\n"
    "Unknowns of a real reader:\n"
    "  How a real reader behaves where nothing fixes it; the first value is the\n"
    "  default. See docs/virtual-reader.md for each.\n"
    "  --unknown-after-init rom-start|unmoved\n"
    "                         where the data file's stream starts after INIT\n"
    "  --unknown-data-offset honoured|stream\n"
    "                         a read at a higher offset of the data file returns the\n"
    "                         bytes at that offset, or the next bytes of the stream\n"
    "  --unknown-flash-at-save-address status|contents|erased\n"
    "                         what a flash RAM chip reads as at 0x08000000: its status\n"
    "                         (zeros), its contents, or 0xFF\n"
    "  --unknown-flash-query-without-chip zeros|ones|save-address|unchanged\n"
    "                         what CMD_FRAM_ID answers without a flash chip (unchanged:\n"
    "                         the status file keeps its earlier answer)\n"
    "  --unknown-eeprom-without-chip ones|zeros|save-address|unchanged\n"
    "                         what CMD_EEP_READ answers without an EEPROM\n"
    "  --unknown-save-address-without-chip open-bus|ones|zeros\n"
    "                         what 0x08000000 reads as where no save chip drives it\n"
    "  --unknown-sram-mirror no|yes\n"
    "                         whether an SRAM repeats through 0x0801FFFF, so that the\n"
    "                         flash query's command at 0x08010000 writes into it\n"
    "  --unknown-command-time MS\n"
    "                         how long each command takes before its write returns\n"
    "  --unknown-erase-time MS\n"
    "                         how long a flash RAM erase runs before it reports done\n"
    "\n"
    "Mode:\n"
    "  --disk                 present a whole disk through a loop device (root only)\n"
    "  -f                     stay in the foreground\n"
    "  --help                 this text\n"
    "  --version              the program's version\n"
    "\n"
    "Other FUSE options such as -d (debug) and -o OPT are passed on (not with --disk).\n";

// Takes exactly 16 characters, two for each byte, first pair first: "0123456789ABCDEF" becomes
// 0x01, 0x23 and so on to 0xEF. The bytes are stored as they are read, so after a false return the
// array may be partly overwritten; the caller exits in that case.
bool parseSerial(const std::string& text, std::array<uint8_t, 8>& serial)
{
    if (text.size() != 16)
        return false;
    for (size_t i = 0; i < 8; ++i) {
        char* end = nullptr;
        const std::string pair = text.substr(2 * i, 2);
        serial[i] = static_cast<uint8_t>(std::strtoul(pair.c_str(), &end, 16));
        // strtoul stops at the first character that is no hex digit, so for a pair such as "1G"
        // end points at the G and not at the terminator.
        if (*end != '\0')
            return false;
    }
    return true;
}

// Splits the text at commas and adds each number to the set, where duplicates fall together.
// Offsets from an earlier call stay, so a repeated --fault-corrupt-rom adds to the list where
// other options replace their value. An empty text gives no item and leaves an empty set, which
// the last line reports as failure.
bool parseOffsets(const std::string& text, std::set<uint32_t>& offsets)
{
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        char* end = nullptr;
        // Base 0 lets the prefix choose the base: "0x10,32" gives 16 and 32. A leading 0 without x
        // means octal, so "010" is 8.
        const unsigned long v = std::strtoul(item.c_str(), &end, 0);
        // An empty item, as between the commas of "1,,2", has to be tested by itself: strtoul
        // turns it into 0 and leaves end at the terminator, which looks like a good number.
        if (item.empty() || *end != '\0')
            return false;
        offsets.insert(static_cast<uint32_t>(v));
    }
    return !offsets.empty();
}

// False means only that the file could not be opened. The length is left to the caller, which
// compares it with the size it expects. Earlier contents of data are replaced.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// One word an option accepts and the value it stands for; chosen searches arrays of these.
template <typename T>
struct Choice {
    const char* name;
    T value;
};

template <typename T, size_t N>
T chosen(const std::string& option, const std::string& text, const Choice<T> (&choices)[N]);

// Ends the process with status 2. Being noreturn, it lets chosen and the value lambda finish on
// this call without returning a string or value they do not have.
[[noreturn]] void usageError(const std::string& message)
{
    std::fprintf(stderr, "n64reader-emu: %s\nTry 'n64reader-emu --help'.\n", message.c_str());
    std::exit(2);
}

// Compares the text with each name, case included, and returns the value of the first match. The
// names passed on the way are joined, so that when none matches the message can list them all:
// "--unknown-sram-mirror takes no|yes". The array's length is deduced, so a new choice needs only
// a new entry.
template <typename T, size_t N>
T chosen(const std::string& option, const std::string& text, const Choice<T> (&choices)[N])
{
    std::string names;
    for (const Choice<T>& choice : choices) {
        if (text == choice.name)
            return choice.value;
        names += (names.empty() ? "" : "|") + std::string(choice.name);
    }
    usageError(option + " takes " + names);
}

using Silence = ReaderUnknowns::Silence;
// The two tables hold the same four choices in a different order. Order does not affect the
// lookup, only the list in the error message, which follows the help text in naming the default
// first. The default itself is not set by these tables.
const Choice<Silence> kSilences[] = {
    {"zeros", Silence::Zeros}, {"ones", Silence::Ones}, {"save-address", Silence::SaveAddress}, {"unchanged", Silence::Unchanged}};
const Choice<Silence> kEepromSilences[] = {
    {"ones", Silence::Ones}, {"zeros", Silence::Zeros}, {"save-address", Silence::SaveAddress}, {"unchanged", Silence::Unchanged}};

// Reads a decimal number and refuses empty text, trailing characters such as the s in "5s",
// negative values and anything above ten minutes. A number too large for long comes back from
// strtol as the largest long, so the upper limit catches it too, and what remains fits an int.
int milliseconds(const std::string& option, const std::string& text)
{
    char* end = nullptr;
    const long ms = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || ms < 0 || ms > 600000)
        usageError(option + " takes milliseconds from 0 to 600000");
    return static_cast<int>(ms);
}

// One of the unknowns of a real reader; false when arg is none of them.
bool takeUnknown(const std::string& arg, const std::function<std::string()>& value, ReaderConfig& c)
{
    // Each branch calls value() itself, after its name has matched. The call moves the parser on
    // to the next argument, so fetching the value before the comparisons would swallow an argument
    // even when this function returns false.
    ReaderUnknowns& u = c.unknowns;
    if (arg == "--unknown-after-init") {
        using A = ReaderUnknowns::AfterInit;
        // The type is given explicitly because it cannot be deduced from a nested braced list; the
        // named tables further down need no such help.
        u.afterInit = chosen<A>(arg, value(), {{"rom-start", A::RomStart}, {"unmoved", A::Unmoved}});
    } else if (arg == "--unknown-data-offset") {
        using D = ReaderUnknowns::DataOffset;
        u.dataOffset = chosen<D>(arg, value(), {{"honoured", D::Honoured}, {"stream", D::Stream}});
    } else if (arg == "--unknown-flash-at-save-address") {
        using F = ReaderUnknowns::FlashReads;
        u.flashAtSaveAddress = chosen<F>(arg, value(), {{"status", F::Status}, {"contents", F::Contents}, {"erased", F::Erased}});
    } else if (arg == "--unknown-flash-query-without-chip") {
        u.flashQueryWithoutChip = chosen(arg, value(), kSilences);
    } else if (arg == "--unknown-eeprom-without-chip") {
        u.eepromWithoutChip = chosen(arg, value(), kEepromSilences);
    } else if (arg == "--unknown-save-address-without-chip") {
        using U = ReaderUnknowns::Undriven;
        u.saveAddressWithoutChip = chosen<U>(arg, value(), {{"open-bus", U::OpenBus}, {"ones", U::Ones}, {"zeros", U::Zeros}});
    } else if (arg == "--unknown-sram-mirror") {
        // With yes, sendFlashCommand stores the four bytes of the flash identify command in the
        // SRAM, so a flash query or erase changes the save data.
        u.sramMirrors = chosen<bool>(arg, value(), {{"no", false}, {"yes", true}});
    } else if (arg == "--unknown-command-time") {
        // The same field that --fault-slow sets; if both are given, the later one on the command
        // line holds.
        c.answerDelayMs = milliseconds(arg, value());
    } else if (arg == "--unknown-erase-time") {
        // At 0 framErase answers 0x55 at once. Above 0 a successful erase first answers 0x00, and
        // endEraseWhenDue replaces that with 0x55 once the time has passed.
        u.eraseMs = milliseconds(arg, value());
    } else {
        return false;
    }
    return true;
}

// What the options say about the cartridge, gathered during parsing and acted on by loadCartridge
// afterwards. That is why --game-code and --write-image may stand before or after --rom.
struct Cartridge {
    bool demo = false;
    std::string romFile;
    std::string gameCode;
    std::string imageFile;  // written, instead of mounting a reader
};

// Takes our options out of argv and leaves FUSE's own in fuseArgs.
ReaderOptions parseArguments(int argc, char* argv[], Cartridge& cartridge)
{
    ReaderOptions o;
    ReaderConfig& c = o.config;
    std::vector<std::string>& fuseArgs = o.fuseArgs;
    // The program's name takes the first place, as in argv. takeDiskArguments and fuseMountPoint
    // both skip that entry, so it must be there.
    fuseArgs.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Fetches the argument after the current option and advances the loop's own i, so the loop
        // does not see the value as an option. It may be called once at most for each option, as a
        // second call would take yet another argument. The value is taken whatever it looks like:
        // "--label --disk" sets the label to "--disk" and does not select the disk mode.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usageError(arg + " needs a value");
            return argv[++i];
        };
        // Acts as soon as it is reached: options after it are never looked at, while an error in
        // one before it has already ended the program.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::printf("n64reader-emu %s\n", N64_VERSION);
            std::exit(0);
        } else if (arg == "--rom") {
            cartridge.romFile = value();
        } else if (arg == "--demo") {
            cartridge.demo = true;
        } else if (arg == "--game-code") {
            cartridge.gameCode = value();
            // The lower bound leaves out the space and control characters. Bytes from 0x80 up fail
            // as well, on the first test where char is signed and on the second where it is not.
            const bool printable = std::all_of(cartridge.gameCode.begin(), cartridge.gameCode.end(),
                                               [](char ch) { return ch > ' ' && ch < 0x7F; });
            // An empty code is refused here, so later an empty gameCode can only mean that the
            // option was not given.
            if (cartridge.gameCode.size() != 4 || !printable)
                usageError("--game-code takes 4 printable characters");
        } else if (arg == "--write-image") {
            cartridge.imageFile = value();
        } else if (arg == "--disk") {
            o.disk = true;
        } else if (arg == "--owner-writes-only") {
            o.ownerWritesOnly = true;
        } else if (arg == "--fs") {
            const std::string v = value();
            if (v == "vfat") o.fs = VolumeFs::Vfat;
            else if (v == "ext2") o.fs = VolumeFs::Ext2;
            else usageError("--fs takes vfat or ext2");
        } else if (arg == "--serve-disk") {
            o.serveOnly = true;
        } else if (arg == "--byte-order") {
            const std::string v = value();
            if (v == "z64") c.order = DeliveryOrder::Z64;
            else if (v == "v64") c.order = DeliveryOrder::V64;
            else if (v == "n64") c.order = DeliveryOrder::N64;
            else if (v == "halfswap") c.order = DeliveryOrder::HalfSwap;
            else usageError("unknown byte order '" + v + "'");
        } else if (arg == "--save") {
            const std::string v = value();
            if (v == "none") c.save = SaveKind::None;
            else if (v == "sram") c.save = SaveKind::Sram;
            else if (v == "eeprom4k") c.save = SaveKind::Eeprom4k;
            else if (v == "eeprom16k") c.save = SaveKind::Eeprom16k;
            else if (v == "flashram") c.save = SaveKind::FlashRam;
            else usageError("unknown save kind '" + v + "'");
        } else if (arg == "--save-file") {
            c.saveFile = value();
        } else if (arg == "--fram-chip") {
            c.framChip = value();
            if (!findFramChip(c.framChip))
                usageError("unknown flash chip '" + c.framChip + "'");
        } else if (arg == "--identity") {
            c.identity = value();
        } else if (arg == "--boot-identity") {
            c.bootIdentity = value();
        } else if (arg == "--serial") {
            if (!parseSerial(value(), c.serial))
                usageError("--serial takes 16 hexadecimal digits");
        } else if (arg == "--label") {
            c.label = value();
            // Only what holds for every volume is checked here. The stricter rules of a FAT label
            // wait for takeDiskArguments, because --fs may still follow.
            if (c.label.find_first_of(",\\ ") != std::string::npos || c.label.empty())
                usageError("--label takes a non-empty text without spaces, commas or backslashes");
        } else if (arg == "--firmware") {
            const std::string file = value();
            // The size is looked at only if the file could be opened; both failures give the same
            // message.
            if (!readWholeFile(file, c.firmwareBanks) || c.firmwareBanks.size() != 31744)
                usageError(file + " is not a 31,744-byte firmware image");
        } else if (arg == "--throttle") {
            c.throttleMBps = std::atof(value().c_str());
        } else if (arg == "--trace") {
            c.traceFile = value();
        } else if (arg == "--trace-reads") {
            c.traceReads = true;
        } else if (arg == "--fault-unplug-after") {
            c.unplugAfterCommands = std::atol(value().c_str());
        } else if (arg == "--fault-unplug-after-data") {
            c.unplugAfterDataBytes = std::atoll(value().c_str());
        } else if (arg == "--fault-erase-fails") {
            c.eraseFails = true;
        } else if (arg == "--fault-erase-hangs") {
            c.eraseHangs = true;
        } else if (arg == "--fault-fram-stays-dirty") {
            c.framStaysDirty = true;
        } else if (arg == "--fault-save-stuck") {
            // Base 0 accepts decimal and 0x hex. storeSaveByte and framProgram compare each offset
            // with this number and skip the write on a match, so with 0x10 the byte at offset 16
            // keeps its value.
            c.stuckSaveByte = std::strtol(value().c_str(), nullptr, 0);
        } else if (arg == "--fault-bad-bank") {
            c.badBank = std::atoi(value().c_str());
        } else if (arg == "--fault-stay-in-app") {
            c.stayInApplication = true;
        } else if (arg == "--fault-corrupt-rom") {
            if (!parseOffsets(value(), c.corruptRomOffsets))
                usageError("--fault-corrupt-rom takes a comma-separated list of offsets");
        } else if (arg == "--fault-flaky") {
            c.flakyRate = std::atof(value().c_str());
            // Written as a negated range so that "nan", which atof accepts, is refused: both
            // comparisons are false for it, and a test for below 0 or above 1 would let it
            // through.
            if (!(c.flakyRate >= 0 && c.flakyRate <= 1))
                usageError("--fault-flaky takes a rate from 0 to 1");
        } else if (arg == "--fault-stuck-address-line") {
            c.stuckAddressLine = std::atoi(value().c_str());
            if (c.stuckAddressLine < 0 || c.stuckAddressLine > 25)
                usageError("--fault-stuck-address-line takes a line from 0 to 25");
        } else if (arg == "--fault-dead") {
            c.ignoresCommands = true;
        } else if (arg == "--fault-no-direct-io") {
            c.refusesDirectIo = true;
        } else if (arg == "--fault-stall") {
            c.stallMs = std::atoi(value().c_str());
        } else if (arg == "--fault-stall-after-data") {
            c.stallAfterDataBytes = std::atoll(value().c_str());
        } else if (arg == "--fault-write-zero") {
            c.writesNothing = true;
        } else if (arg == "--fault-slow") {
            c.answerDelayMs = std::atoi(value().c_str());
        } else if (takeUnknown(arg, value, c)) {
        } else if (arg.rfind("--", 0) == 0 && arg != "--") {
            // A misspelt long option stops here instead of being handed to FUSE. Options with a
            // single dash and a bare "--" go on to fuseArgs.
            usageError("unknown option " + arg);
        } else {
            // Order is kept, since fuseMountPoint tells an option's value from a mount point by
            // the argument in front of it.
            fuseArgs.push_back(arg);
        }
    }
    return o;
}

// The disk mode mounts by itself: it takes -f and the mount point, nothing of
// FUSE's.
void takeDiskArguments(ReaderOptions& o)
{
    // Starts at 1 to pass over the program's name. The first argument without a dash becomes the
    // mount point and a second one is refused; -o is refused too, so no option value can be
    // mistaken for the folder.
    for (size_t i = 1; i < o.fuseArgs.size(); ++i) {
        const std::string& arg = o.fuseArgs[i];
        if (arg == "-f")
            o.foreground = true;
        else if (arg[0] == '-')
            usageError("--disk takes no FUSE option " + arg);
        else if (o.mountPoint.empty())
            o.mountPoint = arg;
        else
            usageError("unexpected argument " + arg);
    }
    if (o.mountPoint.empty())
        usageError("no MOUNTPOINT given");
    // From here on o.fs holds a value, which the checks below rely on when they dereference it. A
    // disk that is only served is not mounted by this kernel, so it gets vfat without asking what
    // the kernel can do.
    if (!o.fs)
        o.fs = o.serveOnly ? VolumeFs::Vfat : defaultVolumeFs();
    if (o.serveOnly && *o.fs != VolumeFs::Vfat)
        usageError("--serve-disk serves a FAT disk only (--fs vfat)");
    // Reached with vfat only if it was asked for or is the default. defaultVolumeFs naming another
    // filesystem is taken as the sign that this kernel cannot mount vfat.
    if (!o.serveOnly && *o.fs == VolumeFs::Vfat && defaultVolumeFs() != VolumeFs::Vfat)
        usageError("this kernel cannot mount vfat: use --fs ext2, or --serve-disk for a virtual machine");
    // Tests the length and the absence of small letters: "N64READER" with 9 characters passes,
    // "n64reader" does not. An ext2 volume is not held to this.
    const bool fatLabel = o.config.label.size() <= 11
        && o.config.label.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
    if (*o.fs == VolumeFs::Vfat && !fatLabel)
        usageError("a FAT label is at most 11 capital letters, digits or signs: '" + o.config.label + "' is not one");
}

// Fills config.rom from the demo or from a file; with neither it is left as it was. A game code
// then replaces the four bytes at 0x3B to 0x3E, which is why an image shorter than 0x40 bytes does
// not get one.
void loadCartridge(const Cartridge& cartridge, ReaderConfig& config)
{
    if (!cartridge.romFile.empty() && cartridge.demo)
        usageError("--rom and --demo exclude each other");
    if (cartridge.demo) {
        config.rom = makeDemoCartridge();
    } else if (!cartridge.romFile.empty()) {
        std::string error;
        if (!loadRomImage(cartridge.romFile, config.rom, error))
            usageError(error);
    }
    // The game code lies outside the bytes the header checksums cover.
    if (!cartridge.gameCode.empty() && config.rom.size() >= 0x40)
        std::copy(cartridge.gameCode.begin(), cartridge.gameCode.end(), config.rom.begin() + 0x3B);
    // Comes after the game code is put in, so the written image carries it. The exit comes before
    // any check of the save file or the mount point, so writing an image needs no MOUNTPOINT.
    if (!cartridge.imageFile.empty()) {
        std::ofstream out(cartridge.imageFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(config.rom.data()), static_cast<std::streamsize>(config.rom.size()));
        // The flush does two jobs. It reports a failed open or write, since the stream keeps its
        // error state, and it brings the buffered bytes into the file: std::exit does not run the
        // destructors of local objects such as out.
        if (!out.flush())
            usageError("cannot write " + cartridge.imageFile);
        std::exit(0);
    }
}

// The save file is kept by its full path: the reader in the background
// works from another folder than it was started in.
void placeSaveFile(std::string& saveFile)
{
    if (saveFile.empty())
        return;
    char cwd[PATH_MAX];
    // Started in /work, "saves/a.sav" becomes "/work/saves/a.sav". If the current folder cannot be
    // told, the path stays relative.
    if (saveFile[0] != '/' && getcwd(cwd, sizeof cwd))
        saveFile = std::string(cwd) + "/" + saveFile;
    // Keeps the slash, so a file directly under the root gives "/" and not an empty name. A
    // relative name without a slash gives an empty folder, because npos + 1 wraps to 0; stat then
    // fails and the error below is raised.
    const std::string folder = saveFile.substr(0, saveFile.rfind('/') + 1);
    struct stat st{};
    // Only the folder has to exist; the save file itself may still be missing.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        usageError("the folder of --save-file, " + folder + ", does not exist");
}

// The mount point given last among FUSE's arguments.
std::string fuseMountPoint(const std::vector<std::string>& fuseArgs)
{
    // Walks from the last argument back and stops before the program's name, which is the final
    // element in reverse order. The list must therefore hold at least that one entry.
    for (auto arg = fuseArgs.rbegin(); arg != fuseArgs.rend() - 1; ++arg) {
        // In a reverse walk arg + 1 is the argument in front. With "mnt -o ro" the word "ro" is
        // passed over because "-o" stands before it, and "mnt" is returned. Right after the
        // program's name there is no option to look for, so that comparison is skipped.
        if ((*arg)[0] != '-' && (arg + 1 == fuseArgs.rend() - 1 || *(arg + 1) != "-o"))
            return *arg;
    }
    // Only options were given; refuseMountedFolder accepts the empty result and does nothing.
    return {};
}

// Compares the folder with the mount points this process can see. The path is resolved first
// because the kernel lists absolute paths, so a relative name, a symbolic link or a trailing slash
// would not match. A folder that cannot be resolved passes without a message here.
void refuseMountedFolder(const std::string& mountPoint)
{
    char resolved[PATH_MAX];
    if (mountPoint.empty() || !realpath(mountPoint.c_str(), resolved))
        return;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // The mount point is the fifth field: from "41 28 0:37 / /mnt/reader rw" point becomes
        // "/mnt/reader". The four before it are read only to get there.
        fields >> id >> parent >> device >> root >> point;
        if (point == resolved)
            usageError(mountPoint + " is already a mount point; unmount it first or choose another folder");
    }
}

} // namespace

// The order matters. Loading the cartridge comes first because --write-image ends the program
// there, and takeDiskArguments must run before the last check because it fills in o.mountPoint.
// Without --disk that field stays empty and the mount point is looked up in fuseArgs, where it
// remains for FUSE.
ReaderOptions parseReaderOptions(int argc, char* argv[])
{
    Cartridge cartridge;
    ReaderOptions o = parseArguments(argc, argv, cartridge);
    loadCartridge(cartridge, o.config);
    placeSaveFile(o.config.saveFile);
    if (o.disk)
        takeDiskArguments(o);
    refuseMountedFolder(o.disk ? o.mountPoint : fuseMountPoint(o.fuseArgs));
    return o;
}
