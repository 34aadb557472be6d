#include "scan/HashPipeline.h"

#include "tests/support/SnapshotTestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace snapshottest;
using namespace std::chrono_literals;

class TNoLog final : public TFactsLog {
public:
    void addlog(const std::string&, const std::string&) override {}
};

class TRecordingLog final : public TFactsLog {
public:
    void addlog(const std::string& section, const std::string& msg) override {
        lines.push_back(section + ": " + msg);
    }
    std::vector<std::string> lines;
};

// What the stage would see.
class TRecordingSink : public TFileStageSink {
public:
    void drivestarted(const std::string& drive) override { events.push_back("drive " + drive); }
    void walkdone(std::size_t n) override {
        events.push_back("walked " + std::to_string(n));
        count = n;
    }
    void object(const TStageObject& o) override {
        EXPECT_EQ(o.index, objects.size());
        EXPECT_EQ(o.count, count);
        objects.push_back({*o.entry, o.read, *o.facts});
        EXPECT_EQ(o.entry->path.rfind(*o.drive, 0), 0u) << o.entry->path;
        if (onobject)
            onobject(o);
    }

    struct TSeen {
        TWalkEntry entry;
        bool read;
        tfinfo facts;
    };
    std::vector<std::string> events;
    std::vector<TSeen> objects;
    std::size_t count = 0;
    std::function<void(const TStageObject&)> onobject;
};

// A pause switch as the operation control would hold one; Stop releases a pause.
class TGate {
public:
    TStageControl control() {
        TStageControl c;
        c.stopped = [this] { return stop_.load(); };
        c.waitifpaused = [this] {
            std::unique_lock lock(mutex_);
            if (!paused_ || stop_)
                return;
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !paused_ || stop_; });
            --held_;
        };
        return c;
    }
    void pause(bool on) {
        const std::lock_guard lock(mutex_);
        paused_ = on;
        changed_.notify_all();
    }
    void stop() {
        const std::lock_guard lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }
    // Waits until n threads are held by the closed gate at once.
    bool waitheld(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return held_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool paused_ = false;
    std::atomic<bool> stop_ = false;
    int held_ = 0;
};

class HashPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two drives; files of many sizes (so the workers finish out of order), nested folders,
        // a link, a FIFO and a file below a filtered folder.
        for (const char* folder : {"d1", "d1/x", "d1/x/y", "d1/temp", "d2", "d2/z"})
            ASSERT_EQ(::mkdir((dir_ / folder).c_str(), 0755), 0);
        for (int i = 0; i < 120; ++i) {
            const char* folders[] = {"d1/", "d1/x/", "d1/x/y/", "d2/", "d2/z/"};
            const std::size_t size = (i % 7 == 0) ? 70000 + i : static_cast<std::size_t>(i * 13);
            writefile(dir_ / (std::string(folders[i % 5]) + "f" + std::to_string(i)),
                      std::string(size, static_cast<char>('a' + i % 26)));
        }
        writefile(dir_ / "d1/temp/filtered", "f");
        ASSERT_EQ(::symlink("f0", (dir_ / "d1/link").c_str()), 0);
        ASSERT_EQ(::mkfifo((dir_ / "d2/fifo").c_str(), 0644), 0);
        drives_ = {dir_ / "d1", dir_ / "d2/"};
    }

    // The objects a one-thread stage would see: the walk, then each file read in turn.
    std::vector<TRecordingSink::TSeen> serial() {
        std::vector<TRecordingSink::TSeen> out;
        TFactsReader reader;
        TNoLog log;
        for (const std::string& drive : drives_) {
            walkdrive(normalizedrive(drive), [&](TWalkEntry&& e) {
                tfinfo facts;
                facts.filename = e.path;
                facts.fnhash = getfnhash(e.path);
                const bool read = e.isfile() && e.path.find("/temp/") == std::string::npos;
                if (read)
                    reader.getfileinfo(facts, log);
                out.push_back({std::move(e), read, facts});
                return true;
            });
        }
        return out;
    }

    TPipelineOptions options(unsigned workers) {
        TPipelineOptions o;
        o.workers = workers;
        o.window = 8;
        o.blocksize = 4096;
        o.wanted = [this](const std::string& path) {
            ++wantedcalls_;
            return path.find("/temp/") == std::string::npos;
        };
        return o;
    }

    TTempDir dir_;
    std::vector<std::string> drives_;
    std::atomic<int> wantedcalls_ = 0;
    TNoLog log_;
};

