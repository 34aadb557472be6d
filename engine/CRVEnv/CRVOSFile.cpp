/*
 * Implements the engine's OS file interface on POSIX, plus a wrapper that injects failures for
 * tests. TPosixFile opens files by path or as temporaries, moves bytes with positioned reads and
 * writes, and locks byte ranges with open-file-description fcntl locks. Those locks are mirrored
 * in a process-wide registry keyed by device and inode, so every handle in the process checks one
 * shared set first. TFaultyFile forwards each call to a TPosixFile. Before forwarding, it bumps a
 * per-operation counter in a shared TCRVFaultPlan and fails the call the plan names; after a
 * planned crash write, it refuses every later change. The factories at the end return closures
 * that build one fresh object per call.
 */
#include "CRVEnv/CRVOSFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// The bytes this process has locked, per file identity. Process-wide by nature: the whole point
// is that two handles (or sessions) of one process see each other's locks.
struct TLockedBytesRegistry {
    std::mutex Mutex;
    std::map<std::pair<dev_t, ino_t>, std::set<std::int64_t>> Bytes; // GUARDED_BY(Mutex)
};

// The function-local static is built once, on first call, and C++ makes that first construction
// thread-safe, so no handle sees a half-built registry.
TLockedBytesRegistry& Registry() {
    static TLockedBytesRegistry registry;
    return registry;
}

// The set is ordered, so the first locked byte at or after offset decides. With bytes {5, 9},
// offset 6 and count 3, the search finds 9, and 9 < 9 fails, so bytes 6..8 count as free.
bool AnyLocked(const std::set<std::int64_t>& bytes, std::int64_t offset, std::int64_t count) {
    auto it = bytes.lower_bound(offset);
    return it != bytes.end() && *it < offset + count;
}

class TPosixFile final : public TCRVOSFile {
public:
    // Close also removes this handle's bytes from the registry; its error result is dropped here.
    ~TPosixFile() override {
        if (FFd >= 0)
            Close();
    }

    int Open(const std::string& path, bool write, bool create) override {
        // A database file is never reached through a link (one planted in a folder that others
        // can write would send every page written elsewhere), and a new one is its owner's only.
        int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW;
        // With O_EXCL, an existing file makes open fail with EEXIST instead of being reused; mode
        // 0600 applies only when the file is created.
        if (create)
            flags |= O_CREAT | O_EXCL;
        const int fd = ::open(path.c_str(), flags, 0600);
        if (fd < 0)
            return errno;
        const int err = Adopt(fd, write);
        if (err != 0)
            ::close(fd);
        return err;
    }

    int OpenTemporary(const std::string& folder, std::string& path) override {
        // A slash is added only when the folder lacks a trailing one; an empty folder leaves a
        // relative template in the current folder.
        std::string name = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + "CRVXXXXXX";
        // mkostemp replaces the six X's with a unique suffix, creates the file exclusively, and
        // writes the chosen name back into the string, which is why name is a writable buffer.
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return errno;
        // If adopting fails, the created file is unlinked as well as closed, and path is left
        // untouched.
        const int err = Adopt(fd, true);
        if (err != 0) {
            ::close(fd);
            ::unlink(name.c_str());
            return err;
        }
        path = name;
        return 0;
    }

    int Close() override {
        if (FFd < 0)
            return EBADF;
        {
            // Closing the handle drops its locks; forget them in the record too.
            std::lock_guard lock(Registry().Mutex);
            auto& bytes = Registry().Bytes[FId];
            for (std::int64_t b : FMine)
                bytes.erase(b);
        }
        FMine.clear();
        const int rc = ::close(FFd);
        // FFd is reset even when close fails, so the object counts as closed either way and the
        // destructor will not close it again.
        FFd = -1;
        return rc == 0 ? 0 : errno;
    }

    bool IsOpen() const override { return FFd >= 0; }

    int ReadAt(void* buffer, std::size_t count, std::int64_t position, std::size_t& done) override {
        return Transfer(::pread, static_cast<char*>(buffer), count, position, done);
    }

    int WriteAt(const void* buffer, std::size_t count, std::int64_t position, std::size_t& done) override {
        return Transfer(::pwrite, static_cast<const char*>(buffer), count, position, done);
    }

    int GetSize(std::int64_t& size) override {
        struct stat st {};
        if (::fstat(FFd, &st) != 0)
            return errno;
        size = st.st_size;
        return 0;
    }

    int SetSize(std::int64_t size) override { return ::ftruncate(FFd, size) == 0 ? 0 : errno; }
    int Sync() override { return ::fsync(FFd) == 0 ? 0 : errno; }

