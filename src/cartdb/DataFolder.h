#pragma once

#include <QString>

// The folder the program keeps the user's own data in (save backups, the
// record of unfinished save writes): $XDG_DATA_HOME/n64driver, or
// ~/.local/share/n64driver. Empty, with the reason, when the environment
// names neither (HOME unset): the program then keeps nothing rather than
// guess a folder that may be someone else's.
QString program_data_folder(QString& reason);

// What the user can do about a file or folder that could not be written,
// by the system's error (no space, no permission, a read-only volume);
// empty when there is nothing specific to say.
QString advice_for_write_error(int error);
