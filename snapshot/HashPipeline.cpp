#include "HashPipeline.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The facts of one object, made by a worker and taken by the consumer.
struct TResult {
    bool read = false;
    tfinfo facts;
    TFactsLogBuffer log;
};

class TPipeline {
public:
    TPipeline(TFileStageSink& sink, TFactsLog& log, const TStageControl& control,
              const TPipelineOptions& options)
        : sink_(sink), log_(log), control_(control), options_(options) {}
    ~TPipeline() { finish(); }
    TPipeline(const TPipeline&) = delete;
    TPipeline& operator=(const TPipeline&) = delete;

    bool run(const std::vector<std::string>& drives);

private:
    void startworkers();
    void worker();
    void giveup();
    bool walk(const std::vector<std::string>& drives);
    bool consume();
    void finish();

    TFileStageSink& sink_;
    TFactsLog& log_;
    const TStageControl& control_;
    const TPipelineOptions& options_;
    std::vector<std::thread> workers_;

    std::mutex mutex_;
    std::condition_variable workready_;   // workers: more entries, room in the window, or quit
    std::condition_variable resultready_; // consumer: a result, or a worker gave up
    // All GUARDED_BY(mutex_). A deque keeps references to its elements valid while it grows, so
    // a worker may read its entry outside the lock.
    std::deque<TWalkEntry> entries_;
    std::deque<std::unique_ptr<TResult>> results_; // index-aligned with entries_
    bool walkdone_ = false;
    bool quit_ = false;
    bool abandoned_ = false; // a worker ended on a stop or an error: a result may never come
    std::size_t nextclaim_ = 0;
    std::size_t consumed_ = 0;
    std::exception_ptr error_;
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
        const std::size_t window = std::max<std::size_t>(options_.window, 1);
        for (;;) {
            if (!control_.pausepoint()) {
                giveup();
                return;
            }
            std::unique_lock lock(mutex_);
            workready_.wait(lock, [&] {
                return quit_ || nextclaim_ < std::min(entries_.size(), consumed_ + window) ||
                       (walkdone_ && nextclaim_ >= entries_.size());
            });
            if (quit_ || nextclaim_ >= entries_.size())
                break;
            const std::size_t index = nextclaim_++;
            const TWalkEntry& entry = entries_[index];
            lock.unlock();

            auto result = std::make_unique<TResult>();
            result->facts.filename = entry.path;
            if (entry.isfile() && (!options_.wanted || options_.wanted(entry.path))) {
                result->read = true;
                if (!reader.getfileinfo(result->facts, result->log, &control_)) {
                    giveup();
                    return;
                }
            }
            if (result->facts.fnhash.empty()) // not read, or it could not be opened
                result->facts.fnhash = getfnhash(entry.path);
            lock.lock();
            results_[index] = std::move(result);
            resultready_.notify_all();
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
        entries_.push_back(std::move(entry));
        results_.emplace_back();
        workready_.notify_one();
        return true;
    };
    for (const std::string& drive : drives) {
        if (control_.isstopped())
            return false;
        const std::string root = normalizedrive(drive);
        sink_.drivestarted(root);
        if (!walkdrive(root, push, &control_))
            return false;
    }
    return true;
}

bool TPipeline::consume() {
    std::unique_lock lock(mutex_);
    const std::size_t count = entries_.size();
    for (std::size_t i = 0; i < count; ++i) {
        lock.unlock();
        if (!control_.pausepoint())
            return false;
        lock.lock();
        resultready_.wait(lock, [&] { return results_[i] != nullptr || abandoned_; });
        if (error_)
            std::rethrow_exception(error_);
        if (results_[i] == nullptr)
            return false; // stopped: the worker that had or would have taken it has ended
        const std::unique_ptr<TResult> result = std::move(results_[i]);
        const TWalkEntry& entry = entries_[i];
        consumed_ = i + 1;
        workready_.notify_all();
        lock.unlock();

        result->log.replay(log_);
        sink_.object(TStageObject{i, count, &entry, result->read, &result->facts});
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

bool TPipeline::run(const std::vector<std::string>& drives) {
    startworkers();
    const bool walked = walk(drives);
    std::size_t count;
    {
        const std::lock_guard lock(mutex_);
        walkdone_ = true;
        count = entries_.size();
        workready_.notify_all();
    }
    sink_.walkdone(count);
    const bool done = walked && !control_.isstopped() && consume();
    finish();
    const std::lock_guard lock(mutex_);
    if (error_)
        std::rethrow_exception(error_);
    return done;
}

} // namespace

bool runfilestage(const std::vector<std::string>& drives, TFileStageSink& sink, TFactsLog& log,
                  const TStageControl& control, const TPipelineOptions& options) {
    TPipeline pipeline(sink, log, control, options);
    return pipeline.run(drives);
}
