// n64reader-emu: a FUSE volume that behaves like the cartridge reader.
#define FUSE_USE_VERSION 31

#include "DemoCartridge.h"
#include "ReaderModel.h"

#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* kUsage =
    "Usage: n64reader-emu [options] MOUNTPOINT\n"
    "\n"
    "Mounts a virtual N64 cartridge reader at MOUNTPOINT. Unmount with\n"
    "'fusermount3 -u MOUNTPOINT'.\n"
    "\n"
    "Cartridge:\n"
    "  --rom FILE             cartridge image (.z64, .v64 or .n64, told by its first word)\n"
    "  --demo                 the built-in demo cartridge (8 MiB, game code NSME)\n"
    "                         (neither: the slot is empty and reads as 0xFF)\n"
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
    "\n"
    "Faults:\n"
    "  --fault-unplug-after N       the reader disappears after N commands\n"
    "  --fault-erase-fails          flash RAM erase answers failure (0xAA)\n"
    "  --fault-erase-hangs          flash RAM erase never completes\n"
    "  --fault-fram-stays-dirty     flash RAM erase leaves one byte programmed\n"
    "  --fault-fram-stuck-high N    flash RAM byte N cannot be programmed (stays 0xFF)\n"
    "  --fault-bad-bank N           firmware bank N never checks out\n"
    "  --fault-stay-in-app          a restart never enters the boot loader\n"
    "  --fault-corrupt-rom LIST     ROM bytes at these offsets (comma-separated,\n"
    "                               decimal or 0x hex) come back inverted\n"
    "  --fault-slow MS              every command takes MS milliseconds\n"
    "\n"
    "FUSE options such as -f (foreground), -d (debug) and -o OPT are passed on.\n";

struct Options {
    ReaderConfig config;
    bool demo = false;
    std::string romFile;
};

ReaderModel* model()
{
    return static_cast<ReaderModel*>(fuse_get_context()->private_data);
}

enum class Node { Root, Command, Status, Data, None };

Node nodeOf(const char* path)
{
    if (std::strcmp(path, "/") == 0)
        return Node::Root;
    if (std::strcmp(path, "/CMD.CMD") == 0)
        return Node::Command;
    if (std::strcmp(path, "/O-DRIVER.DMP") == 0)
        return Node::Status;
    if (std::strcmp(path, "/DUMP.ROM") == 0)
        return Node::Data;
    return Node::None;
}

// An unplugged reader has no files left.
Node presentNode(const char* path)
{
    const Node node = nodeOf(path);
    return (node != Node::Root && !model()->present()) ? Node::None : node;
}

void* emuInit(fuse_conn_info* conn, fuse_config* cfg)
{
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    conn->max_write = 1u << 20;
    conn->want &= ~FUSE_CAP_ASYNC_DIO;
    return fuse_get_context()->private_data;
}

int emuGetattr(const char* path, struct stat* st, fuse_file_info*)
{
    std::memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_nlink = 1;
    switch (presentNode(path)) {
    case Node::Root:
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    case Node::Command:
        st->st_mode = S_IFREG | 0666;
        st->st_size = static_cast<off_t>(model()->commandSize());
        return 0;
    case Node::Status:
        st->st_mode = S_IFREG | 0444;
        st->st_size = ReaderModel::kStatusSize;
        return 0;
    case Node::Data:
        st->st_mode = S_IFREG | 0444;
        st->st_size = static_cast<off_t>(ReaderModel::kDataFileSize);
        return 0;
    case Node::None:
        break;
    }
    return -ENOENT;
}

int emuReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    if (nodeOf(path) != Node::Root)
        return -ENOENT;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags(0));
    if (model()->present()) {
        for (const char* name : {"CMD.CMD", "O-DRIVER.DMP", "DUMP.ROM"})
            fill(buf, name, nullptr, 0, fuse_fill_dir_flags(0));
    }
    return 0;
}

int emuOpen(const char* path, fuse_file_info* fi)
{
    const Node node = presentNode(path);
    if (node == Node::None || node == Node::Root)
        return -ENOENT;
    const bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
    if (writing && node != Node::Command)
        return -EACCES;
    if (node == Node::Command && (fi->flags & O_TRUNC))
        model()->commandTruncated();
    fi->direct_io = 1;
    return 0;
}

int emuCreate(const char* path, mode_t, fuse_file_info* fi)
{
    if (presentNode(path) != Node::Command)
        return -EACCES;
    model()->commandTruncated();
    fi->direct_io = 1;
    return 0;
}

int emuTruncate(const char* path, off_t size, fuse_file_info*)
{
    if (presentNode(path) != Node::Command)
        return -EACCES;
    if (size == 0)
        model()->commandTruncated();
    return 0;
}

int emuRead(const char* path, char* buf, size_t size, off_t offset, fuse_file_info*)
{
    if (!model()->present())
        return -EIO;
    uint8_t* out = reinterpret_cast<uint8_t*>(buf);
    switch (nodeOf(path)) {
    case Node::Status:
        return static_cast<int>(model()->readStatus(out, size, static_cast<uint64_t>(offset)));
    case Node::Data:
        if (static_cast<uint64_t>(offset) >= ReaderModel::kDataFileSize)
            return 0;
        return static_cast<int>(model()->readData(out, size, static_cast<uint64_t>(offset)));
    case Node::Command:
        return 0;
    default:
        return -ENOENT;
    }
}

