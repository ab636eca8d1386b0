#include "ReaderLock.h"

#include <mutex>

namespace {
std::mutex readerMutex;
}

ReaderLock::ReaderLock()
    : acquired_(readerMutex.try_lock())
{
}

ReaderLock::~ReaderLock()
{
    if (acquired_)
        readerMutex.unlock();
}
