/*
 * Checks userPath against fake sources. Each case builds sources from a privilege flag and an
 * environment map. The table shows that environment values count only when the process is
 * unprivileged; a privileged one ignores every variable and derives paths from the
 * password-database home.
 */
#include "platform/userpaths/TUserPaths.h"

#include <gtest/gtest.h>

#include <map>

using namespace tessora::platform;

namespace {

// Builds sources whose variable lookup answers from the map, giving an empty string for any name
// it lacks, and whose passwdHome is always "/home/real".
TUserPathSources sources(bool privileged, std::map<std::string, std::string> environment) {
    TUserPathSources s;
    s.privileged = privileged;
    // The map is captured by value, so the lambda stays valid after this function returns.
    s.variable = [environment](const char* name) {
        const auto it = environment.find(name);
        return it == environment.end() ? std::string() : it->second;
    };
    s.passwdHome = [] { return std::string("/home/real"); };
    return s;
}

} // namespace

TEST(UserPaths, TheEnvironmentCountsOnlyWithoutPrivilegesGainedAtExec) {
    const std::map<std::string, std::string> planted{{"TESSORA_HOME", "/tmp/evil"},
                                                     {"XDG_CONFIG_HOME", "/tmp/evil/config"},
                                                     {"WINEPREFIX", "/tmp/evil/wine"},
                                                     {"HOME", "/tmp/evil/home"}};
    // TESSORA_HOME is set but empty, so ProgramHome comes out empty and ConfigHome derives from
    // HOME, e.g. "/home/other" plus "/.config".
    const std::map<std::string, std::string> homeOnly{{"HOME", "/home/other"}, {"TESSORA_HOME", ""}};
    const struct {
        bool privileged;
        const std::map<std::string, std::string>& environment;
        TUserPath which;
        const char* expected;
    } cases[] = {
        {false, planted, TUserPath::ProgramHome, "/tmp/evil"},
        {false, planted, TUserPath::ConfigHome, "/tmp/evil/config"},
        {false, planted, TUserPath::WinePrefix, "/tmp/evil/wine"},
        {false, planted, TUserPath::Home, "/tmp/evil/home"},
        {false, homeOnly, TUserPath::ProgramHome, ""}, // empty counts as unset
        {false, homeOnly, TUserPath::ConfigHome, "/home/other/.config"},
        {false, homeOnly, TUserPath::WinePrefix, "/home/other/.wine"},
        {true, planted, TUserPath::ProgramHome, ""},
        {true, planted, TUserPath::ConfigHome, "/home/real/.config"},
        {true, planted, TUserPath::WinePrefix, "/home/real/.wine"},
        {true, planted, TUserPath::Home, "/home/real"},
    };
    for (const auto& c : cases) {
        // On failure the message prints the privilege flag and the path kind as a number.
        EXPECT_EQ(userPath(c.which, sources(c.privileged, c.environment)), c.expected)
            << c.privileged << " " << static_cast<int>(c.which);
    }
}

TEST(UserPaths, ThisTestIsNoPrivilegedProcess) {
    // Runs against the real process, so it holds only when the test runs unprivileged with a
    // password-database entry.
    EXPECT_FALSE(privilegedExec());
    EXPECT_FALSE(TUserPathSources::process().passwdHome().empty());
}
