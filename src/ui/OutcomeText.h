#pragma once

#include "JobOutcome.h"
#include "UnfinishedWrite.h"

#include <QString>
#include <QStringList>

// What the window tells the user to do about a job's outcome: one line that
// names the cause, in the window's terms. Empty for a job that succeeded.
QString window_advice_for(const JobOutcome& outcome);

// How to put a backup back from the window.
QString window_write_back_line(const SaveBackup& backup);

// A save write that did not finish: what it may have left, and how to put
// its backup back.
QStringList window_unfinished_lines(const UnfinishedWrite& write);

// What to check when Info identified nothing.
QStringList window_unidentified_lines();
