#pragma once

#include <memory>

class ReaderDirectory;

// What the queries and jobs one front end starts share: the directory they
// find readers in, and how much shorter a firmware update's fixed waits are
// (tests shorten them; the program runs them whole).
struct JobContext {
    // A directory of its own, looking at every mounted removable volume.
    JobContext();

    std::shared_ptr<ReaderDirectory> readers;
    int firmwareWaitDivisor = 1;
};
