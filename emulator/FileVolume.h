#pragma once

#include "ReaderModel.h"

#include <string>
#include <vector>

// Presents the reader as three files on a FUSE volume, every read and write
// of them handed to the model as it happens. Takes ownership of the model;
// returns the process's exit code.
int serveFiles(ReaderModel* model, std::vector<std::string> fuseArgs);
