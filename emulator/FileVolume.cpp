// The reader as three files on a FUSE volume.
#define FUSE_USE_VERSION 31

#include "FileVolume.h"

#include "UncachedFuse.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

ReaderModel* model()
{
    // Valid on a thread that is handling a FUSE request, where libfuse has set the context.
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
    // The root stays even then, so the mount point can still be examined and lists as empty.
    return (node != Node::Root && !model()->present()) ? Node::None : node;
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
    // Offset 0 tells libfuse that the listing is given whole in one call, which is why the offset
    // argument goes unused.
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
    // Tested before the access check: a direct open of a read-only file for writing gets EINVAL
    // from a model that refuses direct I/O, not EACCES.
    if ((fi->flags & O_DIRECT) && model()->refusesDirectIo())
        return -EINVAL;
    // The access mode is a two-bit field, not separate flags, so it has to be masked out before
    // comparing; O_WRONLY and O_RDWR both count as writing.
    const bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
    if (writing && node != Node::Command)
        return -EACCES;
    // FUSE hands O_TRUNC to open when atomic truncation is in force; otherwise the kernel sends a
    // separate truncate, which emuTruncate takes.
    if (node == Node::Command && (fi->flags & O_TRUNC))
        model()->commandTruncated();
    // Bypasses the page cache, so reads and writes reach these handlers instead of being answered
    // from memory. It also lets a short count, such as the 0 from emuWrite, get back to the caller
    // as it is.
    fi->direct_io = 1;
    return 0;
}

int emuCreate(const char* path, mode_t, fuse_file_info* fi)
{
    // No new files can be made: a name other than CMD.CMD is refused, and so is CMD.CMD once the
    // reader is unplugged.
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
    // Other sizes are accepted without effect; the model hears of a truncation to zero alone.
    if (size == 0)
        model()->commandTruncated();
    return 0;
}

int emuRead(const char* path, char* buf, size_t size, off_t offset, fuse_file_info*)
{
    // A file opened before the reader was unplugged gets EIO here, where presentNode would lead to
    // ENOENT. emuWrite does the same.
    if (!model()->present())
        return -EIO;
    uint8_t* out = reinterpret_cast<uint8_t*>(buf);
    if (nodeOf(path) == Node::Status || nodeOf(path) == Node::Data)
        model()->stall();
    switch (nodeOf(path)) {
    case Node::Status:
        return static_cast<int>(model()->readStatus(out, size, static_cast<uint64_t>(offset)));
    case Node::Data:
        // Returning 0 means end of file, so the model is not asked for data at or beyond the fixed
        // size.
        if (static_cast<uint64_t>(offset) >= ReaderModel::kDataFileSize)
            return 0;
        return static_cast<int>(model()->readData(out, size, static_cast<uint64_t>(offset)));
    case Node::Command:
        return static_cast<int>(model()->readCommand(out, size, static_cast<uint64_t>(offset)));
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
    // Reports success with no bytes taken, and the model does not see the data.
    if (model()->writesNothing())
        return 0;
    if (!model()->commandWrite(reinterpret_cast<const uint8_t*>(buf), size, static_cast<uint64_t>(offset)))
        return -EIO;  // unplugged in the middle of this write
    return static_cast<int>(size);
}

int emuUtimens(const char* path, const timespec*, fuse_file_info*)
{
    // Times are not kept, but the call succeeds so that tools which set them after writing do not
    // fail.
    return presentNode(path) == Node::None ? -ENOENT : 0;
}

void emuDestroy(void* data)
{
    // Ends the ownership that serveFiles took; libfuse calls this when the filesystem shuts down,
    // and no handler may use the model afterwards.
    delete static_cast<ReaderModel*>(data);
}

} // namespace

int serveFiles(ReaderModel* model, std::vector<std::string> fuseArgs)
{
    static const fuse_operations operations = [] {
        fuse_operations ops{};
        // libfuse replaces private_data with what init returns, so that has to stay the model
        // pointer for model() and emuDestroy to work.
        ops.init = initUncached;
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
    // Single-threaded: the handlers run one at a time, and they take no lock around their calls to
    // the model.
    fuseArgs.push_back("-s");
    fuseArgs.push_back("-o");
    fuseArgs.push_back("fsname=" + model->label() + ",subtype=n64reader");
    // Collected after the last push_back, because growing the vector may move the strings and
    // leave these pointers dangling.
    std::vector<char*> args;
    for (std::string& a : fuseArgs)
        args.push_back(a.data());
    return fuse_main(static_cast<int>(args.size()), args.data(), &operations, model);
}
