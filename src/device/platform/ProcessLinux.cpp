// The process: its user, its runtime folder and the system it runs on.
#include "Process.h"
#include "LinuxSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <libgen.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace platform {

using namespace linux_support;


void providePrivateRuntimeFolder()
{
    const char* set = getenv("XDG_RUNTIME_DIR");
    if (set && *set)
        return;
    const char* temp = getenv("TMPDIR");
    const std::string folder = std::string(temp && *temp ? temp : "/tmp") + "/runtime-" + userName(getuid());
    mkdir(folder.c_str(), 0700);
    struct stat made {};
    if (lstat(folder.c_str(), &made) != 0 || !S_ISDIR(made.st_mode) || made.st_uid != getuid()
        || (made.st_mode & 0777) != 0700)
        return;
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 0);
}

std::string currentUser()
{
    return describeUser(geteuid());
}

std::string kernelRelease()
{
    struct utsname name{};
    if (uname(&name) != 0)
        return "unknown";
    return std::string(name.sysname) + " " + name.release + " " + name.version + " " + name.machine;
}

bool hasDisplay()
{
    return getenv("DISPLAY") || getenv("WAYLAND_DISPLAY");
}

namespace {

std::string absoluteFrom(const char* variable)
{
    const char* value = getenv(variable);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

} // namespace

std::string userDataHome(std::string& missing)
{
    const std::string data = absoluteFrom("XDG_DATA_HOME");
    if (!data.empty())
        return data;
    const std::string home = absoluteFrom("HOME");
    if (!home.empty())
        return home + "/.local/share";
    missing = "neither HOME nor XDG_DATA_HOME is set";
    return {};
}

} // namespace platform
