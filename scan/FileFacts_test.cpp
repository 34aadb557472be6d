#include "scan/FileFacts.h"

#include "tests/support/SnapshotTestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace {

using namespace snapshottest;

class TRecordingLog final : public TFactsLog {
public:
    void addlog(const std::string& section, const std::string& msg) override {
        lines.push_back(section + ": " + msg);
    }
    std::vector<std::string> lines;
};

// Sets TZ for one test and puts the old value back.
class TTimeZone {
public:
    explicit TTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TTimeZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

// The day count of a calendar date plus a time of day, built independently of the reader: days
// since 1899-12-30 (proleptic Gregorian) and the milliseconds of the day, negative before then.
TFileTime stored(int year, int month, int day, int hour, int minute, int second, int ms) {
    const int y = month <= 2 ? year - 1 : year;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int32_t days = era * 146097 + doe - 719468 + 25569; // 1970-01-01 is day 25569
    const std::int32_t time = ((hour * 60 + minute) * 60 + second) * 1000 + ms;
    return {days, days < 0 ? -time : time};
}

std::int64_t utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return ::timegm(&tm);
}

TEST(FnHash, Md5OfThePathBytesInUpperCaseHex) {
    EXPECT_EQ(getfnhash(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(getfnhash("abc"), "900150983CD24FB0D6963F7D28E17F72");
    // Case and invalid bytes are kept: no two names share a hash.
    EXPECT_NE(getfnhash("/x/A"), getfnhash("/x/a"));
    EXPECT_NE(getfnhash("/x/\xFF"), getfnhash("/x/\xFE"));
    EXPECT_NE(getfnhash("/x/\xFF"), getfnhash("/x/\xEF\xBF\xBD"));
}

TEST(FileAge, LocalTimeWithTheOffsetInForceAtThatInstant) {
    struct TCase {
        const char* zone;
        std::int64_t seconds;
        long nanoseconds;
        TFileTime expected;
    };
    const std::int64_t winter = utc(2024, 1, 15, 12, 0, 0);
    const std::int64_t summer = utc(2024, 7, 15, 12, 0, 0);
    // Around the European spring switch of 2024-03-31 01:00 UTC.
    const std::int64_t beforeswitch = utc(2024, 3, 31, 0, 59, 59);
    const std::int64_t afterswitch = utc(2024, 3, 31, 1, 0, 0);
    const char* berlin = "CET-1CEST,M3.5.0,M10.5.0/3";
    const char* newyork = "EST5EDT,M3.2.0,M11.1.0";
    const TCase cases[] = {
        {berlin, winter, 123456789, stored(2024, 1, 15, 13, 0, 0, 123)},
        {berlin, summer, 999999999, stored(2024, 7, 15, 14, 0, 0, 999)},
        {berlin, beforeswitch, 0, stored(2024, 3, 31, 1, 59, 59, 0)},
        {berlin, afterswitch, 0, stored(2024, 3, 31, 3, 0, 0, 0)},
        {newyork, winter, 123456789, stored(2024, 1, 15, 7, 0, 0, 123)},
        {newyork, summer, 999999999, stored(2024, 7, 15, 8, 0, 0, 999)},
        // Cut to the millisecond towards the past, also before 1970.
        {"UTC0", -1, 999999, stored(1969, 12, 31, 23, 59, 59, 0)},
        {"UTC0", -1, 1500000, stored(1969, 12, 31, 23, 59, 59, 1)},
        {"UTC0", 0, 0, stored(1970, 1, 1, 0, 0, 0, 0)},
        // Before 1899-12-30 the time of day is stored negative.
        {"UTC0", utc(1800, 1, 1, 6, 0, 0), 0, stored(1800, 1, 1, 6, 0, 0, 0)},
        {"UTC0", utc(1899, 12, 29, 23, 59, 59), 999000000, stored(1899, 12, 29, 23, 59, 59, 999)},
        {"UTC0", utc(1899, 12, 30, 0, 0, 0), 1000000, stored(1899, 12, 30, 0, 0, 0, 1)},
    };
    for (const TCase& c : cases) {
        const TTimeZone zone(c.zone);
        TFileTime fileage{-12345, -1};
        ASSERT_TRUE(fileagefromtime(c.seconds, c.nanoseconds, fileage)) << c.zone << " " << c.seconds;
        EXPECT_EQ(fileage.days, c.expected.days) << c.zone << " " << c.seconds;
        EXPECT_EQ(fileage.ms, c.expected.ms) << c.zone << " " << c.seconds;
    }

    // Years the database cannot hold leave the value alone.
    TFileTime untouched{7, 0};
    EXPECT_FALSE(fileagefromtime(std::int64_t{1} << 40, 0, untouched));
    EXPECT_FALSE(fileagefromtime(utc(1, 1, 1, 0, 0, 0) - 86400, 0, untouched));
    EXPECT_EQ(untouched.days, 7);
    EXPECT_EQ(untouched.ms, 0);
}

class FileFactsTest : public ::testing::Test {
protected:
    TTempDir dir_;
    TRecordingLog log_;
};

TEST_F(FileFactsTest, ContentsSizeTimeAndNameOfRegularFiles) {
    const TTimeZone zone("UTC0");
    struct TCase {
        const char* name;
        std::string contents;
        const char* sha256;
    };
    std::string big(3 * 4096 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    const TCase cases[] = {
        {"empty", "", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
        {"abc", "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        // Several blocks of the reader below, the last one short.
        {"big", big, nullptr},
    };
    TFactsReader reader(4096);
    TFactsReader whole(1 << 20);
    for (const TCase& c : cases) {
        const std::string path = dir_ / c.name;
        writefile(path, c.contents);
        const timespec times[2] = {{0, UTIME_OMIT}, {utc(2021, 6, 1, 10, 20, 30), 456789000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

        tfinfo record;
        record.filename = path;
        ASSERT_TRUE(reader.getfileinfo(record, log_));
        if (c.sha256 != nullptr) {
            EXPECT_EQ(record.hash, c.sha256) << c.name;
        }
        tfinfo again;
        again.filename = path;
        whole.getfileinfo(again, log_);
        EXPECT_EQ(record.hash, again.hash) << c.name; // the block size does not matter
        EXPECT_EQ(record.hash.size(), 64u);
        EXPECT_EQ(record.filesize, static_cast<std::int64_t>(c.contents.size()));
        EXPECT_EQ(record.fnhash, getfnhash(path));
        EXPECT_FALSE(record.signed_);
        const TFileTime expected = stored(2021, 6, 1, 10, 20, 30, 456);
        EXPECT_EQ(record.fileage.days, expected.days);
        EXPECT_EQ(record.fileage.ms, expected.ms);
    }
    EXPECT_TRUE(log_.lines.empty());
}

TEST_F(FileFactsTest, WhatIsNoRegularFileIsLeftUntouchedAndUnlogged) {
    writefile(dir_ / "target", "x");
    ASSERT_EQ(::symlink((dir_ / "target").c_str(), (dir_ / "link").c_str()), 0);
    ASSERT_EQ(::symlink(dir_.path().c_str(), (dir_ / "folderlink").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0); // opening it must not wait for a writer
    ASSERT_EQ(::mkdir((dir_ / "folder").c_str(), 0755), 0);

    TFactsReader reader;
    for (const char* name : {"link", "folderlink", "fifo", "folder", "missing"}) {
        tfinfo record;
        record.filename = dir_ / name;
        record.fileage = {3, 0};
        record.filesize = 4;
        record.fnhash = "unchanged";
        ASSERT_TRUE(reader.getfileinfo(record, log_));
        EXPECT_TRUE(record.hash.empty()) << name;
        EXPECT_EQ(record.fnhash, "unchanged") << name;
        EXPECT_EQ(record.filesize, 4) << name;
        EXPECT_EQ(record.fileage.days, 3) << name;
    }
    EXPECT_TRUE(log_.lines.empty());
}

// A file that changes while it is read (between its blocks) is read once more; when it changes
// again it is logged and not hashed, so it is not recorded.
TEST_F(FileFactsTest, AFileThatChangesWhileReadIsReadOnceMoreThenLogged) {
    struct TCase {
        const char* name;
        bool grow;              // by a block, else it loses one
        std::vector<int> calls; // the pause points (1-based, over both reads) that change it
        bool hashed;
    };
    // Three blocks: the first read pauses twice (calls 1 and 2), the second from call 3 on.
    const TCase cases[] = {
        {"grows once", true, {1}, true},
        {"shrinks once", false, {1}, true},
        {"grows on every read", true, {1, 3}, false},
        {"shrinks on every read", false, {1, 3}, false},
    };
    for (const TCase& c : cases) {
        const std::string path = dir_ / c.name;
        writefile(path, std::string(3 * 4096, 'a'));
        int call = 0;
        TStageControl control;
        control.waitifpaused = [&] {
            if (std::find(c.calls.begin(), c.calls.end(), ++call) == c.calls.end())
                return;
            if (c.grow)
                writefile(path, readfile(path) + std::string(4096, 'c'));
            else
                ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(readfile(path).size() - 4096)), 0);
        };
        TFactsReader reader(4096);
        TRecordingLog log;
        tfinfo record;
        record.filename = path;
        ASSERT_TRUE(reader.getfileinfo(record, log, &control));
        EXPECT_EQ(record.fnhash, getfnhash(path)) << c.name;
        if (c.hashed) {
            const std::string now = readfile(path);
            EXPECT_EQ(record.filesize, static_cast<std::int64_t>(now.size())) << c.name;
            tfinfo again;
            again.filename = path;
            ASSERT_TRUE(reader.getfileinfo(again, log));
            EXPECT_EQ(record.hash, again.hash) << c.name; // the contents as they are now
            EXPECT_TRUE(log.lines.empty()) << c.name;
        } else {
            EXPECT_TRUE(record.hash.empty()) << c.name;
            EXPECT_EQ(log.lines,
                      std::vector<std::string>{"Not Read: " + path + ": changed while it was read"})
                << c.name;
        }
    }
}

TEST_F(FileFactsTest, AStopAbandonsALargeFileBetweenBlocks) {
    const std::string path = dir_ / "large";
    writefile(path, std::string(8 * 4096, 'b'));
    int asked = 0;
    TStageControl control;
    control.stopped = [&] { return ++asked > 2; };
    TFactsReader reader(4096);
    tfinfo record;
    record.filename = path;
    EXPECT_FALSE(reader.getfileinfo(record, log_, &control));
    EXPECT_TRUE(record.hash.empty());
    EXPECT_EQ(asked, 3); // it did not read on after the stop
    EXPECT_TRUE(log_.lines.empty());
}

TEST_F(FileFactsTest, FilesOfFourGibibytesAndMoreAreHashed) {
    // A sparse file of 2^32 + 1 zero bytes; its digest comes from
    // "head -c 4294967297 /dev/zero | openssl dgst -sha256".
    const std::string path = dir_ / "sparse";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const bool sized = ::ftruncate(fd, (std::int64_t{1} << 32) + 1) == 0;
    ::close(fd);
    if (!sized)
        GTEST_SKIP() << "the temporary folder cannot hold a sparse file of 4 GiB";
    TFactsReader reader;
    tfinfo record;
    record.filename = path;
    ASSERT_TRUE(reader.getfileinfo(record, log_));
    EXPECT_EQ(record.filesize, (std::int64_t{1} << 32) + 1);
    EXPECT_EQ(record.hash, "FBB82F7B353676BB562EB82157FCF0EA42C36492CA13EE56DBF82C08B6802C5C");
    EXPECT_TRUE(log_.lines.empty());
}

} // namespace
