// The file stage's engine: the walk of every drive, hashing workers that read the facts of many
// files at once, and one consumer that gets every listed object in exactly the walk's order.
//
//   calling thread:  walk drive 1, drive 2, ... -> list ------------> consumer (in order)
//                                                   \              /
//   N workers:                                       facts of file i
//
// The calling thread (the stage's worker) first walks every drive and so builds the whole list
// of objects, as a one-thread stage would; the hashing workers start on the list while it grows.
// When the walk has ended the calling thread hands each object, in the walk's order, to the sink,
// waiting for its facts where a worker has not finished them yet. So whatever the sink does (post
// records, look them up, write report pieces and log lines, count, update labels every 50
// objects) happens in the same order and with the same results as if each file were read just
// before its turn; only the reading runs ahead. The workers run at most `window` objects ahead of
// the sink, so memory stays bounded by the list itself.
//
// Reading: each worker opens a file relative to its folder (its own TFolderChain), checks that it
// is the file the walk saw, and takes its facts (TFactsReader). What the stage wanted but could
// not read (a folder the walk could not open or list, a file that could not be opened, that
// changed while it was read, or whose contents could not be hashed) is logged with its path and
// reason in the walk's order and counted in the result. Filtered entries are neither read nor
// counted.
//
// Pause and stop (TStageControl): the walk, every worker and the consumer hold at the pause gate
// before each object, and a worker also between the blocks of a large file. A stop ends the walk at
// once, ends each worker within the object it is reading, and the consumer hands out no further
// object. The facts reader's log lines of a file reach the log just before that file's object
// reaches the sink, so the log keeps the walk's order too.
#pragma once

#include "base/StageControl.h"
#include "scan/FileFacts.h"
#include "scan/FileWalk.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// One object of the walk, as handed to the sink.
struct TStageObject {
    std::size_t index = 0;              // 0-based place in the walk's order over all drives
    std::size_t count = 0;              // the number of objects listed over all drives (n)
    const TWalkEntry* entry = nullptr;  // the path and what the walk saw there
    const std::string* drive = nullptr; // the drive it was found on, as walked (normalizedrive)
    bool read = false;                  // a regular file that `wanted` accepted: getfileinfo() ran for it
    const tfinfo* facts = nullptr;      // filename and fnhash always set; the other facts only when read
                                        // (and the file could be read: hash not empty)
};

// What the stage does with the objects. Called only on the thread that runs the pipeline.
class TFileStageSink {
public:
    virtual ~TFileStageSink() = default;
    // Before each drive's walk (the stage shows the drive as the object label).
    virtual void drivestarted(const std::string& drive) { (void)drive; }
    // Once, when the walk has ended (also after a stop), with the number of objects listed.
    virtual void walkdone(std::size_t count) { (void)count; }
    // Each object, in the walk's order, unless the stage was stopped before it.
    virtual void object(const TStageObject& object) = 0;
};

struct TPipelineOptions {
    unsigned workers = 0;      // hashing threads; 0: one per core
    std::size_t window = 4096; // how many objects the workers may read ahead of the sink
    std::size_t blocksize = TFactsReader::KDefaultBlockSize;
    // Which regular files to read (for instance: not under a folder filter); also asked of a
    // folder that could not be read, before it is logged and counted. Called on the hashing
    // workers, so it must be thread-safe. Empty: every regular file.
    std::function<bool(const std::string& path)> wanted;
    // Called on the calling thread once the walk has ended, before the sink's walkdone() (tests
    // change the tree here, between the walk and the reading).
    std::function<void()> walked;
};

struct TFileStageResult {
    bool done = false;          // every object was handed out (not stopped)
    std::size_t unreadable = 0; // entries wanted but not read, each logged under KLogNotRead
                                // or by the facts reader
    explicit operator bool() const { return done; }
};

// Walks the drives (normalized with normalizedrive()) and hands every listed object to the sink
// in order, reading the facts of the wanted regular files on the hashing workers. The facts
// reader's log lines go to log, each file's just before its object. The result is done when every
// object was handed out, not when the stage was stopped. An exception thrown by the sink, the
// log or a worker ends the stage (all workers are joined first) and is rethrown here.
TFileStageResult runfilestage(const std::vector<std::string>& drives, TFileStageSink& sink, TFactsLog& log,
                              const TStageControl& control, const TPipelineOptions& options = {});
