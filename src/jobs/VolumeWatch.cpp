#include "VolumeWatch.h"

#include "platform/MountTable.h"

VolumeWatch::VolumeWatch()
    : watch_(platform::openMountWatch())
{
}

VolumeWatch::~VolumeWatch()
{
    platform::closeMountWatch(watch_);
}

bool VolumeWatch::waitForChange(int ms)
{
    return platform::waitForMountChange(watch_, ms);
}

int VolumeWatch::descriptor() const
{
    return platform::mountWatchDescriptor(watch_);
}

void VolumeWatch::noteChange()
{
    platform::noteMountChange(watch_);
}
