#pragma once

#include "UnfinishedWrite.h"

// A test case starts with no record of unfinished save writes: one case's
// failed write would otherwise be reported in the next one's output.
inline void forgetUnfinishedWrites()
{
    for (const UnfinishedWrite& write : UnfinishedWrite::all())
        write.forget();
}