TEST_F(HashPipelineTest, EveryObjectReachesTheSinkInTheWalksOrderWithItsOwnFacts) {
    const std::vector<TRecordingSink::TSeen> expected = serial();
    ASSERT_EQ(expected.size(), 123u);
    for (unsigned workers : {1u, 4u}) {
        TRecordingSink sink;
        ASSERT_TRUE(runfilestage(drives_, sink, log_, TStageControl{}, options(workers)));
        ASSERT_EQ(sink.events.size(), 3u);
        EXPECT_EQ(sink.events[0], "drive " + dir_ / "d1/");
        EXPECT_EQ(sink.events[1], "drive " + dir_ / "d2/");
        EXPECT_EQ(sink.events[2], "walked 123");
        ASSERT_EQ(sink.objects.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto& got = sink.objects[i];
            const auto& want = expected[i];
            EXPECT_EQ(got.entry.path, want.entry.path) << i;
            EXPECT_EQ(got.entry.kind, want.entry.kind) << i;
            EXPECT_EQ(got.read, want.read) << got.entry.path;
            EXPECT_EQ(got.facts.fnhash, want.facts.fnhash) << got.entry.path;
            EXPECT_EQ(got.facts.hash, want.facts.hash) << got.entry.path;
            EXPECT_EQ(got.facts.filesize, want.facts.filesize) << got.entry.path;
            EXPECT_EQ(got.facts.fileage, want.facts.fileage) << got.entry.path;
        }
    }
}

TEST_F(HashPipelineTest, APauseHoldsTheWalkAndEveryWorker) {
    TGate gate;
    const TStageControl control = gate.control();
    TRecordingSink sink;
    gate.pause(true);
    bool done = false;
    std::thread stage([&] { done = runfilestage(drives_, sink, log_, control, options(3)).done; });
    // The stage's own thread and the three workers.
    EXPECT_TRUE(gate.waitheld(4));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(wantedcalls_.load(), 0);
    gate.pause(false);
    stage.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(sink.objects.size(), 123u);

    // Paused in the middle: nothing is read and nothing reaches the sink until Resume.
    TRecordingSink middle;
    std::atomic<int> atpause = -1;
    middle.onobject = [&](const TStageObject& o) {
        if (o.index == 40) {
            gate.pause(true);
            atpause = wantedcalls_.load();
        }
    };
    wantedcalls_ = 0;
    std::thread again([&] { done = runfilestage(drives_, middle, log_, control, options(3)).done; });
    EXPECT_TRUE(gate.waitheld(1)); // the stage's thread, before object 41
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(middle.objects.size(), 41u);
    const int whilepaused = wantedcalls_.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(wantedcalls_.load(), whilepaused);
    EXPECT_LE(whilepaused, atpause + 3); // at most the object each worker was inside
    gate.pause(false);
    again.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(middle.objects.size(), 123u);
}

TEST_F(HashPipelineTest, AStopEndsTheStageAtTheNextObject) {
    // In the processing: no object after the one that saw the stop.
    {
        TGate gate;
        TRecordingSink sink;
        sink.onobject = [&](const TStageObject& o) {
            if (o.index == 30)
                gate.stop();
        };
        EXPECT_FALSE(runfilestage(drives_, sink, log_, gate.control(), options(4)));
        EXPECT_EQ(sink.objects.size(), 31u);
    }
    // During the walk: the list so far is counted, nothing is processed, the second drive is not
    // walked.
    {
        TGate gate;
        TRecordingSink sink;
        TStageControl control = gate.control();
        std::atomic<int> asked = 0;
        control.stopped = [&] { return ++asked > 10; };
        EXPECT_FALSE(runfilestage(drives_, sink, log_, control, options(2)));
        EXPECT_TRUE(sink.objects.empty());
        ASSERT_EQ(sink.events.size(), 2u);
        EXPECT_EQ(sink.events[0], "drive " + dir_ / "d1/");
        EXPECT_LT(sink.count, 10u);
    }
    // Workers that see the stop before the stage's own thread does never leave it waiting.
    {
        TRecordingSink sink;
        TStageControl control;
        const std::thread::id stagethread = std::this_thread::get_id();
        control.stopped = [&] { return std::this_thread::get_id() != stagethread; };
        EXPECT_FALSE(runfilestage(drives_, sink, log_, control, options(2)));
        EXPECT_EQ(sink.count, 123u);
        EXPECT_TRUE(sink.objects.empty());
    }
    // While paused: Stop releases the pause and the stage ends.
    {
        TGate gate;
        TRecordingSink sink;
        gate.pause(true);
        bool done = true;
        const TStageControl control = gate.control();
        std::thread stage([&] { done = runfilestage(drives_, sink, log_, control, options(2)).done; });
        EXPECT_TRUE(gate.waitheld(3));
        gate.stop();
        stage.join();
        EXPECT_FALSE(done);
        EXPECT_TRUE(sink.objects.empty());
    }
}

TEST_F(HashPipelineTest, AnErrorInTheSinkEndsTheStageAndReachesTheCaller) {
    TRecordingSink sink;
    sink.onobject = [](const TStageObject& o) {
        if (o.index == 5)
            throw std::runtime_error("post failed");
    };
    EXPECT_THROW(runfilestage(drives_, sink, log_, TStageControl{}, options(3)), std::runtime_error);
    EXPECT_EQ(sink.objects.size(), 6u);
}

