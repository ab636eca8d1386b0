#include "RuntimeFolder.h"

#include "platform/Process.h"

void provide_runtime_folder()
{
    platform::providePrivateRuntimeFolder();
}
