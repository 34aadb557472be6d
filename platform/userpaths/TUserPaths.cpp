/*
 * Resolves the program's folders from environment variables, or from the real user's passwd entry
 * when a variable is unset or empty; when the kernel marked this exec as secure, the variables are
 * ignored altogether. userPath reads only through a TUserPathSources, whose process() supplies the
 * live environment and the passwd lookup, so tests can replace both. scrubPrivilegedEnvironment
 * applies the same rule to the process environment itself, so libraries that read it see the same
 * folders.
 */
#include "platform/userpaths/TUserPaths.h"

#include <pwd.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tessora::platform {

namespace {

// Maps each path kind to the variable that may name it; Home breaks out of the switch, so "HOME"
// is also what any unlisted value gets.
const char* variableOf(TUserPath which) {
    switch (which) {
    case TUserPath::ProgramHome:
        return "TESSORA_HOME";
    case TUserPath::ConfigHome:
        return "XDG_CONFIG_HOME";
    case TUserPath::WinePrefix:
        return "WINEPREFIX";
    case TUserPath::Home:
        break;
    }
    return "HOME";
}

std::string realUserHome() {
    // A fixed buffer for the entry's strings; if it is too small, getpwuid_r returns an error, and
    // that falls back to "/" like every other failure.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getuid gives the real user, so a set-user-ID run still finds the home folder of the user who
    // started it.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return "/";
    return found->pw_dir;
}

} // namespace

bool privilegedExec() {
    return ::getauxval(AT_SECURE) != 0;
}

void scrubPrivilegedEnvironment() {
    // A run that gained no privileges keeps its environment unchanged.
    if (!privilegedExec())
        return;
    static constexpr const char* kChosenByTheCaller[] = {"TESSORA_HOME",
                                                         "XDG_CONFIG_HOME",
                                                         "XDG_CONFIG_DIRS",
                                                         "XDG_DATA_HOME",
                                                         "XDG_DATA_DIRS",
                                                         "XDG_CACHE_HOME",
                                                         "WINEPREFIX",
                                                         "QT_PLUGIN_PATH",
                                                         "QT_QPA_PLATFORM_PLUGIN_PATH",
                                                         "QT_QPA_PLATFORMTHEME",
                                                         "QT_QPA_GENERIC_PLUGINS",
                                                         "QT_IM_MODULE",
                                                         "QT_STYLE_OVERRIDE",
                                                         "QT_DEBUG_PLUGINS",
                                                         "QT_LOGGING_CONF",
                                                         "QT_LOGGING_RULES",
                                                         "QML2_IMPORT_PATH",
                                                         "QML_IMPORT_PATH",
                                                         "QT_QUICK_CONTROLS_CONF"};
    // Unsetting a variable that is not set leaves the environment unchanged, so the list can name
    // variables whether or not they are present.
    for (const char* name : kChosenByTheCaller)
        ::unsetenv(name);
    ::setenv("HOME", realUserHome().c_str(), 1);
}

TUserPathSources TUserPathSources::process() {
    TUserPathSources sources;
    sources.privileged = privilegedExec();
    // An unset variable and an empty one both come back as "", and userPath treats them alike.
    sources.variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    sources.passwdHome = realUserHome;
    return sources;
}

std::string userPath(TUserPath which, const TUserPathSources& sources) {
    // In a privileged run the variable is never read, so even a variable that is set falls through
    // to the defaults.
    if (!sources.privileged) {
        std::string value = sources.variable(variableOf(which));
        if (!value.empty())
            return value;
    }
    switch (which) {
    case TUserPath::ProgramHome:
        // The empty result tells the caller to use its own fallback.
        return {};
    case TUserPath::ConfigHome:
        // The defaults build on the Home lookup, which may itself come from $HOME; for example,
        // HOME=/home/u with XDG_CONFIG_HOME empty gives "/home/u/.config".
        return userPath(TUserPath::Home, sources) + "/.config";
    case TUserPath::WinePrefix:
        return userPath(TUserPath::Home, sources) + "/.wine";
    case TUserPath::Home:
        break;
    }
    return sources.passwdHome();
}

} // namespace tessora::platform
