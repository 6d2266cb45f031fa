#include "cli/names.h"
#include "cli/qt_services.h"

#include <climits>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace mozarina {

namespace {

// The module's path: the folder of the program's own file (links resolved
// by the kernel) and the path from its install folder to the module's.
// Neither the current folder nor the environment may choose the code
// loaded here.
std::string ModulePath()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    const std::filesystem::path program(std::string(self, size_t(n)));
    return (program.parent_path() / MOZARINA_QT_MODULE).lexically_normal().string();
}

struct Loaded {
    const QtServices* Services = nullptr;
    QtServicesFailure Failure;
};

Loaded Load()
{
    const std::string path = ModulePath();
    if (path.empty())
        return { nullptr, { "/proc/self/exe", "cannot be read, so the Qt module cannot be found" } };
    const std::string shown = Shown(path);
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return { nullptr, { shown, "the Qt module is missing (install mozarina-convert whole)" } };
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        return { nullptr,
            { shown, std::string("the Qt module cannot be loaded (") + (why ? why : "no reason") + ")" } };
    }
    using Entry = const QtServices* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(module, kQtServicesEntry));
    const QtServices* services = entry ? entry() : nullptr;
    if (!services || services->Version != kQtServicesVersion || services->Size != sizeof(QtServices)) {
        const std::string version = services ? std::to_string(services->Version) : std::string("none");
        dlclose(module);
        return { nullptr,
            { shown,
                "the Qt module is not this mozarina-convert's (version " + version + ", wanted "
                    + std::to_string(kQtServicesVersion) + ")" } };
    }
    return { services, {} };
}

} // namespace

const QtServices* LoadQtServices(QtServicesFailure& failure)
{
    // Once for the run, whichever thread needs it first.
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = Load(); });
    failure = loaded.Failure;
    return loaded.Services;
}

} // namespace mozarina
