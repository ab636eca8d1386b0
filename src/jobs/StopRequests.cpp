#include "StopRequests.h"

#include "platform/Signals.h"

StopRequests::StopRequests()
{
    platform::catchStopRequests();
}

StopRequests::~StopRequests()
{
    platform::releaseStopRequests();
}

int StopRequests::count() const
{
    return platform::stopRequests();
}

int StopRequests::wakeDescriptor() const
{
    return platform::stopRequestFd();
}

void StopRequests::drain()
{
    platform::drainStopRequestFd();
}

void StopRequests::takeHere(bool take)
{
    platform::takeStopRequestsHere(take);
}

void StopRequests::ignoreBrokenPipes()
{
    platform::ignoreBrokenPipes();
}
