#include "scan/HashPipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A worker takes this many consecutive objects at a time, so that handing work out costs one
// lock per batch and not one wake-up per file.
constexpr std::size_t KBatch = 16;
constexpr std::size_t KNobody = std::numeric_limits<std::size_t>::max();

// The facts of one object, made by a worker and taken by the consumer.
struct TResult {
    bool read = false;
    bool unreadable = false; // wanted but not read: counted
    tfinfo facts;
    TFactsLogBuffer log;
};

// Thread protocol: every member below mutex_ is GUARDED_BY(mutex_).
//   walk (the calling thread)  appends entries; wakes an idle worker when a batch is ready.
//   worker                     claims up to KBatch consecutive indices below the window's end
//                              (consumed_ + window), reads them one by one outside the lock and
//                              publishes each result; wakes the consumer only when the run of
//                              results it waits for is complete.
//   consumer (calling thread)  takes results in index order; when the next one is missing it
//                              waits for the run from it up to a batch ahead (waitingfor_); wakes
//                              an idle worker when the window has room for a batch again.
// A worker that ends early (stop, error) sets abandoned_ and wakes the consumer, which then ends
// too instead of waiting for a result that will not come.
class TPipeline {
public:
    TPipeline(TFileStageSink& sink, TFactsLog& log, const TStageControl& control,
              const TPipelineOptions& options)
        : sink_(sink), log_(log), control_(control), options_(options),
          window_(std::max<std::size_t>(options.window, 1)) {}
    ~TPipeline() { finish(); }
    TPipeline(const TPipeline&) = delete;
    TPipeline& operator=(const TPipeline&) = delete;

    TFileStageResult run(const std::vector<std::string>& drives);

private:
    void startworkers();
    void worker();
    bool read(const TWalkEntry& entry, TResult& result, TFactsReader& reader, TFolderChain& chain);
    void giveup();
    bool walk(const std::vector<std::string>& drives);
    bool consume();
    void finish();
    // REQUIRES(mutex_): the indices a worker may claim now.
    std::size_t claimable() const {
        const std::size_t end = std::min(entries_.size(), consumed_ + window_);
        return end > nextclaim_ ? end - nextclaim_ : 0;
    }
    // REQUIRES(mutex_): every result the consumer waits for is there.
    bool awaitedready() const {
        for (std::size_t k = consumed_; k <= waitingfor_; ++k) {
            if (results_[k] == nullptr)
                return false;
        }
        return true;
    }
    // REQUIRES(mutex_): wakes an idle worker when there is a batch to claim (or the last ones).
    void wakeworker() {
        const std::size_t room = claimable();
        if (idle_ > 0 && room > 0 && (room >= KBatch || walkdone_))
            workready_.notify_one();
    }

    TFileStageSink& sink_;
    TFactsLog& log_;
    const TStageControl& control_;
    const TPipelineOptions& options_;
    const std::size_t window_;
    std::vector<std::thread> workers_;

    std::mutex mutex_;
    std::condition_variable workready_;   // workers: entries to claim, or quit
    std::condition_variable resultready_; // consumer: its result, or a worker gave up
    // A deque keeps references to its elements valid while it grows, so a worker may read its
    // entry outside the lock.
    std::deque<TWalkEntry> entries_;
    std::deque<std::unique_ptr<TResult>> results_; // index-aligned with entries_
    std::deque<std::uint32_t> drivesof_;           // index-aligned with entries_: into roots_
    std::size_t notices_ = 0;                      // Unreadable entries among entries_ (no objects)
    std::vector<std::string> roots_; // the drives walked so far, normalized (calling thread only)
    bool walkdone_ = false;
    bool quit_ = false;
    bool abandoned_ = false; // a worker ended on a stop or an error: a result may never come
    std::size_t nextclaim_ = 0;
    std::size_t consumed_ = 0;
    std::size_t idle_ = 0;             // workers waiting on workready_
    std::size_t waitingfor_ = KNobody; // the last index of the run the consumer waits for
    std::exception_ptr error_;
    std::size_t unreadable_ = 0; // consumer only
};

void TPipeline::startworkers() {
    unsigned count = options_.workers != 0 ? options_.workers : std::thread::hardware_concurrency();
    count = std::max(count, 1u);
    for (unsigned i = 0; i < count; ++i)
        workers_.emplace_back([this] { worker(); });
}

void TPipeline::worker() {
    try {
        TFactsReader reader(options_.blocksize);
        TFolderChain chain(TFolderChain::KReaderHeld);
        for (;;) {
            if (!control_.pausepoint()) {
                giveup();
                return;
            }
            std::unique_lock lock(mutex_);
            ++idle_;
            workready_.wait(lock, [&] {
                return quit_ || claimable() >= KBatch || (claimable() > 0 && walkdone_) ||
                       (walkdone_ && nextclaim_ >= entries_.size());
            });
            --idle_;
            if (quit_ || claimable() == 0)
                return; // the end: everything is claimed
            const std::size_t first = nextclaim_;
            const std::size_t last = first + std::min(claimable(), KBatch);
            nextclaim_ = last;
            wakeworker(); // more may be waiting to be claimed
            lock.unlock();

            for (std::size_t index = first; index < last; ++index) {
                if (!control_.pausepoint()) {
                    giveup();
                    return;
                }
                lock.lock();
                const TWalkEntry& entry = entries_[index];
                lock.unlock();

                auto result = std::make_unique<TResult>();
                if (!read(entry, *result, reader, chain)) {
                    giveup();
                    return;
                }

                lock.lock();
                results_[index] = std::move(result);
                if (waitingfor_ != KNobody && index <= waitingfor_ && awaitedready())
                    resultready_.notify_one();
                lock.unlock();
            }
        }
    } catch (...) {
        {
            const std::lock_guard lock(mutex_);
            if (!error_)
                error_ = std::current_exception();
        }
        giveup();
    }
}

