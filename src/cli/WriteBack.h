#pragma once

#include "UnfinishedWrite.h"

#include <QString>

// "To put it back: n64dump write-save ..." for a backup, the command quoted
// for the shell.
QString write_back_line(const SaveBackup& backup);
