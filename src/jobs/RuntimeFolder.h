#pragma once

// Before the window's Qt starts: where the session gives no runtime folder
// (XDG_RUNTIME_DIR unset, as for root or over ssh), a private one is set,
// so that Qt does not warn about it on every start.
void provide_runtime_folder();

// Whether the session has a display a window can open on: on Linux, one
// named by DISPLAY or WAYLAND_DISPLAY; on Windows, always.
bool session_has_display();
