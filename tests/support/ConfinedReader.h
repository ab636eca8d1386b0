#pragma once

#include "LookingIn.h"
#include "MountedReader.h"

#include <memory>

// Mounts a virtual reader and has the directory look there and nowhere else.
inline std::unique_ptr<MountedReader> mountConfined(ReaderDirectory& readers, const std::vector<std::string>& options)
{
    auto reader = std::make_unique<MountedReader>(options);
    readers.lookIn({reader->path()});
    return reader;
}
