#pragma once

#include "JobOutcome.h"
#include "ReaderOpening.h"

// The outcome of a job whose reader could not be opened: nothing was sent
// to any cartridge.
JobOutcome opening_outcome(ReaderOpening opening);
