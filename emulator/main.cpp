// n64reader-emu: a virtual cartridge reader, as three files on a FUSE volume
// or as a whole disk that the kernel mounts.
#include "DiskVolume.h"
#include "FileVolume.h"
#include "ReaderModel.h"
#include "ReaderOptions.h"

#include <memory>

int main(int argc, char* argv[])
{
    ReaderOptions options = parseReaderOptions(argc, argv);
    if (options.disk) {
        ReaderModel model(std::move(options.config));
        return DiskVolume(model, options.mountPoint).run(options.foreground);
    }
    return serveFiles(new ReaderModel(std::move(options.config)), std::move(options.fuseArgs));
}
