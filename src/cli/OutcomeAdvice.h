#pragma once

#include "JobOutcome.h"

#include <QString>

// What n64dump tells the user to do about a job's outcome: one line that
// names the cause, from the outcome's facts. Empty for a job that succeeded.
QString advice_for(const JobOutcome& outcome);

// The exit status for an outcome: 0 done, 1 failed, 3 written but does not
// check out, 4 reader busy.
int exit_status_for(const JobOutcome& outcome);
