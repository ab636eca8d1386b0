#include "RuntimeFolder.h"

#include "platform/Platform.h"

void provide_runtime_folder()
{
    platform::providePrivateRuntimeFolder();
}