// A folder the walk listed is replaced after the walk, before its files are read: by a link to a
// folder outside the drive, by that outside folder itself, or its files by the outside files (the
// first file of a folder is checked against its status, the next against the listing). The
// outside files must never be read under the listed paths.
TEST(HashPipelineRace, AFolderOrFileReplacedAfterTheWalkIsNotRead) {
    enum class TSwap { FolderByLink, FolderByFolder, FilesByFiles };
    for (const TSwap swap : {TSwap::FolderByLink, TSwap::FolderByFolder, TSwap::FilesByFiles}) {
        TTempDir dir;
        for (const char* folder : {"drive", "drive/inner", "outside"})
            ASSERT_EQ(::mkdir((dir / folder).c_str(), 0755), 0);
        writefile(dir / "drive/first", "read before the swap");
        for (const char* name : {"e", "f"}) {
            writefile(dir / "drive/inner/" + name, "listed");
            writefile(dir / "outside/" + name, "secret outside the drive");
            ASSERT_EQ(::chmod((dir / "outside/" + name).c_str(), 0600), 0);
        }

        TRecordingLog log;
        TRecordingSink sink;
        TPipelineOptions options;
        options.workers = 2;
        options.window = 1; // nothing past the first object is read before the sink takes it
        options.walked = [&] {
            switch (swap) {
            case TSwap::FolderByLink:
                ASSERT_EQ(::rename((dir / "drive/inner").c_str(), (dir / "drive/inner.old").c_str()), 0);
                ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "drive/inner").c_str()), 0);
                break;
            case TSwap::FolderByFolder:
                ASSERT_EQ(::rename((dir / "drive/inner").c_str(), (dir / "drive/inner.old").c_str()), 0);
                ASSERT_EQ(::rename((dir / "outside").c_str(), (dir / "drive/inner").c_str()), 0);
                break;
            case TSwap::FilesByFiles:
                for (const char* name : {"e", "f"})
                    ASSERT_EQ(
                        ::rename((dir / "outside/" + name).c_str(), (dir / "drive/inner/" + name).c_str()),
                        0);
                break;
            }
        };
        const TFileStageResult result = runfilestage({dir / "drive"}, sink, log, TStageControl{}, options);
        EXPECT_TRUE(result.done);
        EXPECT_EQ(result.unreadable, 2u);
        ASSERT_EQ(sink.objects.size(), 3u);
        EXPECT_EQ(sink.objects[0].facts.filesize, 20);
        std::vector<std::string> expected;
        for (std::size_t i = 1; i < 3; ++i) {
            const auto& listed = sink.objects[i];
            EXPECT_EQ(listed.entry.path.rfind(dir / "drive/inner/", 0), 0u) << listed.entry.path;
            EXPECT_TRUE(listed.read);
            EXPECT_TRUE(listed.facts.hash.empty()) << listed.entry.path; // never recorded
            EXPECT_EQ(listed.facts.fnhash, getfnhash(listed.entry.path));
            expected.push_back("Not Read: " + listed.entry.path + ": changed while it was read");
        }
        EXPECT_EQ(log.lines, expected) << static_cast<int>(swap);
    }
}

// What the stage wanted but could not read is logged in the walk's order and counted; a filtered
// folder that cannot be read is neither.
TEST(HashPipelineUnreadable, FoldersAndFilesThatCannotBeReadAreLoggedAndCounted) {
    TTempDir dir;
    for (const char* folder : {"drive", "drive/locked", "drive/skip", "drive/skip/locked", "drive/z"})
        ASSERT_EQ(::mkdir((dir / folder).c_str(), 0755), 0);
    writefile(dir / "drive/z/secret", "s");
    writefile(dir / "drive/z/plain", "p");
    ASSERT_EQ(::chmod((dir / "drive/z/secret").c_str(), 0), 0);
    for (const char* folder : {"drive/locked", "drive/skip/locked"})
        ASSERT_EQ(::chmod((dir / folder).c_str(), 0), 0);

    TRecordingLog log;
    TRecordingSink sink;
    TPipelineOptions options;
    options.workers = 2;
    options.wanted = [](const std::string& path) { return path.find("/skip/") == std::string::npos; };
    TFileStageResult result;
    // On a thread without the capabilities that let root read everything (they are a thread's
    // own on Linux, and the workers it starts inherit them).
    std::thread stage([&] {
        if (!dropreadcapabilities())
            return;
        result = runfilestage({dir / "drive"}, sink, log, TStageControl{}, options);
    });
    stage.join();
    ASSERT_TRUE(result.done);
    EXPECT_EQ(result.unreadable, 2u);
    EXPECT_EQ(sink.count, 2u); // the two files; folders are no objects
    // (Their order among each other is the file system's listing order.)
    std::vector<std::string> got = log.lines;
    std::sort(got.begin(), got.end());
    const std::vector<std::string> expected = {
        "Not Read: " + dir / "drive/locked" + ": could not be listed: Permission denied",
        "Not Read: " + dir / "drive/z/secret" + ": could not be opened: Permission denied"};
    EXPECT_EQ(got, expected);
}

} // namespace
