#pragma once

// Before the window's Qt starts: where the session gives no runtime folder
// (XDG_RUNTIME_DIR unset, as for root or over ssh), a private one is set,
// so that Qt does not warn about it on every start.
void provide_runtime_folder();
