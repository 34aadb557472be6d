// The facts of one file that the snapshot stores and the verification compares: size, last-write
// time, SHA-256 of the contents, the name hash that keys its record, and the embedded-signature
// state. Snapshot and verification both read them here, so the two always agree.
//
// Usage (one reader per thread; the reader owns its read buffer and hash contexts):
//
//   TFactsReader reader;
//   tfinfo fileinfo;
//   fileinfo.filename = path;            // the bytes the walk found
//   reader.getfileinfo(fileinfo, log);   // fileinfo was cleared before
//   if (!fileinfo.hash.empty()) ...      // record or compare it
#pragma once

#include "base/StageControl.h"

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

// A last-write time in local time as the database's date-time fields hold it: whole days since
// 1899-12-30 and the milliseconds of the day, negative for days before 1899-12-30 (the
// integrity database turns it into its stored value: storedfiletime()).
struct TFileTime {
    std::int32_t days = 0;
    std::int32_t ms = 0;

    bool operator==(const TFileTime&) const = default;
};

// The fact record. `hash` doubles as the success mark: a record is stored or compared only when it
// is not empty. Clear it before each getfileinfo(), since a file that cannot be opened leaves it
// untouched.
struct tfinfo {
    std::string filename;      // the path's bytes, as given (input)
    TFileTime fileage;         // last-write time in local time (see fileagefromtime)
    std::int64_t filesize = 0; // size in bytes
    std::string hash;          // SHA-256 of the contents, 64 upper-case hex digits; empty: not read
    std::string fnhash;        // getfnhash(filename), 32 upper-case hex digits
    bool signed_ = false;      // issigned(); `signed` is a C++ keyword, hence the underscore

    void clear() { *this = tfinfo{}; }
};

// Where the facts reader writes its problems: one line per call, a fixed section name and a
// message, both UTF-8 (paths in messages are shown with displayname()). The event log implements
// it; the hashing pipeline buffers the lines of each file and hands them on in the walk's order.
class TFactsLog {
public:
    virtual ~TFactsLog() = default;
    virtual void addlog(const std::string& section, const std::string& msg) = 0;
};

// Keeps the lines for later, in order.
class TFactsLogBuffer final : public TFactsLog {
public:
    void addlog(const std::string& section, const std::string& msg) override {
        lines.emplace_back(section, msg);
    }
    void replay(TFactsLog& log) const {
        for (const auto& [section, msg] : lines)
            log.addlog(section, msg);
    }
    std::vector<std::pair<std::string, std::string>> lines;
};

// The sections of the reader's log lines.
inline constexpr const char* KLogFileInfo0 = "GetFileInfo0()";      // other error: path, " ", text
inline constexpr const char* KLogFileInfo1 = "Debug GeFileInfo1()"; // handle set-up: text
inline constexpr const char* KLogFileInfo2 = "Debug GeFileInfo2()"; // content hash: text
inline constexpr const char* KLogFileInfo4 = "Debug GeFileInfo4()"; // name hash: path, " ", text
// An entry the stage wanted but could not read: path, ": ", what happened (notreadtext()).
inline constexpr const char* KLogNotRead = "Not Read";

// The texts of KLogNotRead lines, the path as a person reads it.
std::string notreadtext(std::string_view path, std::string_view what);
inline constexpr const char* KNotOpened = "could not be opened: "; // followed by the reason
inline constexpr const char* KNotListed = "could not be listed: "; // followed by the reason
inline constexpr const char* KChangedWhileRead = "changed while it was read";

// Where a file the walk listed is opened: its folder's descriptor, its name there and the device
// and inode the walk saw (both 0: not known).
struct TFileAt {
    int folderfd = -1;
    const char* name = nullptr;
    dev_t dev = 0;
    ino_t ino = 0;
};

// The name hash that keys every integrity record: MD5 of the text's bytes exactly as given (a path
// as the file system gives it, invalid UTF-8 included, so no two names share a hash), as 32
// upper-case hexadecimal digits. Throws std::runtime_error when the digest cannot be computed.
std::string getfnhash(std::string_view text);

// The bytes as upper-case hexadecimal digits, two per byte.
std::string hexupper(const unsigned char* bytes, std::size_t size);

// A last-write time (seconds and nanoseconds since 1970-01-01 UTC) as whole days since 1899-12-30
// and milliseconds of the day (negative before 1899-12-30, as the database's date-time fields
// store them). The time is cut to the millisecond towards the past (also before 1970) and turned
// into local time with the offset in force at that instant (so a daylight-saving switch does not
// change the value of an old file). False, leaving fileage alone, when the local time cannot be
// computed or lies outside the years 1 to 9999.
bool fileagefromtime(std::int64_t seconds, long nanoseconds, TFileTime& fileage);

// Gathers the facts of files, one at a time. Not thread-safe: give each thread its own reader.
class TFactsReader {
public:
    // blocksize: the size of each read while hashing (at least 4096).
    explicit TFactsReader(std::size_t blocksize = KDefaultBlockSize);
    ~TFactsReader();
    TFactsReader(const TFactsReader&) = delete;
    TFactsReader& operator=(const TFactsReader&) = delete;

    static constexpr std::size_t KDefaultBlockSize = 1 << 20;

    // Fills the record's facts for record.filename ("getfileinfo"):
    // - a path that is no regular file (folder, link, FIFO, socket, device), or cannot be opened,
    //   leaves the record untouched and logs nothing; nothing but a regular file is ever opened;
    //   a file whose status cannot be read once it is open is logged under KLogFileInfo1 and
    //   left untouched too;
    // - hash: SHA-256 of the first filesize bytes (size taken once when opened; a file that
    //   shrinks meanwhile, or a read error, leaves hash empty and logs KLogFileInfo2);
    // - fnhash: getfnhash(filename) (on failure KLogFileInfo4 and hash emptied);
    // - filesize: the size; fileage: the last-write time taken through the open handle before the
    //   contents are read;
    // - signed_: issignedfd() for a file larger than 0 bytes, else false.
    // After the contents and the signature are read, the handle's size, last-write time and
    // change time are taken again: a file that changed while it was read is read once more from
    // those, and when it changes again it is logged under KLogNotRead (KChangedWhileRead) and hash
    // is left empty, so it is not recorded.
    // control, when given, is asked between blocks: a pause holds the read, a stop abandons it.
    // Returns false only when the read was abandoned by a stop (the record is then incomplete and
    // must be dropped; nothing is logged).
    bool getfileinfo(tfinfo& record, TFactsLog& log, const TStageControl* control = nullptr);

    // The same for a file the walk listed, opened relative to its folder (at). record.filename
    // is its full path, used for the name hash and the log only. The file must still be the one
    // the walk saw: when the name now names another file or a link, it is logged under
    // KLogNotRead (KChangedWhileRead) and not read; when it cannot be opened, it is logged under
    // KLogNotRead (KNotOpened and the reason). Either leaves the record untouched.
    bool getfileinfo(tfinfo& record, const TFileAt& at, TFactsLog& log,
                     const TStageControl* control = nullptr);

private:
    struct TState;
    bool readfacts(int fd, struct stat status, tfinfo& record, TFactsLog& log, const TStageControl* control);
    std::unique_ptr<TState> state_;
};
