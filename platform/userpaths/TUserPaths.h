// The folders the environment may name for the program: its own folder ($TESSORA_HOME), the
// settings' folder ($XDG_CONFIG_HOME), the Wine prefix ($WINEPREFIX) and the home folder ($HOME).
// Every look-up of these goes through userPath(), so one rule holds for all of them:
//
//   - a process that gained privileges at exec (set-user-ID, set-group-ID, file capabilities:
//     getauxval(AT_SECURE)) ignores the four variables, since whoever started it chose them;
//     the folders then come from the real user's passwd entry;
//   - otherwise a variable that is set and not empty names its folder, and one that is not falls
//     back to the same defaults.
//
//   variable          default
//   TESSORA_HOME      "" (the caller takes the executable's folder)
//   XDG_CONFIG_HOME   HOME + "/.config"
//   WINEPREFIX        HOME + "/.wine"
//   HOME              the real user's home folder from the passwd entry
#pragma once

#include <functional>
#include <string>

namespace tessora::platform {

enum class TUserPath { ProgramHome, ConfigHome, WinePrefix, Home };

// What the look-up reads, replaceable in tests.
struct TUserPathSources {
    bool privileged = false;                               // getauxval(AT_SECURE) != 0
    std::function<std::string(const char* name)> variable; // "" when unset
    std::function<std::string()> passwdHome;               // the real user's home folder
    // This process's own.
    static TUserPathSources process();
};

std::string userPath(TUserPath which, const TUserPathSources& sources = TUserPathSources::process());

// Whether this process gained privileges at exec.
bool privilegedExec();

// In a process that gained privileges at exec, and before any thread starts: removes from the
// environment what would let its caller choose the program's folders or what Qt loads (plugin
// paths, platform theme, input method, style, the XDG folders), and sets HOME to the real
// user's home folder, so that Qt's own look-ups agree with userPath(). Otherwise does nothing.
void scrubPrivilegedEnvironment();

} // namespace tessora::platform