    // Holding the registry mutex across the check, the fcntl call and the inserts keeps two
    // threads of this process from both winning the same bytes. A byte this handle already holds
    // also counts as locked, so locking it again returns EAGAIN.
    int Lock(std::int64_t offset, std::int64_t count) override {
        std::lock_guard lock(Registry().Mutex);
        auto& bytes = Registry().Bytes[FId];
        if (AnyLocked(bytes, offset, count))
            return EAGAIN;
        // fcntl accepts a write lock only on a descriptor open for writing and a read lock only on
        // one open for reading, so the lock type follows the open mode.
        struct flock fl = Region(FWrite ? F_WRLCK : F_RDLCK, offset, count);
        // POSIX lets a conflict report either EACCES or EAGAIN; both become EAGAIN, so callers see
        // one busy code.
        if (::fcntl(FFd, F_OFD_SETLK, &fl) != 0)
            return errno == EACCES ? EAGAIN : errno;
        for (std::int64_t b = offset; b < offset + count; ++b) {
            bytes.insert(b);
            FMine.insert(b);
        }
        return 0;
    }

    int Unlock(std::int64_t offset, std::int64_t count) override {
        std::lock_guard lock(Registry().Mutex);
        auto& bytes = Registry().Bytes[FId];
        // Every byte is checked before anything is released, so a range only partly held by this
        // handle is refused whole and nothing changes.
        for (std::int64_t b = offset; b < offset + count; ++b)
            if (FMine.count(b) == 0)
                return ENOLCK; // not locked through this handle
        struct flock fl = Region(F_UNLCK, offset, count);
        if (::fcntl(FFd, F_OFD_SETLK, &fl) != 0)
            return errno;
        for (std::int64_t b = offset; b < offset + count; ++b) {
            bytes.erase(b);
            FMine.erase(b);
        }
        return 0;
    }

    int TestLock(std::int64_t offset, std::int64_t count, bool& locked) override {
        std::lock_guard lock(Registry().Mutex);
        if (AnyLocked(Registry().Bytes[FId], offset, count)) {
            locked = true;
            return 0;
        }
        // A write-lock probe conflicts with any lock, read or write, so F_OFD_GETLK reports any
        // lock held through another open file description, including other processes.
        struct flock fl = Region(F_WRLCK, offset, count);
        if (::fcntl(FFd, F_OFD_GETLK, &fl) != 0)
            return errno;
        // l_type comes back as F_UNLCK when nothing conflicts; otherwise fl describes one
        // conflicting lock.
        locked = fl.l_type != F_UNLCK;
        return 0;
    }

