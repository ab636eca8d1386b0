#pragma once

#include <cstdio>
#include <string>

// The process and its surroundings: its user, its runtime folder, the
// system it runs on.

namespace platform {

// Where XDG_RUNTIME_DIR is not set (as root, or over ssh), sets it to the
// private folder Qt would fall back to (TMPDIR/runtime-USER, mode 0700,
// made if missing), so that Qt finds one without a warning. A folder that
// is not the user's own, or open to others, is left alone (Qt then says so).
void providePrivateRuntimeFolder();

// "user NAME (uid N)": this process's user.
std::string currentUser();

// The kernel's name, release, version and machine.
std::string kernelRelease();

} // namespace platform
