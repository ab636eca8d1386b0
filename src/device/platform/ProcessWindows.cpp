// The process on Windows: its user, its data folder and the system it runs
// on.
#include "Process.h"
#include "WindowsSupport.h"

namespace platform {

using namespace windows_support;

// Qt keeps its runtime files where Windows says; there is nothing to set.
void providePrivateRuntimeFolder()
{
}

std::string currentUser()
{
    wchar_t name[257] = {};
    DWORD length = 257;
    if (!GetUserNameW(name, &length))
        return "an unknown user";
    return "user " + narrow(name);
}

// The version Windows itself reports (GetVersionEx answers what a program's
// manifest declares, not what runs).
std::string kernelRelease()
{
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW version {};
    version.dwOSVersionInfoSize = sizeof version;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto getVersion =
        ntdll ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion"))) : nullptr;
    if (!getVersion || getVersion(&version) != 0)
        return "Windows";
    return "Windows " + std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) + "."
        + std::to_string(version.dwBuildNumber) + " x86_64";
}

bool hasDisplay()
{
    return true;
}

std::string userDataHome(std::string& missing)
{
    const std::string local = environment(L"LOCALAPPDATA");
    if (local.empty())
        missing = "LOCALAPPDATA is not set";
    return local;
}

} // namespace platform
