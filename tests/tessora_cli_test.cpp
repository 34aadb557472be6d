// The tessora executable run as a user runs it from a terminal or a script: no display, its own
// program folder ($TESSORA_HOME) and settings folder ($XDG_CONFIG_HOME), stdin not a terminal.
#include "tests/support/CrvToolRun.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct TessoraRun {
    int exitCode = -1;
    std::string out, err;
};

// Waits until state holds, looking every 20 ms; false when it still does not after limit (a
// bound for a machine that has stopped, not a time the test relies on).
bool waitFor(const std::function<bool()>& state, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!state()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A tessora process started in the background.
class TBackgroundRun {
public:
    explicit TBackgroundRun(const std::string& command) {
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        if (::posix_spawn(&FPid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            FPid = -1;
    }
    ~TBackgroundRun() {
        if (FPid > 0 && !FEnded) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    TBackgroundRun(const TBackgroundRun&) = delete;
    TBackgroundRun& operator=(const TBackgroundRun&) = delete;

    pid_t pid() const { return FPid; }
    bool ended() {
        if (!FEnded && FPid > 0 && ::waitpid(FPid, &FStatus, WNOHANG) == FPid)
            FEnded = true;
        return FEnded;
    }
    // The exit status once ended, -1 for a process ended by a signal.
    int exitCode() const { return FEnded && WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1; }
    // Whether the process has the file open now.
    bool holdsOpen(const fs::path& file) const {
        std::error_code ec;
        const fs::path wanted = fs::canonical(file, ec);
        for (fs::directory_iterator it("/proc/" + std::to_string(FPid) + "/fd", ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code linkError;
            if (fs::read_symlink(it->path(), linkError) == wanted && !linkError)
                return true;
        }
        return false;
    }

private:
    pid_t FPid = -1;
    int FStatus = 0;
    bool FEnded = false;
};

struct TessoraCli : ::testing::Test {
    fs::path root =
        fs::temp_directory_path() / ("tessora_cli_" + std::to_string(::getpid()) + "_" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path home = root / "home";
    fs::path config = root / "config";

    void SetUp() override {
        fs::remove_all(root);
        fs::create_directories(home);
        fs::create_directories(config);
        fs::copy_file(TEMPLATE_PATH, home / "tessora1.crv");
        fs::copy_file(TEMPLATE_PATH, home / "tessora.crv");
    }
    void TearDown() override { fs::remove_all(root); }

    // The command line of a run. environment: further NAME=value words for env (a display, a Qt
    // platform).
    std::string commandLine(const std::vector<std::string>& args, const std::string& environment) const {
        std::string cmd =
            "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM TESSORA_HOME=" + ShellQuote(home.string()) +
            " XDG_CONFIG_HOME=" + ShellQuote(config.string()) + " LC_ALL=C " + environment + " " +
            ShellQuote(TESSORA_PATH);
        for (const auto& a : args)
            cmd += " " + ShellQuote(a);
        return cmd;
    }

    TessoraRun run(const std::vector<std::string>& args, const std::string& environment = {}) {
        const std::string cmd =
            commandLine(args, environment) + " </dev/null 2>" + ShellQuote((root / "stderr").string());
        TessoraRun r;
        FILE* p = ::popen(cmd.c_str(), "r");
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
            r.out.append(buf, n);
        const int status = ::pclose(p);
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = ReadText(root / "stderr");
        return r;
    }

    std::string log() { return ReadText(home / "tessora.log"); }

    // The settings: one drive, the tree, no update check, and a Wine prefix that does not exist
    // (no registry to record, whoever runs the program and whatever its home holds).
    void useTree() {
        fs::create_directories(tree / "sub");
        fs::create_directories(config / "Quillon Development");
        std::ofstream(config / "Quillon Development" / "Tessora.conf")
            << "[Options]\nautocheck=0\nwineprefix=" << (root / "noprefix").string()
            << "/\nDrives\\count=1\nDrives\\0=" << tree.string() << "/\n";
        put("a", "alpha");
        put("sub/b", "beta");
    }
    // Starts a run in the background (the process is tessora itself), its output in the files
    // "stdout" and "stderr".
    std::unique_ptr<TBackgroundRun> start(const std::vector<std::string>& args,
                                          const std::string& environment = {}) {
        return std::make_unique<TBackgroundRun>("exec " + commandLine(args, environment) + " </dev/null >" +
                                                ShellQuote((root / "stdout").string()) + " 2>" +
                                                ShellQuote((root / "stderr").string()));
    }

    void put(const std::string& name, const std::string& text) {
        std::ofstream(tree / name, std::ios::binary) << text;
    }

    fs::path tree = root / "tree";
};

} // namespace

TEST_F(TessoraCli, StartsWithoutADisplayShowsTheStatusAndLogsTheRun) {
    const TessoraRun r = run({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Please create a new snapshot."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tessora /snap"), std::string::npos);
    const std::string text = log();
    EXPECT_EQ(text.rfind("[", 0), 0u);
    EXPECT_NE(text.find("] Startup: Tessora BUILD "), std::string::npos);
    EXPECT_NE(text.find("] Schema Check: Version match.\r\n"), std::string::npos);
    EXPECT_NE(text.find("] End Session: Shutting down Tessora.\r\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(config / "Quillon Development" / "Tessora.conf"));
    EXPECT_EQ(run({"--other", "args"}).exitCode, 0); // other arguments are ignored
}

TEST_F(TessoraCli, AMissingDatabaseEndsWithDatabaseErrorAndNoLog) {
    fs::remove(home / "tessora.crv");
    const TessoraRun r = run({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Database Error: The database is either corrupt or missing!"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(home / "tessora.log"));
}

TEST_F(TessoraCli, AnOutOfDateSchemaIsNeverResetWithoutAPerson) {
    const fs::path ops = root / "old-schema.jsonl";
    std::ofstream(ops)
        << R"({"op":"update","table":"schema","index":"index","key":[3],"values":{"major":2,"minor":0}})"
        << "\n";
    ASSERT_EQ(RunCrvTool(
                  {"apply", (home / "tessora.crv").string(), "--password", TESSORA_DB_PASSWORD, ops.string()})
                  .ExitCode,
              0);
    const std::string before = ReadText(home / "tessora.crv");
    const TessoraRun r = run({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Database Version: The database version at "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("answered No"), std::string::npos);
    EXPECT_EQ(ReadText(home / "tessora.crv"), before);
    EXPECT_FALSE(fs::exists(home / "tessora.log"));
}

TEST_F(TessoraCli, HelpAndVersion) {
    const TessoraRun help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: tessora", 0), 0u);
    const TessoraRun version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("tessora 0.1.0.", 0), 0u) << version.out;
    EXPECT_FALSE(fs::exists(home / "tessora.log"));
}

TEST_F(TessoraCli, UnattendedSnapshotAndVerificationWithTheirExitStatuses) {
    useTree();
    const TessoraRun early = run({"/verify"});
    EXPECT_EQ(early.exitCode, 16) << early.err;
    EXPECT_NE(early.err.find("no usable snapshot"), std::string::npos);

    const TessoraRun snap = run({"/snap"});
    EXPECT_EQ(snap.exitCode, 0) << snap.err;
    EXPECT_NE(log().find("] New Snapshot: Create completed in "), std::string::npos);

    const TessoraRun clean = run({"/verify"});
    EXPECT_EQ(clean.exitCode, 0) << clean.err;
    EXPECT_EQ(clean.out,
              "Files: 0 new, 0 changed, 0 missing since the snapshot\nRegistry: 0 changes\nReport: " +
                  (home / "report" / "index.html").string() + "\n");
    EXPECT_NE(ReadText(home / "report" / "files.html").find("No changes detected."), std::string::npos);

    put("new", "n");
    const TessoraRun added = run({"/verify"});
    EXPECT_EQ(added.exitCode, 1);
    put("a", "alpha, longer");
    const TessoraRun changed = run({"/verify"});
    EXPECT_EQ(changed.exitCode, 1 | 2);
    fs::remove(tree / "sub" / "b");
    const TessoraRun missing = run({"/verify"});
    EXPECT_EQ(missing.exitCode, 1 | 2 | 4) << missing.out;
    EXPECT_NE(missing.out.find("1 new, 1 changed, 1 missing"), std::string::npos) << missing.out;
    EXPECT_NE(log().find("] Verify Snapshot: Verify completed in "), std::string::npos);
}

TEST_F(TessoraCli, UnusableDatabaseAndUnwritableReport) {
    useTree();
    ASSERT_EQ(run({"/snap"}).exitCode, 0);
    fs::remove_all(home / "report");
    std::ofstream(home / "report") << "a file where the report folder should be";
    const TessoraRun blocked = run({"/verify"});
    EXPECT_EQ(blocked.exitCode, 18) << blocked.err;
    EXPECT_NE(blocked.err.find("The report could not be written."), std::string::npos);

    std::ofstream(home / "tessora.crv", std::ios::trunc) << "not a database";
    EXPECT_EQ(run({"/snap"}).exitCode, 17);
    EXPECT_EQ(run({"/verify"}).exitCode, 17);
}

TEST_F(TessoraCli, ASecondProcessIsToldTheDatabaseIsInUse) {
    useTree();
    ASSERT_EQ(run({"/snap"}).exitCode, 0);
    const std::string before = ReadText(home / "tessora.crv");
    // Another process holds the database for as long as its stdin stays open.
    const std::string hold =
        "exec " + ShellQuote(HOLDER_PATH) + " " + ShellQuote((home / "tessora.crv").string());
    FILE* holder = ::popen(hold.c_str(), "w");
    ASSERT_NE(holder, nullptr);
    if (!waitFor([&] { return fs::exists(home / "held"); })) {
        ::pclose(holder);
        FAIL() << "the holder never opened the database";
    }
    const TessoraRun snap = run({"/snap"});
    const TessoraRun verify = run({"/verify"});
    ::pclose(holder);
    EXPECT_EQ(snap.exitCode, 19) << snap.err;
    EXPECT_NE(snap.err.find("in use by another Tessora process"), std::string::npos) << snap.err;
    EXPECT_EQ(verify.exitCode, 19) << verify.err;
    EXPECT_EQ(ReadText(home / "tessora.crv"), before);
}

TEST_F(TessoraCli, SigtermStopsASnapshot) {
    useTree();
    {
        std::ofstream big(tree / "big", std::ios::binary); // sparse: hashing it takes seconds
        big.seekp((8LL << 30) - 1);
        big.put('x');
    }
    const auto snap = start({"/snap"});
    ASSERT_GT(snap->pid(), 0);
    // Signalled once the file stage has begun: a stop during the emptying step before it would
    // be cleared by the operation's start.
    const auto progress = [&] { return ReadText(root / "stderr"); };
    ASSERT_TRUE(waitFor(
        [&] { return progress().find("Collecting file data") != std::string::npos || snap->ended(); }));
    ASSERT_FALSE(snap->ended()) << progress();
    ::kill(snap->pid(), SIGTERM);
    ASSERT_TRUE(waitFor([&] { return snap->ended(); }));
    EXPECT_EQ(snap->exitCode(), 1);
    EXPECT_NE(progress().find("Operation aborted"), std::string::npos) << progress();
    EXPECT_NE(log().find("] New Snapshot: Snapshot creation aborted."), std::string::npos) << log();
    EXPECT_EQ(log().find("] New Snapshot: Create completed"), std::string::npos) << log();
}

TEST_F(TessoraCli, ADisplayThatDoesNotAnswerMeansTheTerminal) {
    for (const std::string environment :
         {"DISPLAY=:97", "WAYLAND_DISPLAY=no-such-socket", "QT_QPA_PLATFORM=xcb DISPLAY=:97"}) {
        const TessoraRun r = run({}, environment);
        EXPECT_EQ(r.exitCode, 0) << environment << r.err;
        EXPECT_NE(r.out.find("Please create a new snapshot."), std::string::npos) << environment;
    }
}

TEST_F(TessoraCli, WithAWindowTheProgramStaysUntilTheWindowCloses) {
    // The window waits for its user instead of printing the status; SIGTERM closes it as its
    // close box does. Signalled once the window's start-up holds the database (SIGTERM is read
    // on the event loop from then on); a start-up that never reaches the event loop never ends.
    // No update check: its answer would come as a message box of its own.
    fs::create_directories(config / "Quillon Development");
    std::ofstream(config / "Quillon Development" / "Tessora.conf") << "[Options]\nautocheck=0\n";
    const auto window = start({}, "QT_QPA_PLATFORM=offscreen");
    ASSERT_GT(window->pid(), 0);
    ASSERT_TRUE(waitFor([&] { return window->holdsOpen(home / "tessora.crv") || window->ended(); }));
    ASSERT_FALSE(window->ended()) << ReadText(root / "stderr");
    ::kill(window->pid(), SIGTERM);
    ASSERT_TRUE(waitFor([&] { return window->ended(); })) << "the window did not close";
    EXPECT_EQ(window->exitCode(), 0) << ReadText(root / "stderr");
    EXPECT_EQ(ReadText(root / "stdout"), "");
    const std::string text = log();
    EXPECT_NE(text.find("] Startup: Checking for Commandline Arguments.\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] End Session: Shutting down Tessora.\r\n"), std::string::npos) << text;
}

TEST_F(TessoraCli, ANameWithALineBreakCannotForgeALogLine) {
    // The program's folder, and so the database path the start-up logs, ends in a name holding
    // CR LF and the text of a line.
    const fs::path forged = root / "x\r\n[2026-01-01 00:00:00] New Snapshot: Create completed";
    fs::create_directories(forged);
    fs::copy_file(home / "tessora1.crv", forged / "tessora1.crv");
    fs::copy_file(home / "tessora.crv", forged / "tessora.crv");
    home = forged;
    EXPECT_EQ(run({"/verify"}).exitCode, 16);
    const std::string text = log();
    EXPECT_NE(text.find(R"(x\r\n[2026-01-01 00:00:00] New Snapshot: Create completed/tessora.crv)"),
              std::string::npos)
        << text;
    // Every line is one of the run's own: it starts with today's stamp, never the forged one.
    std::size_t lines = 0;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
        EXPECT_EQ(text.compare(at, 1, "["), 0) << text.substr(at, end - at);
        EXPECT_NE(text.compare(at, 21, "[2026-01-01 00:00:00]"), 0) << text.substr(at, end - at);
    }
    EXPECT_GT(lines, 3u);
}

TEST_F(TessoraCli, SnapWithAWindowTakesTheSnapshotUnattendedAndEndsWithoutAnUpdateCheck) {
    // One small folder to snapshot, and the update check switched on: the scheduled run skips it.
    const fs::path data = root / "data";
    fs::create_directories(data);
    std::ofstream(data / "a.txt") << "alpha";
    fs::create_directories(config / "Quillon Development");
    std::ofstream(config / "Quillon Development" / "Tessora.conf")
        << "[Options]\nautocheck=1\nDrives\\count=1\nDrives\\0=" << data.string() << "/\n";
    const TessoraRun r = run({"/snap"}, "QT_QPA_PLATFORM=offscreen");
    EXPECT_EQ(r.exitCode, 0) << r.err; // the snapshot's status, as without a window
    EXPECT_EQ(r.out, "");              // the window's way: no status text on the terminal
    const std::string text = log();
    EXPECT_NE(text.find("] Startup: Checking for Commandline Arguments.\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Auto Checking for Updates."), std::string::npos);
    EXPECT_NE(text.find("] End Session: Shutting down Tessora.\r\n"), std::string::npos);
    // The snapshot completed: its time is stamped and the file recorded.
    const auto info =
        RunCrvTool({"dump", (home / "tessora.crv").string(), "--password", TESSORA_DB_PASSWORD, "info"});
    EXPECT_EQ(info.ExitCode, 0);
    EXPECT_EQ(info.Out.find("\"created\":null"), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find("\"created\":\""), std::string::npos) << info.Out;
    const auto files =
        RunCrvTool({"dump", (home / "tessora.crv").string(), "--password", TESSORA_DB_PASSWORD, "files"});
    EXPECT_NE(files.Out.find("fnhash"), std::string::npos) << files.Out;
}

TEST_F(TessoraCli, AReadOnlyDatabaseFailsWithAPlainMessageAndKeepsTheLog) {
    useTree();
    fs::permissions(home / "tessora.crv",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = ReadText(home / "tessora.crv");
    const TessoraRun snap = run({"/snap"});
    EXPECT_EQ(snap.exitCode, 1) << snap.err;
    EXPECT_EQ(snap.err.find("in use by another"), std::string::npos) << snap.err; // no other process here
    EXPECT_NE(snap.err.find("The database file is read-only."), std::string::npos) << snap.err;
    EXPECT_NE(log().find("] Error: "), std::string::npos) << log();
    EXPECT_NE(log().find("] End Session: Shutting down Tessora."), std::string::npos);
    EXPECT_EQ(ReadText(home / "tessora.crv"), before);
}

TEST_F(TessoraCli, VerifyNeverWaitsOnAWindowWhenADisplayExists) {
    useTree();
    // timeout ends a run that waits on a window (status 124).
    for (const std::string display : {"QT_QPA_PLATFORM=offscreen", "QT_QPA_PLATFORM=minimal"}) {
        const TessoraRun early = run({"/verify"}, display + " timeout 60");
        EXPECT_EQ(early.exitCode, 16) << display << early.err;
    }
    ASSERT_EQ(run({"/snap"}).exitCode, 0);
    put("new", "n");
    const TessoraRun r = run({"/verify"}, "QT_QPA_PLATFORM=offscreen timeout 60");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("Files: 1 new, 0 changed, 0 missing"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(home / "report" / "index.html"));
}

namespace {

// The runs an attacker prepares: links planted where the program writes, names built to break a
// page, a copy given file capabilities. These also run under the sanitizers.
struct TessoraHostile : TessoraCli {
    fs::path outside = root / "outside"; // where the planted links point

    static mode_t modeOf(const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    static std::size_t entries(const fs::path& p) {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(p), fs::directory_iterator()));
    }
};

} // namespace

TEST_F(TessoraHostile, PlantedLinksAreRefusedAndTheirTargetsKeptByteForByte) {
    useTree();
    ASSERT_EQ(run({"/snap"}).exitCode, 0);
    const std::string database = ReadText(home / "tessora.crv");
    const struct {
        const char* what;
        fs::path at;          // where the link is planted
        const char* pointsTo; // inside outside/
        int status;           // the run's exit status
        const char* says;     // on stderr
    } cases[] = {
        {"the report folder", home / "report", "", 18, "report is a symbolic link; nothing was written"},
        {"index.html", home / "report" / "index.html", "victim", 18, "index.html is a symbolic link"},
        {"a dangling files.html", home / "report" / "files.html", "not-yet", 18,
         "files.html is a symbolic link"},
        {"the log", home / "tessora.log", "victim", 0, "cannot write the log file"},
        {"the database", home / "tessora.crv", "victim", 17, "The database is either corrupt or missing!"},
    };
    for (const auto& c : cases) {
        fs::remove_all(home / "report");
        fs::remove(home / "tessora.log");
        fs::remove(home / "tessora.crv");
        std::ofstream(home / "tessora.crv", std::ios::binary) << database;
        fs::remove_all(outside);
        fs::create_directories(outside);
        // The victim is a database too: had it been opened, a verification would stamp it.
        std::ofstream(outside / "victim", std::ios::binary) << database;
        ::chmod((outside / "victim").c_str(), 0600);
        if (c.at.parent_path() == home / "report")
            fs::create_directories(home / "report");
        fs::remove(c.at);
        fs::create_symlink(outside / c.pointsTo, c.at);

        const TessoraRun r = run({"/verify"});
        EXPECT_EQ(r.exitCode, c.status) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << "\n" << r.err;
        if (c.status == 18) {
            EXPECT_NE(r.err.find("Verify System: The report could not be written."), std::string::npos)
                << r.err;
        }
        EXPECT_TRUE(ReadText(outside / "victim") == database) << c.what;
        EXPECT_EQ(modeOf(outside / "victim"), 0600u) << c.what;
        EXPECT_EQ(entries(outside), 1u) << c.what; // nothing created there
        EXPECT_TRUE(fs::is_symlink(c.at)) << c.what;
        EXPECT_EQ(fs::read_symlink(c.at), outside / c.pointsTo) << c.what;
    }
}

TEST_F(TessoraHostile, WhatTheProgramWritesOnlyItsOwnerReadsWhateverTheUmask) {
    useTree();
    const mode_t before = ::umask(0);
    const int snap = run({"/snap"}).exitCode;
    const TessoraRun verify = run({"/verify"});
    ::umask(before);
    ASSERT_EQ(snap, 0);
    ASSERT_EQ(verify.exitCode, 0) << verify.err;
    EXPECT_EQ(modeOf(home / "tessora.log"), 0600u);
    EXPECT_EQ(modeOf(home / "report"), 0700u);
    for (const char* name :
         {"index.html", "files.html", "registry.html", "logo.png", "document.png", "visitquillon.png"})
        EXPECT_EQ(modeOf(home / "report" / name), 0600u) << name;
    EXPECT_EQ(entries(home / "report"), 6u); // no temporary file left
}

TEST_F(TessoraHostile, LineBreaksInANameStayInsideTheirLineOfTheReport) {
    useTree();
    ASSERT_EQ(run({"/snap"}).exitCode, 0);
    put("x\r\n<h1>planted<\\h1>\nline", "new");
    const TessoraRun r = run({"/verify"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string page = ReadText(home / "report" / "files.html");
    EXPECT_NE(page.find("x&#13;&#10;&lt;h1&gt;planted&lt;\\h1&gt;&#10;line"), std::string::npos) << page;
    EXPECT_EQ(page.find("\n<h1>planted"), std::string::npos);
    EXPECT_EQ(page.find("\nline"), std::string::npos);
}

namespace {

// Runs the rest of a command line as the user nobody, when this process may (root, with setpriv).
const char* const kAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";

} // namespace

TEST_F(TessoraCli, AReadOnlyBaselineIsVerifiedWithoutItsStamp) {
    useTree();
    ASSERT_EQ(run({"/snap"}).exitCode, 0);
    put("new", "n");
    // chmod 444 (as root here: the engine honours the modes), then a root-owned 0644 file for a
    // normal user.
    const auto rw = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(home / "tessora.crv", rw);
    const std::string before = ReadText(home / "tessora.crv");
    auto expectVerifiedUnstamped = [&](const TessoraRun& r, const std::string& who) {
        EXPECT_EQ(r.exitCode, 1) << who << r.err; // the change bits, a new file
        EXPECT_EQ(r.err.find("in use by another"), std::string::npos) << who << r.err;
        EXPECT_NE(r.out.find("Files: 1 new, 0 changed, 0 missing"), std::string::npos) << who << r.out;
        EXPECT_NE(r.out.find("Not stamped: the database file is read-only"), std::string::npos)
            << who << r.out;
        EXPECT_NE(log().find("] Verify Snapshot: The database file \"" + (home / "tessora.crv").string() +
                             "\" is read-only: the time of this verification was not stamped."),
                  std::string::npos)
            << who << log();
        EXPECT_NE(ReadText(home / "report" / "files.html").find("/new"), std::string::npos) << who;
        EXPECT_EQ(ReadText(home / "tessora.crv"), before) << who << ": the stamp stays as it was";
    };
    expectVerifiedUnstamped(run({"/verify"}), "chmod 444");

    if (::geteuid() != 0)
        GTEST_SKIP() << "running as a normal user needs root to switch to nobody";
    if (std::system("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "setpriv (util-linux) is not installed";
    fs::permissions(home / "tessora.crv", rw | fs::perms::owner_write); // root's 0644
    fs::remove_all(home / "report");
    fs::remove(home / "tessora.log");
    const std::string reach = std::string(kAsNobody) + " test -x " + ShellQuote(TESSORA_PATH) + " -a -r " +
                              ShellQuote(TEMPLATE_PATH);
    if (std::system(reach.c_str()) != 0)
        GTEST_SKIP() << "nobody cannot reach the built program";
    // nobody may write the program folder (log, report) and settings, not the database.
    for (const fs::path& p : {root, home, config, config / "Quillon Development"}) {
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
    }
    ASSERT_EQ(::chown((config / "Quillon Development" / "Tessora.conf").c_str(), 65534, 65534), 0);
    const TessoraRun verify = run({"/verify"}, kAsNobody);
    expectVerifiedUnstamped(verify, "nobody");
    const TessoraRun snap = run({"/snap"}, kAsNobody);
    EXPECT_EQ(snap.exitCode, 1) << snap.err; // not 19: no other process holds it
    EXPECT_EQ(snap.err.find("in use by another"), std::string::npos) << snap.err;
    EXPECT_NE(snap.err.find("The database file is read-only."), std::string::npos) << snap.err;
    EXPECT_EQ(ReadText(home / "tessora.crv"), before);
}

TEST_F(TessoraCli, FaultySettingsStopBothCommandsAndNameTheSetting) {
    useTree();
    struct Case {
        const char* name;
        std::string drives;  // the Drives lines of the settings file
        std::string setting; // the setting the fault names
    };
    const std::vector<Case> cases = {
        {"count past the items", "Drives\\count=2\nDrives\\0=" + tree.string() + "/\n", "Options/Drives/1"},
        {"no item at all", "Drives\\count=1\n", "Options/Drives/0"},
        {"an empty item", "Drives\\count=1\nDrives\\0=\n", "Options/Drives/0"},
        {"a drive that does not exist", "Drives\\count=1\nDrives\\0=" + (root / "gone").string() + "/\n",
         "Options/Drives/0"},
    };
    for (const Case& c : cases) {
        std::ofstream(config / "Quillon Development" / "Tessora.conf", std::ios::trunc)
            << "[Options]\nautocheck=0\n"
            << c.drives;
        fs::remove(home / "tessora.log");
        const std::string before = ReadText(home / "tessora.crv");
        for (const auto& [command, status] : {std::pair{"/snap", 1}, std::pair{"/verify", 20}}) {
            const TessoraRun r = run({command});
            EXPECT_EQ(r.exitCode, status) << c.name << " " << command << r.err;
            EXPECT_NE(r.err.find("Settings: " + c.setting), std::string::npos)
                << c.name << " " << command << r.err;
            EXPECT_NE(log().find("] Settings: " + c.setting), std::string::npos) << c.name << " " << command;
            EXPECT_EQ(log().find("New Snapshot:"), std::string::npos) << c.name << ": nothing was walked";
        }
        EXPECT_EQ(ReadText(home / "tessora.crv"), before) << c.name;
    }
    // With a window the scheduled snapshot refuses them in the same way.
    std::ofstream(config / "Quillon Development" / "Tessora.conf", std::ios::trunc)
        << "[Options]\nautocheck=0\nDrives\\count=1\n";
    const TessoraRun windowed = run({"/snap"}, "QT_QPA_PLATFORM=offscreen timeout 60");
    EXPECT_EQ(windowed.exitCode, 1) << windowed.err;
    EXPECT_NE(windowed.err.find("Settings: Options/Drives/0"), std::string::npos) << windowed.err;
}

namespace {

// The capability sets of each thread of a running process, from /proc (hexadecimal masks).
struct TThreadCaps {
    std::string name;
    unsigned long long effective = 0, permitted = 0;
    bool main = false;
};

std::vector<TThreadCaps> threadCaps(pid_t pid) {
    std::vector<TThreadCaps> threads;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        TThreadCaps t;
        t.main = task.path().filename() == std::to_string(pid);
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Name:", 0) == 0)
                t.name = line.substr(6);
            else if (line.rfind("CapEff:", 0) == 0)
                t.effective = std::stoull(line.substr(7), nullptr, 16);
            else if (line.rfind("CapPrm:", 0) == 0)
                t.permitted = std::stoull(line.substr(7), nullptr, 16);
        }
        if (!t.name.empty())
            threads.push_back(t);
    }
    return threads;
}

} // namespace

TEST_F(TessoraHostile, ACopyWithFileCapabilitiesRunByNobodyReadsWithTheReadPrivilegeOnly) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a copy file capabilities and running it as nobody needs root";
    if (std::system("command -v setcap >/dev/null 2>&1 && command -v setpriv >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "setcap (libcap2-bin) or setpriv (util-linux) is not installed";
    constexpr unsigned long long kReadSearch = 1ULL << 2; // CAP_DAC_READ_SEARCH
    // The copy's folder is nobody's own: the program folder, the log and the report go there.
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::copy_file(TESSORA_PATH, bin / "tessora");
    fs::copy_file(TEMPLATE_PATH, bin / "tessora1.crv");
    fs::copy_file(TEMPLATE_PATH, bin / "tessora.crv");
    for (const fs::path& p : {bin, bin / "tessora1.crv", bin / "tessora.crv"})
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    const std::string setcap = "setcap cap_dac_read_search,cap_dac_override+p " +
                               ShellQuote((bin / "tessora").string()) + " 2>/dev/null";
    if (std::system(setcap.c_str()) != 0)
        GTEST_SKIP() << "setcap failed here (a file system without extended attributes?)";
    // What the environment offers, all of which must be ignored: another program folder with its
    // own database, settings naming a database and drives, a home and a Wine prefix.
    const fs::path trap = root / "trap";
    fs::create_directories(trap / "config" / "Quillon Development");
    fs::copy_file(TEMPLATE_PATH, trap / "tessora.crv");
    std::ofstream(trap / "config" / "Quillon Development" / "Tessora.conf")
        << "[General]\ndbpath=" << (trap / "tessora.crv").string() << "\n[Options]\nautocheck=0\n";
    fs::permissions(trap, fs::perms::all); // nobody could write there too
    const std::string settingsBefore = ReadText(trap / "config" / "Quillon Development" / "Tessora.conf");

    const std::string progress = (root / "progress").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string programHome = "TESSORA_HOME=" + trap.string(),
                          xdg = "XDG_CONFIG_HOME=" + (trap / "config").string(),
                          userHome = "HOME=" + trap.string(), wine = "WINEPREFIX=" + trap.string(),
                          program = (bin / "tessora").string();
        std::freopen(progress.c_str(), "w", stderr);
        std::freopen("/dev/null", "r", stdin);
        std::freopen("/dev/null", "w", stdout);
        ::execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "-u",
                 "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", programHome.c_str(),
                 xdg.c_str(), userHome.c_str(), wine.c_str(), "LC_ALL=C",
                 // a sanitizers' build: the leak check cannot stop the threads of a process that
                 // gained privileges (it is not dumpable)
                 "ASAN_OPTIONS=detect_leaks=0", program.c_str(), "/snap", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // With no settings of its own (nobody's home does not exist) the snapshot walks "/": watch
    // the threads until one reads with the privilege, then stop the run.
    bool reading = false;
    for (int i = 0; i < 3000 && !reading; ++i) {
        const std::vector<TThreadCaps> threads = threadCaps(pid);
        // A second thread means main() has narrowed the sets (before that, the copy holds what
        // setcap gave it, as any such program does until its first line runs).
        for (const TThreadCaps& t : threads.size() > 1 ? threads : std::vector<TThreadCaps>{}) {
            EXPECT_EQ(t.permitted & ~kReadSearch, 0u) << t.name << " may raise more than the read privilege";
            EXPECT_EQ(t.effective & ~kReadSearch, 0u) << t.name;
            if (t.main) {
                EXPECT_EQ(t.effective, 0u) << "the main thread writes and never reads with the privilege";
            }
            reading = reading || t.effective == kReadSearch;
        }
        if (!reading)
            ::usleep(10000);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(reading) << "no thread read with cap_dac_read_search\n" << ReadText(progress);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << ReadText(progress); // stopped

    const std::string text = ReadText(bin / "tessora.log");
    EXPECT_NE(text.find("] Startup: Database location: " + (bin / "tessora.crv").string() + "\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("] Privileges: Reading with cap_dac_read_search\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] Privileges: Reading done; in effect now: none\r\n"), std::string::npos) << text;
    EXPECT_EQ(modeOf(bin / "tessora.log"), 0600u);
    // Nothing of the environment's folders was used or written.
    EXPECT_FALSE(fs::exists(trap / "tessora.log"));
    EXPECT_FALSE(fs::exists(trap / "report"));
    EXPECT_EQ(ReadText(trap / "config" / "Quillon Development" / "Tessora.conf"), settingsBefore);
    EXPECT_EQ(text.find(trap.string()), std::string::npos) << text;
}
