#pragma once

#include <QString>

// Where the mapper script is looked for: mapper/n64.nut beside the program,
// then in the installed data folder (../share/n64driver/mapper/n64.nut).
// Returns the first that exists, or the path beside the program when none.
QString mapper_script_path(const QString& programDir);
