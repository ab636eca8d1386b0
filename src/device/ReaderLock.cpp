#include "ReaderLock.h"

#include "ReaderDiscovery.h"
#include "platform/DeviceFiles.h"

#include <cstring>

ReaderLock::~ReaderLock()
{
    platform::releaseVolume(volumeClaim_);
}

ReaderLock::Claim ReaderLock::claim(const std::string& mountPoint)
{
    platform::releaseVolume(volumeClaim_);
    volumeClaim_ = -1;
    const platform::VolumeClaim claim = platform::claimVolume(mountPoint, PROBE_TIMEOUT_MS);
    switch (claim.state) {
    case platform::VolumeClaim::State::Held:
        volumeClaim_ = claim.handle;
        return Claim::Held;
    case platform::VolumeClaim::State::Busy:
        return Claim::Busy;
    case platform::VolumeClaim::State::Failed:
        break;
    }
    failure_ = std::strerror(claim.error);
    return Claim::Failed;
}
