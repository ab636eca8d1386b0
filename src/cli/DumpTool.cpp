#include "DumpTool.h"

#include "DeviceLink.h"
#include "InfoQuery.h"
#include "PrintingInfoTarget.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

std::string identityOf(const std::string& mountPoint)
{
    alignas(4096) char block[IDENTITY_BLOCK] = {};
    const std::string status = platform::joinPath(mountPoint, STATUS_FILE);
    if (file_read_at(status.c_str(), block, IDENTITY_BLOCK, IDENTITY_OFFSET) == 0)
        return {};
    return std::string(block, strnlen(block, 16));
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
    if (line_.command == "info")
        return showInfo();
    std::fprintf(stderr, "n64dump: %s is not available yet\n", qPrintable(line_.command));
    return kUsage;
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
    const auto volumes = platform::removableVolumes();
    if (volumes.empty()) {
        std::printf("No removable volumes are mounted. Plug in the reader (or mount the virtual reader) and try again.\n");
        return kFailure;
    }
    bool anyReader = false;
    for (const platform::Volume& v : volumes) {
        const std::string identity = identityOf(v.mountPoint);
        const bool reader = !identity.empty();
        anyReader = anyReader || reader;
        std::printf("%s\tlabel: %s\t%s%s\n", v.mountPoint.c_str(), v.label.empty() ? "(none)" : v.label.c_str(),
                    reader ? "reader, firmware " : "not a reader", identity.c_str());
    }
    return anyReader ? kSuccess : kFailure;
}

int DumpTool::showInfo()
{
    PrintingInfoTarget target(line_.quiet ? nullptr : &log_);
    run_info_query(target);
    if (!target.identified()) {
        if (line_.quiet)
            std::fprintf(stderr, "n64dump: the cartridge was not identified\n");
        return kFailure;
    }
    std::printf("Settings for transfers: %s\n", qPrintable(target.presetSummary()));
    return kSuccess;
}
