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

// Whether the session has a display a window can open on (on Linux, an X
// or Wayland display named in the environment).
bool hasDisplay();

// The folder the user's application data goes in (~/.local/share or
// XDG_DATA_HOME on Linux, %LOCALAPPDATA% on Windows); empty, with what is
// missing in missing, when the environment names none.
std::string userDataHome(std::string& missing);

} // namespace platform
