// The environment's calls that need no open file: paths resolved the way the database registry
// keys its open files, the temporary folder, and a clock that a test can run by hand.
#include "CRVEnv/CRVOSFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "crvenv-XXXXXX").string();
        FPath = ::mkdtemp(pattern.data());
        FPath = fs::canonical(FPath).string();
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

TEST(CRVOSFileEnv, CanonicalPathResolvesLinksDotsAndAMissingLastPart) {
    ScratchFolder dir;
    fs::create_directory(dir.Path() + "/real");
    std::ofstream(dir.Path() + "/real/a.crv") << "x";
    fs::create_directory_symlink(dir.Path() + "/real", dir.Path() + "/link");
    auto env = CRVCreatePosixFile();

    struct TCase {
        std::string Given;
        int Err;
        std::string Expected;
    };
    const TCase cases[] = {
        {dir.Path() + "/link/a.crv", 0, dir.Path() + "/real/a.crv"},
        {dir.Path() + "/real/../link/./a.crv", 0, dir.Path() + "/real/a.crv"},
        {dir.Path() + "/link/new.crv", 0, dir.Path() + "/real/new.crv"}, // not there yet
        {dir.Path() + "/gone/new.crv", ENOENT, ""},                      // nor its folder
        {"", ENOENT, ""},
    };
    for (const TCase& c : cases) {
        std::string got;
        EXPECT_EQ(env->CanonicalPath(c.Given, got), c.Err) << c.Given;
        if (c.Err == 0) {
            EXPECT_EQ(got, c.Expected) << c.Given;
        }
    }
}

TEST(CRVOSFileEnv, TemporaryFolderFollowsTmpdirAndMustExist) {
    ScratchFolder dir;
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    auto env = CRVCreatePosixFile();
    std::string folder;
    ::setenv("TMPDIR", dir.Path().c_str(), 1);
    EXPECT_EQ(env->TemporaryFolder(folder), 0);
    EXPECT_EQ(folder, dir.Path());
    ::setenv("TMPDIR", (dir.Path() + "/none").c_str(), 1);
    EXPECT_EQ(env->TemporaryFolder(folder), ENOENT);
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST(CRVOSFileEnv, TheFaultTwinsClockMovesOnlyWhenSomeoneSleeps) {
    auto plan = std::make_shared<TCRVFaultPlan>();
    plan->FakeClock = true;
    plan->ClockMS = 5000;
    auto env = CRVFaultyFileFactory(plan)();
    EXPECT_EQ(env->NowMS(), 5000);
    env->SleepMS(3600 * 1000); // an hour, at once
    env->SleepMS(-4);
    EXPECT_EQ(env->NowMS(), 5000 + 3600 * 1000);
    EXPECT_EQ(plan->Sleeps.load(), 2);
    EXPECT_EQ(plan->SleptMS.load(), 3600 * 1000);

    // The real clock never goes back and a pause is at least as long as asked.
    auto real = CRVCreatePosixFile();
    const std::int64_t before = real->NowMS();
    real->SleepMS(15);
    EXPECT_GE(real->NowMS() - before, 15);
}

} // namespace