// The facts of one entry, or for a folder the walk could not read, its log line. False when a
// stop abandoned the read.
bool TPipeline::read(const TWalkEntry& entry, TResult& result, TFactsReader& reader, TFolderChain& chain) {
    const auto wanted = [&] { return !options_.wanted || options_.wanted(entry.path); };
    if (entry.kind == TEntryKind::Unreadable) {
        if (wanted()) {
            result.unreadable = true;
            result.log.addlog(KLogNotRead, notreadtext(entry.path, KNotListed + walkerrortext(entry.error)));
        }
        return true;
    }
    tfinfo& facts = result.facts;
    facts.filename = entry.path;
    if (entry.isfile() && wanted()) {
        result.read = true;
        int error = 0;
        const int folderfd = chain.open(entry.folder, error);
        if (folderfd < 0) {
            result.log.addlog(KLogNotRead, notreadtext(entry.path, error == KReplacedError
                                                                       ? std::string(KChangedWhileRead)
                                                                       : KNotOpened + walkerrortext(error)));
        } else {
            const TFileAt at{folderfd, entry.path.c_str() + (entry.path.size() - entry.name().size()),
                             entry.dev, entry.ino};
            if (!reader.getfileinfo(facts, at, result.log, &control_))
                return false;
        }
        result.unreadable = facts.hash.empty();
    }
    if (facts.fnhash.empty()) // not read, or it could not be opened
        facts.fnhash = getfnhash(entry.path);
    return true;
}

// A worker that ends on a stop or an error may leave a result undone that the consumer waits
// for: wake it.
void TPipeline::giveup() {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    resultready_.notify_all();
}

bool TPipeline::walk(const std::vector<std::string>& drives) {
    const TWalkSink push = [this](TWalkEntry&& entry) {
        const std::lock_guard lock(mutex_);
        if (entry.kind == TEntryKind::Unreadable)
            ++notices_;
        entries_.push_back(std::move(entry));
        drivesof_.push_back(static_cast<std::uint32_t>(roots_.size() - 1));
        results_.emplace_back();
        wakeworker();
        return true;
    };
    for (const std::string& drive : drives) {
        if (control_.isstopped())
            return false;
        roots_.push_back(normalizedrive(drive));
        sink_.drivestarted(roots_.back());
        if (!walkdrive(roots_.back(), push, &control_))
            return false;
    }
    return true;
}

bool TPipeline::consume() {
    std::unique_lock lock(mutex_);
    const std::size_t count = entries_.size();
    const std::size_t objects = count - notices_;
    std::size_t object = 0;
    for (std::size_t i = 0; i < count; ++i) {
        lock.unlock();
        if (!control_.pausepoint())
            return false;
        lock.lock();
        if (results_[i] == nullptr) {
            // Waits for a run of results, not for each one, so that the stage's thread sleeps
            // once per batch instead of once per file.
            waitingfor_ = std::min({i + KBatch - 1, count - 1, consumed_ + window_ - 1});
            resultready_.wait(lock, [&] { return abandoned_ || awaitedready(); });
            waitingfor_ = KNobody;
        }
        if (error_)
            std::rethrow_exception(error_);
        if (results_[i] == nullptr)
            return false; // stopped: the worker that had or would have taken it has ended
        const std::unique_ptr<TResult> result = std::move(results_[i]);
        const TWalkEntry& entry = entries_[i];
        const std::string& root = roots_[drivesof_[i]];
        consumed_ = i + 1;
        wakeworker();
        lock.unlock();

        result->log.replay(log_);
        if (result->unreadable)
            ++unreadable_;
        if (entry.kind != TEntryKind::Unreadable)
            sink_.object(TStageObject{object++, objects, &entry, &root, result->read, &result->facts});
        lock.lock();
    }
    return true;
}

void TPipeline::finish() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        workready_.notify_all();
    }
    for (std::thread& t : workers_)
        t.join();
    workers_.clear();
}

TFileStageResult TPipeline::run(const std::vector<std::string>& drives) {
    startworkers();
    const bool walked = walk(drives);
    if (options_.walked)
        options_.walked();
    std::size_t count;
    {
        const std::lock_guard lock(mutex_);
        walkdone_ = true;
        count = entries_.size() - notices_;
        workready_.notify_all();
    }
    sink_.walkdone(count);
    const bool done = walked && !control_.isstopped() && consume();
    finish();
    const std::lock_guard lock(mutex_);
    if (error_)
        std::rethrow_exception(error_);
    return TFileStageResult{done, unreadable_};
}

} // namespace

TFileStageResult runfilestage(const std::vector<std::string>& drives, TFileStageSink& sink, TFactsLog& log,
                              const TStageControl& control, const TPipelineOptions& options) {
    TPipeline pipeline(sink, log, control, options);
    return pipeline.run(drives);
}