    int Stat(const std::string& path, bool& exists, bool& readOnlyAttr) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            exists = false;
            readOnlyAttr = false;
            // A missing file is a normal answer, not an error: exists is false and the result is
            // 0. Any other stat failure returns its errno.
            return errno == ENOENT ? 0 : errno;
        }
        exists = true;
        // Read-only means no write bit for owner, group or others; it does not test whether this
        // process itself may write.
        readOnlyAttr = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
        return 0;
    }

    int Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

    int Rename(const std::string& from, const std::string& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0)
            return errno;
        const std::string::size_type slash = to.find_last_of('/');
        // The folder that now holds the new name is fsynced so the rename itself is made durable.
        // For example, "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        const int rc = ::fsync(fd) == 0 ? 0 : errno;
        ::close(fd);
        return rc;
    }

    int AvailableMemory(std::int64_t& bytes) override {
        // _SC_AVPHYS_PAGES counts currently free physical pages, not total memory; a non-positive
        // answer is reported as ENOSYS.
        const long pages = ::sysconf(_SC_AVPHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0)
            return ENOSYS;
        bytes = static_cast<std::int64_t>(pages) * pageSize;
        return 0;
    }

    int AvailableSpace(const std::string& path, std::int64_t& bytes) override {
        struct statvfs st {};
        if (::statvfs(path.c_str(), &st) != 0)
            return errno;
        // f_bavail counts blocks free to unprivileged users in units of f_frsize, so their product
        // is usable bytes.
        bytes = static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
        return 0;
    }

    int CanonicalPath(const std::string& path, std::string& canonical) override {
        if (path.empty())
            return ENOENT;
        // Any outcome other than ENOENT, success included, is final; only a missing path goes on
        // to the folder-based resolution.
        if (const int err = RealPath(path, canonical); err != ENOENT)
            return err;
        // A file not there yet: its folder resolved, its own name kept.
        const std::string::size_type slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // A path ending in '/' leaves an empty name, and "." or ".." cannot name a new file, so
        // these stay ENOENT. For example, "/data/new.db", with /data a link to /srv, becomes
        // "/srv/new.db".
        if (name.empty() || name == "." || name == "..")
            return ENOENT;
        std::string resolved;
        if (const int err = RealPath(folder, resolved))
            return err;
        canonical = resolved + (resolved == "/" ? "" : "/") + name;
        return 0;
    }

    int TemporaryFolder(std::string& folder) override {
        const char* tmp = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp; the chosen path must exist and be a folder.
        std::string candidate = tmp && *tmp ? tmp : "/tmp";
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0)
            return errno;
        if (!S_ISDIR(st.st_mode))
            return ENOTDIR;
        folder = std::move(candidate);
        return 0;
    }

    std::int64_t NowMS() override {
        // steady_clock does not follow wall-clock changes, so only differences between NowMS
        // values carry meaning.
        const auto since = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    }

    void SleepMS(int ms) override {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

private:
    // Makes an open descriptor this object's file (its identity from fstat); the caller closes
    // it when this fails.
    int Adopt(int fd, bool write) {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return errno;
        FFd = fd;
        FWrite = write;
        FId = {st.st_dev, st.st_ino};
        return 0;
    }

    static int RealPath(const std::string& path, std::string& resolved) {
        char buffer[PATH_MAX];
        if (::realpath(path.c_str(), buffer) == nullptr)
            return errno;
        resolved = buffer;
        return 0;
    }

    // The one positioned read/write loop: retried on EINTR, continued after a short transfer,
    // ended by an error (its errno) or by end of file (done < count, result 0).
    template <typename TCall, typename TByte>
    int Transfer(TCall call, TByte* p, std::size_t count, std::int64_t position, std::size_t& done) const {
        done = 0;
        while (done < count) {
            // Each retry resumes at position + done with the remaining count, so a transfer split
            // over several calls still lands contiguously.
            const ssize_t n = call(FFd, p + done, count - done, position + static_cast<std::int64_t>(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            // pread returns 0 at end of file. The loop then stops with done short of count and a
            // result of 0, so the caller must compare done itself.
            if (n == 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        return 0;
    }

    static struct flock Region(short type, std::int64_t offset, std::int64_t count) {
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = offset;
        fl.l_len = count;
        // Open-file-description lock commands require l_pid to be zero.
        fl.l_pid = 0;
        return fl;
    }

    // -1 marks a closed handle; Close and the destructor test it.
    int FFd = -1;
    bool FWrite = false;
    // Device and inode identify the file itself, so different paths or handles to one file share
    // one registry entry.
    std::pair<dev_t, ino_t> FId{};
    std::set<std::int64_t> FMine; // bytes locked through this handle
};

// Counts operations and fails the planned one; everything else goes to the real file.
class TFaultyFile final : public TCRVOSFile {
public:
    TFaultyFile(std::unique_ptr<TCRVOSFile> inner, std::shared_ptr<TCRVFaultPlan> plan)
        : FInner(std::move(inner)), FPlan(std::move(plan)) {}

    int Open(const std::string& path, bool write, bool create) override {
        // Open and OpenTemporary share the Opens counter, so FailOpenAt counts both kinds
        // together.
        return Fails(FPlan->Opens, FPlan->FailOpenAt) ? FPlan->Errno : FInner->Open(path, write, create);
    }
    int OpenTemporary(const std::string& folder, std::string& path) override {
        return Fails(FPlan->Opens, FPlan->FailOpenAt) ? FPlan->Errno : FInner->OpenTemporary(folder, path);
    }
    int AvailableMemory(std::int64_t& bytes) override { return FInner->AvailableMemory(bytes); }
    int Close() override { return FInner->Close(); }
    bool IsOpen() const override { return FInner->IsOpen(); }

    int ReadAt(void* buffer, std::size_t count, std::int64_t position, std::size_t& done) override {
        if (Fails(FPlan->Reads, FPlan->FailReadAt)) {
            done = 0;
            return FPlan->Errno;
        }
        return FInner->ReadAt(buffer, count, position, done);
    }

    int WriteAt(const void* buffer, std::size_t count, std::int64_t position, std::size_t& done) override {
        // In crash mode, writes are counted here only until the crash. The write that reaches
        // CrashAtWrite fails, optionally after writing the first half of its bytes, and sets
        // Crashed.
        if (FPlan->CrashAtWrite > 0 && !FPlan->Crashed && ++FPlan->Writes >= FPlan->CrashAtWrite) {
            FPlan->Crashed = true;
            done = 0;
            if (FPlan->ShortWrite)
                FInner->WriteAt(buffer, count / 2, position, done);
            return FPlan->Errno;
        }
        // After the crash, every write fails without touching the file, as do SetSize, Sync,
        // Remove and Rename below.
        if (FPlan->Crashed) {
            done = 0;
            return FPlan->Errno;
        }
        // In crash mode, FailWriteAt is never consulted.
        if (FPlan->CrashAtWrite > 0)
            return FInner->WriteAt(buffer, count, position, done);
        if (Fails(FPlan->Writes, FPlan->FailWriteAt)) {
            done = 0;
            if (!FPlan->ShortWrite)
                return FPlan->Errno;
            // A planned short write returns the inner result, so the call can succeed with done at
            // half of count rather than fail.
            return FInner->WriteAt(buffer, count / 2, position, done);
        }
        return FInner->WriteAt(buffer, count, position, done);
    }

    int GetSize(std::int64_t& size) override {
        return Fails(FPlan->GetSizes, FPlan->FailGetSizeAt) ? FPlan->Errno : FInner->GetSize(size);
    }
    int SetSize(std::int64_t size) override {
        if (FPlan->Crashed)
            return FPlan->Errno;
        return Fails(FPlan->SetSizes, FPlan->FailSetSizeAt) ? FPlan->Errno : FInner->SetSize(size);
    }
    int Sync() override {
        if (FPlan->Crashed)
            return FPlan->Errno;
        return Fails(FPlan->Syncs, FPlan->FailSyncAt) ? FPlan->Errno : FInner->Sync();
    }
    int Lock(std::int64_t offset, std::int64_t count) override {
        return Fails(FPlan->Locks, FPlan->FailLockAt) ? FPlan->Errno : FInner->Lock(offset, count);
    }
    int Unlock(std::int64_t offset, std::int64_t count) override { return FInner->Unlock(offset, count); }
    int TestLock(std::int64_t offset, std::int64_t count, bool& locked) override {
        return FInner->TestLock(offset, count, locked);
    }
    int Stat(const std::string& path, bool& exists, bool& readOnlyAttr) override {
        return FInner->Stat(path, exists, readOnlyAttr);
    }
    int Remove(const std::string& path) override {
        return FPlan->Crashed ? FPlan->Errno : FInner->Remove(path);
    }
    int Rename(const std::string& from, const std::string& to) override {
        return FPlan->Crashed ? FPlan->Errno : FInner->Rename(from, to);
    }
    int AvailableSpace(const std::string& path, std::int64_t& bytes) override {
        // A non-negative AvailableBytes replaces the real free-space figure; a negative one defers
        // to the file system.
        if (FPlan->AvailableBytes >= 0) {
            bytes = FPlan->AvailableBytes;
            return 0;
        }
        return FInner->AvailableSpace(path, bytes);
    }
    int CanonicalPath(const std::string& path, std::string& canonical) override {
        return FInner->CanonicalPath(path, canonical);
    }
    int TemporaryFolder(std::string& folder) override { return FInner->TemporaryFolder(folder); }
    // With FakeClock set, time comes only from the plan's ClockMS, which SleepMS below advances.
    std::int64_t NowMS() override { return FPlan->FakeClock ? FPlan->ClockMS.load() : FInner->NowMS(); }
    void SleepMS(int ms) override {
        // Sleeps and SleptMS are counted in both modes, and a negative ms adds nothing. Under the
        // fake clock, a sleep only advances ClockMS, so waits run without real delay.
        ++FPlan->Sleeps;
        FPlan->SleptMS += std::max(ms, 0);
        if (FPlan->FakeClock)
            FPlan->ClockMS += std::max(ms, 0);
        else
            FInner->SleepMS(ms);
    }

private:
    // Every call bumps its counter, even when no failure is planned. With failAt 3, calls 1 and 2
    // pass and call 3 fails; later calls pass unless Sticky is set, which fails every one of them.
    bool Fails(int& counter, int failAt) const {
        ++counter;
        if (failAt <= 0)
            return false;
        return counter == failAt || (FPlan->Sticky && counter > failAt);
    }

    std::unique_ptr<TCRVOSFile> FInner;
    std::shared_ptr<TCRVFaultPlan> FPlan;
};

} // namespace

std::unique_ptr<TCRVOSFile> CRVCreatePosixFile() {
    return std::make_unique<TPosixFile>();
}

TCRVOSFileFactory CRVPosixFileFactory() {
    return [] { return CRVCreatePosixFile(); };
}

TCRVOSFileFactory CRVFaultyFileFactory(std::shared_ptr<TCRVFaultPlan> plan) {
    // The plan is captured by shared pointer, so every file this factory makes shares one set of
    // counters and one Crashed flag: a crash on one file stops changes through all of them.
    return [plan] {
        return std::unique_ptr<TCRVOSFile>(std::make_unique<TFaultyFile>(CRVCreatePosixFile(), plan));
    };
}
