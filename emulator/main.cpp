// n64reader-emu: a virtual cartridge reader, as three files on a FUSE volume
// or as a whole disk that the kernel mounts.
#include "DiskVolume.h"
#include "FileVolume.h"
#include "ReaderModel.h"
#include "ReaderOptions.h"

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/prctl.h>

int main(int argc, char* argv[])
{
    ReaderOptions options = parseReaderOptions(argc, argv);
    // In the foreground the reader belongs to whoever started it (a test, a
    // terminal): when that goes, the reader unmounts and ends too.
    const bool foreground = options.foreground || std::count(options.fuseArgs.begin(), options.fuseArgs.end(), "-f") > 0;
    if (foreground)
        prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (options.disk) {
        ReaderModel model(std::move(options.config));
        const DiskVolume::Options disk{*options.fs, options.ownerWritesOnly, options.serveOnly};
        return DiskVolume(model, options.mountPoint, disk).run(options.foreground);
    }
    return serveFiles(new ReaderModel(std::move(options.config)), std::move(options.fuseArgs));
}
