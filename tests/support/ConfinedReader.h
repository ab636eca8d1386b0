#pragma once

#include "MountedReader.h"
#include "platform/MountTable.h"

#include <memory>

// Mounts a virtual reader and confines discovery to it, so that the program
// under test finds this reader and no other.
inline std::unique_ptr<MountedReader> mountConfined(const std::vector<std::string>& options)
{
    auto reader = std::make_unique<MountedReader>(options);
    platform::confineDiscoveryTo({reader->path()});
    return reader;
}
