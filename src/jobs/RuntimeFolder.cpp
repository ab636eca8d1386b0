#include "RuntimeFolder.h"

#include "platform/Process.h"

void provide_runtime_folder()
{
    platform::providePrivateRuntimeFolder();
}

bool session_has_display()
{
    return platform::hasDisplay();
}
