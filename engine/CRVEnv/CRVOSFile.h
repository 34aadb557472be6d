// The engine's one way to the operating system (the bottom layer; nothing below it): TCRVOSFile,
// a POSIX file with the path operations, temporary files, byte-range locks, the free memory, the
// millisecond clock and the pause behind a small interface, and its fault-injecting twin for
// crash tests. The database file (TCRVDatabaseFile), the file streams (TCRVFileStream), the
// temporary files of BLOB values (TCRVTemporaryStream, made through the database's own factory),
// the page cache's sizing and every wait between lock attempts (TryUsingTimeOut) all go through
// it, so the twin covers all of them (a test runs the retry loops on a clock it moves itself),
// the retry of an interrupted read or write is written once (in the POSIX file), and another
// system is one new implementation.
//
// One factory (TCRVOSFileFactory) is the environment of a database: every object it makes is a
// file handle and also answers the calls that need no handle (paths, memory, time).
//
// Every file and path call answers 0 or an errno value; nothing here raises. The callers turn
// the answers into the engine's errors.
//
// Byte-range locks are Linux open-file-description locks (F_OFD_SETLK) plus a process-wide record
// of the bytes this process has locked, per file identity (device, inode). A lock is refused when
// the record already holds one of its bytes, so two sessions of one process, which share one
// handle, see each other's locks exactly as two processes would. Locks are advisory: nothing
// stops a read of a locked byte. A handle opened read-only takes shared (read) locks, which still
// conflict with every exclusive lock of another handle.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TCRVOSFile {
public:
    virtual ~TCRVOSFile() = default;

    // create: the file must not exist (O_CREAT | O_EXCL); write: read/write, else read-only.
    virtual int Open(const std::string& path, bool write, bool create) = 0;
    // Creates and opens (read/write) a new file of a unique name "CRV" + 6 characters in
    // `folder`; `path` receives its name. The caller removes it.
    virtual int OpenTemporary(const std::string& folder, std::string& path) = 0;
    virtual int Close() = 0;
    virtual bool IsOpen() const = 0;
    // `done` receives the bytes transferred; a short transfer answers 0 with done < count.
    virtual int ReadAt(void* buffer, std::size_t count, std::int64_t position, std::size_t& done) = 0;
    virtual int WriteAt(const void* buffer, std::size_t count, std::int64_t position, std::size_t& done) = 0;
    virtual int GetSize(std::int64_t& size) = 0;
    virtual int SetSize(std::int64_t size) = 0;
    virtual int Sync() = 0;
    // EAGAIN when any byte of the region is locked by another handle or by this process.
    virtual int Lock(std::int64_t offset, std::int64_t count) = 0;
    virtual int Unlock(std::int64_t offset, std::int64_t count) = 0;
    virtual int TestLock(std::int64_t offset, std::int64_t count, bool& locked) = 0;

    // Path operations (no open handle needed).
    virtual int Stat(const std::string& path, bool& exists, bool& readOnlyAttr) = 0;
    virtual int Remove(const std::string& path) = 0;
    // Renames `from` over `to` in one step (the old `to`, if any, is gone only when `from` has
    // taken its place) and makes the rename itself durable (the folder is synced).
    virtual int Rename(const std::string& from, const std::string& to) = 0;
    // The bytes the caller may still write on the file system that holds `path` (a file or a
    // folder that exists).
    virtual int AvailableSpace(const std::string& path, std::int64_t& bytes) = 0;
    // The physical memory free now.
    virtual int AvailableMemory(std::int64_t& bytes) = 0;
    // The absolute path with every link and "." / ".." resolved; the last part need not exist
    // (a file about to be created), the folder holding it must.
    virtual int CanonicalPath(const std::string& path, std::string& canonical) = 0;
    // The system's folder for temporary files (one that exists).
    virtual int TemporaryFolder(std::string& folder) = 0;

    // Time (no open handle needed). The POSIX calls keep no state, so any thread may make them,
    // also while another thread uses the same object for file calls.
    // Milliseconds since system start, from a clock that never goes back.
    virtual std::int64_t NowMS() = 0;
    // Waits `ms` milliseconds (returns at once for ms <= 0).
    virtual void SleepMS(int ms) = 0;
};

using TCRVOSFileFactory = std::function<std::unique_ptr<TCRVOSFile>()>;

std::unique_ptr<TCRVOSFile> CRVCreatePosixFile();
TCRVOSFileFactory CRVPosixFileFactory();

// What the fault-injecting file does: the N-th operation of a kind from now fails (1 = the next
// one; 0 = never), with `Errno`, or (writes) transfers only half the bytes when `ShortWrite`.
// Shared between the test and every file the factory makes.
struct TCRVFaultPlan {
    int FailWriteAt = 0;
    int FailReadAt = 0;
    int FailSyncAt = 0;
    int FailSetSizeAt = 0;
    int FailGetSizeAt = 0; // a failing size query stands for a handle that has become unusable
    int FailLockAt = 0;    // Lock answers Errno (a refusal that is no conflict)
    int FailOpenAt = 0;    // Open and OpenTemporary (one count)
    int Errno = 5;         // EIO
    bool ShortWrite = false;
    bool Sticky = false; // once failed, every later operation of that kind fails too
    // A crash: from the CrashAtWrite-th write on, nothing reaches the file any more (every write,
    // size change and sync fails with Errno); with ShortWrite the crashing write leaves its
    // first half behind (a torn write). 0 = no crash.
    int CrashAtWrite = 0;
    bool Crashed = false;
    std::int64_t AvailableBytes = -1; // >= 0: what AvailableSpace answers (a nearly full disk)
    // A clock of the test's own: NowMS answers ClockMS, and SleepMS adds to it at once instead of
    // waiting, so retry loops run their whole course in no time. Atomic, unlike the counters
    // below, because threads that wait for each other's locks sleep and read the clock at once.
    bool FakeClock = false;
    std::atomic<std::int64_t> ClockMS = 0;
    std::atomic<int> Sleeps = 0;           // SleepMS calls, faked or not
    std::atomic<std::int64_t> SleptMS = 0; // the milliseconds they asked for
    int Writes = 0;
    int Reads = 0;
    int Syncs = 0;
    int SetSizes = 0;
    int GetSizes = 0;
    int Locks = 0;
    int Opens = 0;
};

TCRVOSFileFactory CRVFaultyFileFactory(std::shared_ptr<TCRVFaultPlan> plan);
