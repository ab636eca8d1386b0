#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The program's own outputs: dumps written without holding up the reader,
// records and backups written whole, and who may write where.
// Calls that return a number give minus the system's error code when they
// fail (-ENOENT); an `error` field holds the code itself (ENOENT).

namespace platform {

// Makes the folder and those above it (only the user may enter the new
// ones); 0, or minus the system's error.
int makeFolders(const std::string& path);

// Writes a file that must not exist yet, whole and durable; 0, or minus the
// system's error (a file left half-written is removed again).
int writeNewFile(const std::string& path, const void* data, size_t len);

// Whether path is a symbolic link that another user left in a shared
// sticky folder (such as /tmp): the kind of link the kernel's
// protected_symlinks rule keeps programs from following, since writing
// through it would replace whatever file that user chose.
bool isForeignLinkInStickyFolder(const std::string& path);

// An output file's written bytes: start writing length bytes from offset
// out to the disk without waiting for them; and wait until all written data
// is on the disk (false when the disk refused it).
void startWriteBack(int fd, int64_t offset, int64_t length);
bool syncData(int fd);

// Writes to an output file that skip the page cache: whole blocks of
// kDirectWriteBlock bytes, from page-aligned memory at block-aligned
// offsets, go from the memory to the disk without a copy. setDirectWrites
// turns this on or off for the file (false when its filesystem cannot);
// writeAllAt writes every byte or returns minus the system's error (-EINVAL
// for a direct write the filesystem refuses after all).
constexpr size_t kDirectWriteBlock = 4096;
bool setDirectWrites(int fd, bool direct);
int writeAllAt(int fd, const void* data, size_t length, int64_t offset);

// Whether this process may write the file at path (or, when there is none,
// create it in its folder): false for a file or folder of another user, or
// a volume mounted read-only.
bool mayWrite(const std::string& path);

// "user NAME (uid N)": the owner of path.
std::string ownerOf(const std::string& path);

} // namespace platform
