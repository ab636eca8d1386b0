#pragma once

#include "JobContext.h"
#include "ReaderDirectory.h"

#include <string>
#include <vector>

// What a front end or job under test works with: a directory that looks in
// these folders and nowhere else, so that the program finds the test's
// readers and never the machine's own.
inline JobContext lookingIn(const std::vector<std::string>& folders, int firmwareWaitDivisor = 1)
{
    JobContext context;
    context.readers->lookIn(folders);
    context.firmwareWaitDivisor = firmwareWaitDivisor;
    return context;
}