int emuWrite(const char* path, const char* buf, size_t size, off_t offset, fuse_file_info*)
{
    if (!model()->present())
        return -EIO;
    if (nodeOf(path) != Node::Command)
        return -EACCES;
    if (!model()->commandWrite(reinterpret_cast<const uint8_t*>(buf), size, static_cast<uint64_t>(offset)))
        return -EIO;  // unplugged in the middle of this write
    return static_cast<int>(size);
}

int emuUtimens(const char* path, const timespec*, fuse_file_info*)
{
    return presentNode(path) == Node::None ? -ENOENT : 0;
}

void emuDestroy(void* data)
{
    delete static_cast<ReaderModel*>(data);
}

bool parseSerial(const std::string& text, std::array<uint8_t, 8>& serial)
{
    if (text.size() != 16)
        return false;
    for (size_t i = 0; i < 8; ++i) {
        char* end = nullptr;
        const std::string pair = text.substr(2 * i, 2);
        serial[i] = static_cast<uint8_t>(std::strtoul(pair.c_str(), &end, 16));
        if (*end != '\0')
            return false;
    }
    return true;
}

bool parseOffsets(const std::string& text, std::set<uint32_t>& offsets)
{
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(item.c_str(), &end, 0);
        if (item.empty() || *end != '\0')
            return false;
        offsets.insert(static_cast<uint32_t>(v));
    }
    return !offsets.empty();
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

[[noreturn]] void usageError(const std::string& message)
{
    std::fprintf(stderr, "n64reader-emu: %s\nTry 'n64reader-emu --help'.\n", message.c_str());
    std::exit(2);
}

// Takes our options out of argv and leaves FUSE's own in fuseArgs.
Options parseOptions(int argc, char* argv[], std::vector<std::string>& fuseArgs)
{
    Options o;
    ReaderConfig& c = o.config;
    fuseArgs.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--rom") {
            o.romFile = value();
        } else if (arg == "--demo") {
            o.demo = true;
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
            if (c.label.find_first_of(",\\ ") != std::string::npos || c.label.empty())
                usageError("--label takes a non-empty text without spaces, commas or backslashes");
        } else if (arg == "--firmware") {
            const std::string file = value();
            if (!readWholeFile(file, c.firmwareBanks) || c.firmwareBanks.size() != 31744)
                usageError(file + " is not a 31,744-byte firmware image");
        } else if (arg == "--throttle") {
            c.throttleMBps = std::atof(value().c_str());
        } else if (arg == "--trace") {
            c.traceFile = value();
        } else if (arg == "--fault-unplug-after") {
            c.unplugAfterCommands = std::atol(value().c_str());
        } else if (arg == "--fault-erase-fails") {
            c.eraseFails = true;
        } else if (arg == "--fault-erase-hangs") {
            c.eraseHangs = true;
        } else if (arg == "--fault-fram-stays-dirty") {
            c.framStaysDirty = true;
        } else if (arg == "--fault-fram-stuck-high") {
            c.framStuckHigh = std::strtol(value().c_str(), nullptr, 0);
        } else if (arg == "--fault-bad-bank") {
            c.badBank = std::atoi(value().c_str());
        } else if (arg == "--fault-stay-in-app") {
            c.stayInApplication = true;
        } else if (arg == "--fault-corrupt-rom") {
            if (!parseOffsets(value(), c.corruptRomOffsets))
                usageError("--fault-corrupt-rom takes a comma-separated list of offsets");
        } else if (arg == "--fault-slow") {
            c.answerDelayMs = std::atoi(value().c_str());
        } else if (arg.rfind("--", 0) == 0 && arg != "--") {
            usageError("unknown option " + arg);
        } else {
            fuseArgs.push_back(arg);
        }
    }
    return o;
}

} // namespace

int main(int argc, char* argv[])
{
    std::vector<std::string> fuseArgs;
    Options options = parseOptions(argc, argv, fuseArgs);
    if (!options.romFile.empty() && options.demo)
        usageError("--rom and --demo exclude each other");
    if (options.demo) {
        options.config.rom = makeDemoCartridge();
    } else if (!options.romFile.empty()) {
        std::string error;
        if (!loadRomImage(options.romFile, options.config.rom, error))
            usageError(error);
    }
    fuseArgs.push_back("-s");
    fuseArgs.push_back("-o");
    fuseArgs.push_back("fsname=" + options.config.label + ",subtype=n64reader");

    static const fuse_operations operations = [] {
        fuse_operations ops{};
        ops.init = emuInit;
        ops.getattr = emuGetattr;
        ops.readdir = emuReaddir;
        ops.open = emuOpen;
        ops.create = emuCreate;
        ops.truncate = emuTruncate;
        ops.read = emuRead;
        ops.write = emuWrite;
        ops.utimens = emuUtimens;
        ops.destroy = emuDestroy;
        return ops;
    }();

    std::vector<char*> args;
    for (std::string& a : fuseArgs)
        args.push_back(a.data());
    auto* readerModel = new ReaderModel(std::move(options.config));
    return fuse_main(static_cast<int>(args.size()), args.data(), &operations, readerModel);
}
